#include "tests/common/LogCapture.h"
#include "tests/common/TempFolder.h"
#include "tests/install/InstallTestSupport.h"
#include "updatemanager/src/install/ComponentMode.h"
#include "updatemanager/src/install/ConfirmFile.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

namespace Corvane::Testing {
namespace {

using UpdateManager::Installer;
using UpdateManager::InstallerComponent;

TEST(InstallConfirmFile, WritesThePrettyJsonFormByteForByte)
{
    TempFolder folder;
    const std::string file = folder.write("Product Setup.dmg", "0123456789");
    Installer installer;
    installer.installerFile = file;

    // The empty last argument leaves the path to installer.installerFile; the tests that pass a
    // path there use a default Installer instead.
    UpdateManager::WriteConfirm(installer, "0f/ab\"c", ".dmg", "");

    // The size is written as a string, "10" for the ten digits above. The slash and the quote in
    // the checksum come out escaped, so a JSON writer that leaves slashes bare would fail here.
    EXPECT_EQ(readWholeFile(file + ".confirm"), "{\n"
                                                "    \"size\": \"10\",\n"
                                                "    \"checksum\": \"0f\\/ab\\\"c\",\n"
                                                "    \"extension\": \".dmg\"\n"
                                                "}\n");
}

TEST(InstallConfirmFile, EmptyChecksumAndExtensionAreTakenFromTheFile)
{
    TempFolder folder;
    const std::string file = folder.write("pack.zip", "payload bytes");
    folder.write("pack.zip.confirm", "an older confirm file that is overwritten entirely, whatever its length");

    UpdateManager::WriteConfirm(Installer{}, "", "", file);

    // "payload bytes" has 13 bytes. The checksum filled in is the MD5 of the content, and the
    // extension keeps its dot.
    EXPECT_EQ(readWholeFile(file + ".confirm"), "{\n"
                                                "    \"size\": \"13\",\n"
                                                "    \"checksum\": \""
                                                    + Md5Of("payload bytes")
                                                    + "\",\n"
                                                      "    \"extension\": \".zip\"\n"
                                                      "}\n");
}

TEST(InstallConfirmFile, WriteToAnUnwritablePlaceRaisesTheWriterError)
{
    TempFolder folder;
    Installer installer;
    installer.installerFile = folder.file("no-such-folder/file.dmg");
    // Neither the download nor its folder exists. Any exception passes, so callers can rely on a
    // throw but not, from this test, on its type.
    EXPECT_ANY_THROW(UpdateManager::WriteConfirm(installer, "abc", ".dmg", ""));
}

// A link left at the confirm file's name in a shared download folder: replaced, never written through.
class InstallConfirmFileOverLink : public ::testing::TestWithParam<bool>
{
};

TEST_P(InstallConfirmFileOverLink, ReplacesTheLinkAndLeavesItsTargetAlone)
{
    const bool targetExists = GetParam();
    TempFolder folder;
    const std::string file = folder.write("Setup.dmg", "0123456789");
    const std::string victim = folder.file("elsewhere/victim.txt");
    boost::filesystem::create_directories(folder.file("elsewhere"));
    if (targetExists)
        folder.write("elsewhere/victim.txt", "precious");
    // A symlink can be made without its target, which gives the dangling case when the victim was
    // not written.
    boost::filesystem::create_symlink(victim, file + ".confirm");

    UpdateManager::WriteConfirm(Installer{}, "abc", ".dmg", file);

    // symlink_status looks at the name itself. A plain status would follow a surviving link and
    // report the existing victim as a regular file.
    EXPECT_TRUE(boost::filesystem::is_regular_file(boost::filesystem::symlink_status(file + ".confirm")));
    EXPECT_NE(readWholeFile(file + ".confirm").find("\"abc\""), std::string::npos);
    // Writing through a dangling link would create the victim, so its absence matters as much as
    // its unchanged content.
    EXPECT_EQ(boost::filesystem::exists(victim), targetExists);
    EXPECT_EQ(readWholeFile(victim), targetExists ? "precious" : "");
    // The comparison includes the order: in byte order the capital S comes before the e of
    // elsewhere, so the victim goes last. The folder elsewhere is not listed itself, even when it
    // is empty.
    std::vector<std::string> expected = {"Setup.dmg", "Setup.dmg.confirm"};
    if (targetExists)
        expected.push_back("elsewhere/victim.txt");
    EXPECT_EQ(ListTree(folder.path().string()), expected)
        << "no temporary file is left behind";
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallConfirmFileOverLink, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "LinkToAnExistingFile" : "DanglingLink");
                         });

