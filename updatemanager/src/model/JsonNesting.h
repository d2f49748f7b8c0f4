#pragma once

#include <cstddef>
#include <string>

namespace Corvane::UpdateManager {

// Depth of the deepest array or object of a JSON text, brackets inside strings not counted. Counting stops
// once `limit` is passed, so the answer is then just above it. Malformed text is left to the parser.
//
// The JSON reader descends recursively, one level per bracket: texts are checked with this before parsing so
// that a hostile document cannot exhaust the stack.
std::size_t JsonNestingDepth(const std::string& text, std::size_t limit);

} // namespace Corvane::UpdateManager
