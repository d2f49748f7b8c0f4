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


} // namespace Corvane::Testing
