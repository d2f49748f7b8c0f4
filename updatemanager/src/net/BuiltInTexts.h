#pragma once

#include <string>

namespace Corvane::UpdateManager {

// The resources server used when the command line names none.
std::string defaultServerUrl();

// The name of the header that carries the command line's affinity in resources requests.
std::string affinityHeaderName();

} // namespace Corvane::UpdateManager
