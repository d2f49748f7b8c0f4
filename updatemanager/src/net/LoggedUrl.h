#pragma once

#include <string>

namespace Corvane::UpdateManager {

// A URL as it may appear in a log line: the password of its user information, if any, is replaced by
// "***"; everything else is left exactly as given (also for a URL without a scheme).
std::string LoggedUrl(const std::string& url);

} // namespace Corvane::UpdateManager
