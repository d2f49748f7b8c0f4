#include "tools/resources-server/RecordedRequest.h"

namespace Corvane::Tools {

std::string RecordedRequest::header(const std::string& name) const
{
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

} // namespace Corvane::Tools
