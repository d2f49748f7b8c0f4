#pragma once

#include "platform/OpenFileService.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Corvane::Testing {

// The MD5 of a text, as FileMd5 writes it.
std::string Md5Of(const std::string& bytes);

// Packs `folder` into the stand-in disk image `image` with the stand-in disk-image tool.
void MakeDiskImage(const std::string& folder, const std::string& image);

// Files of `folder` and below, as sorted relative paths ("a", "sub/b"); links are listed too.
std::vector<std::string> ListTree(const std::string& folder);

// The stand-in message service pointed at the "services" folder of `folder` (made here), with no install
// helper tool within reach, for the lifetime of this object.
class NoInstallHelper
{
public:
    explicit NoInstallHelper(const TempFolder& folder);

private:
    ScopedEnv services;
    ScopedEnv helperTools;
};

// An open tool (a small script) that appends every path it is asked to open to a journal file.
class OpenJournal
{
public:
    explicit OpenJournal(const TempFolder& folder);

    // The paths opened so far, in order.
    std::vector<std::string> opened() const;

private:
    std::string journal;
    ScopedEnv tool;
};

// An open service that records the paths and, while `hold` is set, keeps each caller waiting until
// `release` (for holding the install thread busy).
class GatedOpenService : public Platform::OpenFileService
{
public:
    std::string toolPath() override { return "gated-open"; }
    int openAndWait(const std::string& path) override;

    void hold();
    void release();
    // Waits until `count` calls have started.
    void waitForCalls(std::size_t count);
    std::vector<std::string> opened();

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    std::vector<std::string> paths;
};

} // namespace Corvane::Testing
