/*
 * Turns version strings into application bundles on disk: the version helper builds dictionary
 * entries as XML text, wraps them in a property list document and passes that to the bundle
 * writer, which stores it in the temporary folder. Nothing escapes the inserted text, so callers
 * must supply it as XML.
 */
#include "tests/scanner/ScannerTestSupport.h"

namespace ScannerTest {

std::string plistDocument(const std::string& entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
        + entries + "</dict>\n</plist>\n";
}

std::string writeBundle(const Corvane::Testing::TempFolder& folder, const std::string& relative,
                        const std::string& plist)
{
    folder.write(relative + "/Contents/Info.plist", plist);
    return folder.file(relative);
}

std::string writeBundleWithVersions(const Corvane::Testing::TempFolder& folder, const std::string& relative,
                                    const std::string& bundleVersion, const std::string& shortVersion)
{
    // Keeps the dictionary non-empty when both versions are left out.
    std::string entries = "<key>CFBundleName</key><string>App</string>\n";
    if (!bundleVersion.empty())
        entries += "<key>CFBundleVersion</key><string>" + bundleVersion + "</string>\n";
    if (!shortVersion.empty())
        entries += "<key>CFBundleShortVersionString</key><string>" + shortVersion + "</string>\n";
    return writeBundle(folder, relative, plistDocument(entries));
}

} // namespace ScannerTest
