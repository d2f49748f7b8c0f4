// The XML reader, the property list dictionary and the bundle version taken from it.
#include "basictools/CException.h"
#include "basictools/PlistDictionary.h"
#include "basictools/xml_tools.h"
#include "tests/fuzz/FuzzSandbox.h"
#include "updatemanager/src/scanner/BundleVersion.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Both readers below take a path, so the input goes through a file that each of them opens
    // anew.
    const std::string path = FuzzSupport::FuzzSandbox::get().write("Info.plist", data, size);

    {
        // rapidxml nodes point into the text they were parsed from, so the buffer has to stay
        // alive and unchanged for as long as the document is used.
        rapidxml::xml_document<char> document;
        std::string buffer;
        try
        {
            Corvane::loadXml(path, document, buffer, true);
        }
        catch (const Corvane::CException&)
        {
        }
    }

    Corvane::PlistDictionary plist;
    // Lookups are tried on a loaded dictionary only; the keys may still be absent or hold values
    // of another type.
    if (plist.load(path))
    {
        Corvane::UpdateManager::BundleVersion(plist);
        for (const char* key : {"CFBundleVersion", "CFBundleShortVersionString", "CFBundleIdentifier"})
        {
            plist.keyNode(key);
            Corvane::PlistDictionary::isString(plist.valueFor(key));
            plist.PlistString(key, "default");
        }
    }
    return 0;
}
