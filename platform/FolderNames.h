#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace Corvane::Platform {

// The names in the open folder `folder` ("." and ".." left out), read through a descriptor of its own (the
// given one's position is left alone); empty when the folder cannot be read.
inline std::vector<std::string> folderNames(int folder)
{
    std::vector<std::string> names;
    const int own = ::dup(folder);
    DIR* listing = own >= 0 ? ::fdopendir(own) : nullptr;
    if (listing == nullptr)
    {
        if (own >= 0)
            ::close(own);
        return names;
    }
    ::rewinddir(listing);
    while (const dirent* item = ::readdir(listing))
    {
        if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
            names.emplace_back(item->d_name);
    }
    ::closedir(listing);
    return names;
}

} // namespace Corvane::Platform
