#pragma once

#include "tests/common/Md5Of.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Corvane::Testing {


// Packs `folder` into the stand-in disk image `image` with the stand-in disk-image tool.
void MakeDiskImage(const std::string& folder, const std::string& image);

// Creates the folder `path` (and its parents) and returns it.
std::string CreatedFolder(const std::string& path);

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

// An open tool (a small script named `name` in `folder`) that appends every path it is asked to open to a
// journal file and exits with `exitCode` (0: it opened the file).
class OpenJournal
{
public:
    explicit OpenJournal(const TempFolder& folder, const std::string& name = "open-recorder", int exitCode = 0);

    // The paths opened so far, in order.
    std::vector<std::string> opened() const;

private:
    std::string journal;
    ScopedEnv tool;
};


} // namespace Corvane::Testing
