#pragma once

#include <cstdint>
#include <string>

namespace Corvane {

// Names the calling thread for the system's debugging tools.
void setCurrentThreadName(const std::string& name);

// The calling thread's 64-bit system identifier.
std::uint64_t getCurrentThreadId();

} // namespace Corvane
