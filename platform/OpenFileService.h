#pragma once

#include <memory>
#include <string>

namespace Corvane::Platform {

// Opening a file with its default application, as a user would by double-clicking it.
class OpenFileService
{
public:
    virtual ~OpenFileService() = default;

    // Full path of the tool that opens files, as `openAndWait` runs it.
    virtual std::string toolPath() = 0;

    // Runs the tool with "-W" and `path`: it opens the file and waits until the application that opened it
    // has quit. Returns the raw wait status (0 when the tool exited with 0), or -1 when it could not be
    // started.
    virtual int openAndWait(const std::string& path) = 0;

    static std::unique_ptr<OpenFileService> createDefault();
};

} // namespace Corvane::Platform
