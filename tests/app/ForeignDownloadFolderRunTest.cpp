// Whole runs of the real updater whose shared download folder another user took first. The run goes on in
// the folder of the user's own ($HOME/Library/Caches/Corvane/Downloads) only for installers that are
// installed from anywhere (disk images): a ZIP archive is unpacked where it lands, which is where the
// product is, so its update fails with a reason that names the folder, the product relaunched as not
// updated. Nothing is written to the other user's folder, and the log names both. When the user's own
// folder cannot be used either, the run ends as a failed update: a reason line and the product relaunched,
// never a silent exit 1.
//
// The updater runs as the administrator (the window needs the test's X server) and the shared folder is
// made by "nobody": for the updater it is another user's.
#include "tests/app/UpdaterRunFixture.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/Md5Of.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/common/Unprivileged.h"
#include "tests/support/TestHttpServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

void GiveToNobody(const std::string& path)
{
    ASSERT_EQ(::lchown(path.c_str(), unprivilegedUid(), unprivilegedGid()), 0) << path;
}

// A folder of nobody's (mode `mode`) holding what an earlier run of that user left there.
void FolderOfNobody(const std::string& path, mode_t mode)
{
    fs::create_directories(path);
    std::ofstream(path + "/TAKEN.zip") << "nobody's download";
    std::ofstream(path + "/.updating-soft-TAKEN") << "installed 1.0";
    for (const std::string& item : {path, path + "/TAKEN.zip", path + "/.updating-soft-TAKEN"})
        GiveToNobody(item);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

class ForeignDownloadFolder : public UpdaterRunFixture
{
protected:
    TestHttpServer server;
    const std::string sku = "TAKEN";
    const std::string shared = folder.file("downloads");
    const std::string elsewhere = folder.file("elsewhere");
    const std::string own = folder.file("home/Library/Caches/Corvane/Downloads");

    void publish(const std::string& bytes)
    {
        server.addFile("/files/TAKEN.zip", bytes);
        server.addFile("/api/resources/soft/TAKEN/mac/latest",
                       "{\"resources\": [{\"product_sku\": \"TAKEN\", \"permalink\": \"" +
                           server.url("/files/TAKEN.zip") +
                           "\", \"version\": \"2.0\", \"resources_site_link\": \"http://example.invalid/\", "
                           "\"size\": \"" + std::to_string(bytes.size()) + "\", \"checksum\": \"" + Md5Of(bytes) +
                           "\"}]}");
    }

    void publishRelease()
    {
        TestZip zip;
        zip.file("Product/readme.txt", "2.0");
        publish(zip.bytes());
    }

    ChildResult run() const { return runChild(updater, arguments(sku, server.baseUrl()), environment()); }

    std::size_t installerRequests() const
    {
        std::size_t n = 0;
        for (const RecordedRequest& r : server.requests())
            n += r.uri == "/files/TAKEN.zip" ? 1 : 0;
        return n;
    }

    // Each entry of the shared folder and of where its link leads, with its owner, mode and content.
    std::string foreignListing() const
    {
        std::string text;
        for (const std::string& place : {shared, elsewhere})
        {
            struct stat info = {};
            if (::lstat(place.c_str(), &info) != 0)
                continue;
            text += place + " " + std::to_string(info.st_uid) + " " + std::to_string(info.st_mode) + "\n";
            if (S_ISDIR(info.st_mode))
                for (fs::recursive_directory_iterator it(place), end; it != end; ++it)
                    text += it->path().string() + " " + readWholeFile(it->path().string()) + "\n";
        }
        return text;
    }

    // Everything the runs wrote to the user's logs folder.
    std::string logText() const
    {
        std::string text;
        const std::string logs = folder.file("home/Library/Logs/Corvane");
        if (fs::is_directory(logs))
            for (const auto& entry : fs::directory_iterator(logs))
                text += readWholeFile(entry.path().string());
        return text;
    }
};

// The one line that tells why the update was not installed, or empty.
std::string ReasonLine(const std::string& errors)
{
    const std::size_t at = errors.find("Update of TAKEN ");
    return at == std::string::npos ? "" : errors.substr(at, errors.find('\n', at) - at);
}

class SharedFolderTaken;

struct TakenCase
{
    const char* name;
    std::function<void(SharedFolderTaken&)> take;  // what the other user made first
};

void PrintTo(const TakenCase& c, std::ostream* out) { *out << c.name; }

class SharedFolderTaken : public ForeignDownloadFolder, public ::testing::WithParamInterface<TakenCase>
{
public:
    const std::string& sharedFolder() const { return shared; }
    const std::string& linkTarget() const { return elsewhere; }
};

TEST_P(SharedFolderTaken, ArchiveIsNotUnpackedWhereTheProductIsNot)
{
    publishRelease();
    GetParam().take(*this);
    const std::string before = foreignListing();

    const ChildResult result = run();
    EXPECT_EQ(result.exitCode, 7) << "the process became the product; " << result.output << result.errors;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(false));
    const std::string reason = ReasonLine(result.errors);
    EXPECT_EQ(reason.rfind("Update of TAKEN not installed: the download folder \"" + shared + "\" cannot be used: ", 0),
              0u)
        << result.errors;
    EXPECT_NE(reason.find(", so the update cannot be installed where the product is."), std::string::npos) << reason;
    EXPECT_EQ(installerRequests(), 0u) << "nothing is downloaded that cannot be installed";
    EXPECT_FALSE(fs::exists(own + "/Product"));
    EXPECT_TRUE(fs::exists(own + "/.updating-soft-TAKEN")) << "the run's lock lies in the folder it used";
    EXPECT_EQ(fs::status(own).permissions(), fs::perms(0700));
    EXPECT_EQ(foreignListing(), before) << "nothing is written to the other user's folder";
    const std::string log = logText();
    EXPECT_NE(log.find("Download dir '\"" + shared + "\"' cannot be used ("), std::string::npos) << log;
    EXPECT_NE(log.find("): downloading into '\"" + own + "\"' instead"), std::string::npos) << log;
}

