#pragma once

#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"

#include <string>

namespace Corvane::Testing {

// Points the stand-in message service at a fresh folder of this test (setting XPC_SERVICE_DIR), so that
// tests never meet each other's services; restores the previous value at the end.
class ServiceFolder
{
public:
    const TempFolder& temp() const { return folder; }

private:
    TempFolder folder;
    ScopedEnv variable{"CORVANE_XPC_SERVICE_DIR", folder.file("services")};
};

} // namespace Corvane::Testing