TEST(InstallConfirmFile, SizesOf2GiBAndMoreRoundTrip)
{
    TempFolder folder;
    const std::string file = folder.file("big.dmg");
    std::ofstream(file).close();
    // The ull suffix makes the product 64 bits wide; in int it would overflow. 3 * 1073741824 + 5
    // = 3221225477, which is beyond a signed 32-bit size.
    const std::uintmax_t size = 3ull * 1024 * 1024 * 1024 + 5; // sparse: no disk space is used
    boost::filesystem::resize_file(file, size);
    Installer installer;
    installer.installerFile = file;

    // With a checksum given, none has to be taken from the 3 GiB of content. "given" is no real
    // checksum, yet the read below succeeds, since the size decides.
    UpdateManager::WriteConfirm(installer, "given", ".dmg", "");

    EXPECT_NE(readWholeFile(file + ".confirm").find("\"size\": \"3221225477\""), std::string::npos);
    EXPECT_TRUE(UpdateManager::ReadConfirm(file, file + ".confirm"));
}

struct ReadCase
{
    const char* name;
    std::string fileContent; // empty: no file
    std::optional<std::string> confirm; // nullopt: no confirm file
    // Stands for two results: what ReadConfirm returns and whether the confirm file is still there
    // afterwards.
    bool confirmed;
    const char* logged; // a text of the log line, or null for none
};

class InstallReadConfirm : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(InstallReadConfirm, ConfirmsOnlyAMatchingNonEmptySizeAndDeletesEverythingElse)
{
    const ReadCase& c = GetParam();
    LogCapture log({"update_manager"});
    TempFolder folder;
    const std::string file = folder.file("setup.dmg");
    if (!c.fileContent.empty())
        folder.write("setup.dmg", c.fileContent);
    if (c.confirm)
        folder.write("setup.dmg.confirm", *c.confirm);

    EXPECT_EQ(UpdateManager::ReadConfirm(file, file + ".confirm"), c.confirmed);

    EXPECT_EQ(boost::filesystem::exists(file + ".confirm"), c.confirmed);
    if (c.logged != nullptr)
    {
        EXPECT_TRUE(log.contains(c.logged)) << c.name;
    }
    else
    {
        // Rules out only the read error. A row without an expected text may still log something
        // else.
        EXPECT_FALSE(log.contains("Error reading confirm file")) << c.name;
    }
    if (!c.fileContent.empty())
    {
        EXPECT_EQ(readWholeFile(file), c.fileContent) << "the download itself is never touched";
    }
}

