#pragma once

#include "tools/publish-release/Release.h"

#include <string>
#include <vector>

namespace Corvane::Tools {

// The publishing tool's command line: options, each with one value (--allow-older with none), in any order.
class ReleaseCommandLine
{
public:
    // The release that `arguments` (without the program's name) describe. Throws PublishError for an unknown
    // option, an option without its value, a malformed component or a missing required option.
    static Release parse(const std::vector<std::string>& arguments);

    // Whether the arguments ask for the usage text.
    static bool asksForHelp(const std::vector<std::string>& arguments);

    static const char* usage();
};

} // namespace Corvane::Tools