const TakenCase takenCases[] = {
    {"FolderOfAnotherUser", [](SharedFolderTaken& t) { FolderOfNobody(t.sharedFolder(), 0755); }},
    {"LinkToAFolderOfAnotherUser",
     [](SharedFolderTaken& t) {
         FolderOfNobody(t.linkTarget(), 0755);
         fs::create_directory_symlink(t.linkTarget(), t.sharedFolder());
         GiveToNobody(t.sharedFolder());
     }},
    {"FolderAllMayWriteTo",
     [](SharedFolderTaken& t) {
         fs::create_directories(t.sharedFolder());
         ASSERT_EQ(::chmod(t.sharedFolder().c_str(), 01777), 0);
         std::ofstream(t.sharedFolder() + "/TAKEN.zip") << "put here by anyone";
     }},
};

INSTANTIATE_TEST_SUITE_P(Runs, SharedFolderTaken, ::testing::ValuesIn(takenCases),
                         [](const ::testing::TestParamInfo<TakenCase>& p) { return p.param.name; });

// Neither the shared folder nor the user's own can be used: the run tells why and relaunches the product
// as not updated, like any failed update, and writes nothing anywhere.
class NoUsableFolder;

struct NoFolderCase
{
    const char* name;
    std::function<void(NoUsableFolder&)> arrange;
    bool home;  // whether the run has a home folder (HOME)
    std::function<std::string(const NoUsableFolder&)> reason;
};

void PrintTo(const NoFolderCase& c, std::ostream* out) { *out << c.name; }

class NoUsableFolder : public ForeignDownloadFolder, public ::testing::WithParamInterface<NoFolderCase>
{
public:
    const std::string& sharedFolder() const { return shared; }
    const std::string& ownFolder() const { return own; }
    const std::string& linkTarget() const { return elsewhere; }
};

TEST_P(NoUsableFolder, EndsAsAFailedUpdate)
{
    publishRelease();
    FolderOfNobody(shared, 0755);
    GetParam().arrange(*this);
    const std::string before = foreignListing();
    std::vector<std::string> env;
    for (const std::string& entry : environment())
        if (entry.rfind("HOME=", 0) != 0 || GetParam().home)
            env.push_back(entry);
    if (!GetParam().home)
        env.push_back("HOME=");

    const ChildResult result = runChild(updater, arguments(sku, server.baseUrl()), env);
    EXPECT_NE(result.exitCode, 1) << "no silent exit 1: " << result.errors;
    EXPECT_EQ(result.exitCode, 7) << "the process became the product; " << result.output << result.errors;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(false));
    EXPECT_EQ(ReasonLine(result.errors), "Update of TAKEN not installed: " + GetParam().reason(*this) + ".");
    EXPECT_TRUE(server.requests().empty()) << "nothing is asked for";
    EXPECT_EQ(foreignListing(), before);
}

const NoFolderCase noFolderCases[] = {
    {"OwnFolderIsALink",
     [](NoUsableFolder& t) {
         FolderOfNobody(t.linkTarget(), 0700);
         fs::create_directories(fs::path(t.ownFolder()).parent_path());
         fs::create_directory_symlink(t.linkTarget(), t.ownFolder());
     },
     true,
     [](const NoUsableFolder& t) {
         return "neither the shared download folder \"" + t.sharedFolder() +
                "\" (it belongs to another user) nor this user's own \"" + t.ownFolder() +
                "\" (it is a symbolic link) can be used";
     }},
    {"NoHomeFolder", [](NoUsableFolder&) {}, false,
     [](const NoUsableFolder& t) {
         return "the download folder \"" + t.sharedFolder() + "\" cannot be used: it belongs to another user";
     }},
};

INSTANTIATE_TEST_SUITE_P(Runs, NoUsableFolder, ::testing::ValuesIn(noFolderCases),
                         [](const ::testing::TestParamInfo<NoFolderCase>& p) { return p.param.name; });

} // namespace
} // namespace Corvane::Testing