// A size of 5 matches as a string or as a number, while "5 bytes" and "-5" are rejected without a
// read error. In the row with size "0" there is no download, and a recorded zero must not pass for
// a match. The 200000 open brackets are never closed, so that row has to end in a logged error.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallReadConfirm,
    ::testing::Values(
        ReadCase{"Matching", "12345", R"({"size": "5", "checksum": "x", "extension": ".dmg"})", true, nullptr},
        ReadCase{"SizeAsNumber", "12345", R"({"size": 5})", true, nullptr},
        ReadCase{"SizeDiffers", "12345", R"({"size": "6"})", false, nullptr},
        ReadCase{"EmptyFileNeverConfirmed", "", R"({"size": "0"})", false, nullptr},
        ReadCase{"SizeMissing", "12345", R"({"checksum": "x"})", false, nullptr},
        ReadCase{"SizeNotAnInteger", "12345", R"({"size": "5 bytes"})", false, nullptr},
        ReadCase{"NegativeSize", "12345", R"({"size": "-5"})", false, nullptr},
        ReadCase{"Malformed", "12345", "{\"size\": \"5\"", false, "Error reading confirm file "},
        ReadCase{"NoConfirmFile", "12345", std::nullopt, false, "Error reading confirm file "},
        // Deep enough to exhaust the stack of a recursive reader.
        ReadCase{"NestedTooDeeply", "12345", R"({"size": "5", "x": )" + std::string(200000, '['), false,
                 "Error reading confirm file "}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

TEST(InstallReadConfirm, MalformedFileIsNamedWithTheParserErrorInTheLog)
{
    LogCapture log({"update_manager"});
    TempFolder folder;
    const std::string file = folder.write("a.zip", "abc");
    const std::string confirm = folder.write("a.zip.confirm", "not json");
    EXPECT_FALSE(UpdateManager::ReadConfirm(file, confirm));
    // The path is followed by an opening bracket and then the parser's own text, which is left
    // unchecked because its wording belongs to the parser.
    EXPECT_TRUE(log.contains("Error reading confirm file " + confirm + "("));
}

// Component mode.

InstallerComponent Component(std::int32_t state, const std::string& latest = "2.0", const std::string& url = "u")
{
    // The defaults give a version that is neither "unused" nor "force" and a URL that is not
    // empty, so a row naming only a state tests the state alone.
    InstallerComponent c;
    c.state = state;
    c.latestVersion = latest;
    c.url = url;
    return c;
}

struct ModeCase
{
    const char* name;
    std::string type;
    std::vector<InstallerComponent> components;
    bool silent;
    bool componentMode;
};

class InstallComponentMode : public ::testing::TestWithParam<ModeCase>
{
};

TEST_P(InstallComponentMode, DecidesFromTypeStatesLatestVersionsAndSilence)
{
    const ModeCase& c = GetParam();
    Installer installer;
    installer.type = c.type;
    installer.components = c.components;
    installer.silent = c.silent;
    EXPECT_EQ(UpdateManager::IsComponentInstall(installer), c.componentMode);
}

// States 2 and 8 together give no component mode, while 2 and 1 do, but only when silent. The
// version "unused" makes state 8 count like state 1, and "force" lifts the need for silence.
// Firmware and an empty URL each give false even where a component has "force".
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallComponentMode,
    ::testing::Values(ModeCase{"NoComponents", "soft", {}, true, false},
                      ModeCase{"AllNeededSilent", "soft", {Component(2), Component(8)}, true, false},
                      ModeCase{"PartSilent", "soft", {Component(2), Component(1)}, true, true},
                      ModeCase{"PartNotSilent", "soft", {Component(2), Component(1)}, false, false},
                      ModeCase{"UnusedCountsAsPartial", "soft", {Component(2), Component(8, "unused")}, true, true},
                      ModeCase{"ForceSilent", "soft", {Component(2), Component(2, "force")}, true, true},
                      ModeCase{"ForceNotSilent", "soft", {Component(2), Component(2, "force")}, false, true},
                      ModeCase{"FirmwareNever", "firmware", {Component(2, "force"), Component(1)}, true, false},
                      ModeCase{"EmptyUrlWinsOverForce", "soft", {Component(2, "force"), Component(1, "1", "")}, true,
                               false}),
    [](const ::testing::TestParamInfo<ModeCase>& p) { return std::string(p.param.name); });

TEST(InstallComponentMode, EmptyDownloadUrlIsLoggedOncePerCall)
{
    LogCapture log({"install"});
    Installer installer;
    installer.type = "soft";
    // Both URLs are empty, so a line logged per component would be counted twice and fail the
    // test.
    installer.components = {Component(2, "2", ""), Component(2, "2", "")};
    EXPECT_FALSE(UpdateManager::IsComponentInstall(installer));
    const auto lines = log.all();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("Some of the components have empty download URL") != std::string::npos;
                            }),
              1);
}

} // namespace
} // namespace Corvane::Testing
