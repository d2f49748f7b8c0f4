#pragma once

#include <string>
#include <vector>

namespace Corvane::Tools {

// One answer to a request for several products: the elements of the "resources" arrays of `answers` (the
// descriptions of each product, as JSON texts), in order, in one "resources" array. An answer that is not
// JSON adds nothing.
std::string MergeResourcesAnswers(const std::vector<std::string>& answers);

} // namespace Corvane::Tools
