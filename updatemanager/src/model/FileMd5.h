#pragma once

#include <string>

namespace Corvane::UpdateManager {

// The MD5 of a file's bytes as 32 lower-case hexadecimal digits; empty when nothing exists at `path`.
// A file that exists but cannot be read gives the digest of no bytes.
std::string FileMd5(const std::string& path);

} // namespace Corvane::UpdateManager
