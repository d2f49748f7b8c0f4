#pragma once

#include <cstdint>
#include <string>

namespace Corvane {

// The index file of a rotating log: it holds the index (decimal, nothing else) of the output file used last.
// The next index is that one plus 1, modulo `logRotate`, or 0 when the file is missing or holds no number;
// it is written back at once. The file is opened close-on-exec and never through a symbolic link, and held
// under an exclusive lock while it is read and rewritten, so that logs configured at the same time (two
// updaters started together) take different indexes.
std::int32_t nextLogRotationIndex(const std::string& indexFile, std::int32_t logRotate);

} // namespace Corvane
