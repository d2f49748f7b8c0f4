#pragma once

#include <string>

namespace Corvane::Testing {

// The base URL of a resources server, shared by the tests of one binary, that describes product "A" with
// an installer that fails verification: a run for it ends quickly as a failed update, which relaunches the
// product with updates turned off.
std::string failingServer();

} // namespace Corvane::Testing
