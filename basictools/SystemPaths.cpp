/*
 * Finds the path of the running code and the version of the operating system through the platform
 * service, with a property list as fallback for the version, and offers a purely textual parent
 * folder helper.
 */
#include "basictools/SystemPaths.h"

#include "basictools/PlistDictionary.h"
#include "platform/PlatformService.h"
#include "platform/SystemInfoService.h"

#include <climits>
#include <cstdlib>
#include <iostream>
#include <stdexcept>

namespace Corvane {

std::string getExecutablePath()
{
    // The address of this static lies in the binary that contains this function, so a library
    // yields its own path, not that of the program that loaded it.
    static const int anchor = 0;
    std::string image;
    if (auto found = Platform::PlatformService<Platform::SystemInfoService>::get().imagePathContaining(&anchor))
        image = *found;
    else
        std::cerr << "dladdr failed" << std::endl;

    std::string path = image;
    // Only a relative path is resolved; an absolute one keeps its symbolic links. If realpath
    // fails, the relative path is returned.
    if (!image.empty() && image[0] != '/')
    {
        char resolved[PATH_MAX];
        if (::realpath(image.c_str(), resolved) != nullptr)
            path = resolved;
    }
    // The search resumes at the same position because the slash just put in may begin another
    // match: "/a/././b" becomes "/a/./b", then "/a/b".
    for (std::size_t pos = path.find("/./"); pos != std::string::npos; pos = path.find("/./", pos))
        path.replace(pos, 3, "/");
    return path;
}

std::string getParentFolder(const std::string& path)
{
    std::string trimmed = path;
    while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\'))
        trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    // "/a/b/" gives "/a", while "/a" and "a" both give an empty text.
    if (slash == std::string::npos || slash == 0)
        return std::string();
    return trimmed.substr(0, slash);
}

std::string osVersionFromPlist(const std::string& plistPath)
{
    PlistDictionary plist;
    if (!plist.load(plistPath))
        return std::string();
    // An unloadable file gives an empty text, but a missing key or a value of another type throws,
    // so callers of getOSVersion must expect exceptions from the fallback.
    if (plist.keyNode("ProductVersion") == nullptr)
        throw std::out_of_range(std::string("ProductVersion") + " not found");
    const PlistDictionary::Node* value = plist.valueFor("ProductVersion");
    if (!PlistDictionary::isString(value))
        throw std::invalid_argument(std::string("ProductVersion") + " is not a string");
    return PlistDictionary::text(value);
}

std::string getOSVersion()
{
    if (auto v = Platform::PlatformService<Platform::SystemInfoService>::get().operatingSystemVersion())
        return std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
    return osVersionFromPlist("/System/Library/CoreServices/SystemVersion.plist");
}

} // namespace Corvane
