#pragma once

#include "tests/common/TempFolder.h"

#include <cstdlib>
#include <string>

namespace Corvane::Testing {

// Points the stand-in message service at a fresh folder of this test (setting XPC_SERVICE_DIR), so that
// tests never meet each other's services; restores the previous value at the end.
class ServiceFolder
{
public:
    ServiceFolder()
    {
        if (const char* old = std::getenv(variable))
            previous = old;
        ::setenv(variable, folder.file("services").c_str(), 1);
    }
    ~ServiceFolder()
    {
        if (previous.empty())
            ::unsetenv(variable);
        else
            ::setenv(variable, previous.c_str(), 1);
    }
    ServiceFolder(const ServiceFolder&) = delete;
    ServiceFolder& operator=(const ServiceFolder&) = delete;

    const TempFolder& temp() const { return folder; }

private:
    static constexpr const char* variable = "CORVANE_XPC_SERVICE_DIR";
    TempFolder folder;
    std::string previous;
};

} // namespace Corvane::Testing
