// Whole runs of the real updater that install archives a careless or hostile maker could publish: the
// modes that land on disk, and a bomb that is refused with nothing written and the reason told.
#include "tests/app/UpdaterRunFixture.h"
#include "tests/app/WindowOnScreen.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/Md5Of.h"
#include "tests/common/TestZip.h"
#include "tests/support/TestHttpServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <optional>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

class HostileArchiveRun : public UpdaterRunFixture
{
protected:
    TestHttpServer server;

    // Serves `bytes` as the ZIP installer of release 2.0 of `sku`, described with its size and MD5.
    void publish(const std::string& sku, const std::string& bytes)
    {
        server.addFile("/files/" + sku + ".zip", bytes);
        server.addFile("/api/resources/soft/" + sku + "/mac/latest",
                       "{\"resources\": [{\"product_sku\": \"" + sku + "\", \"permalink\": \""
                           + server.url("/files/" + sku + ".zip")
                           + "\", \"version\": \"2.0\", \"resources_site_link\": \"http://example.invalid/\", "
                             "\"size\": \""
                           + std::to_string(bytes.size()) + "\", \"checksum\": \"" + Md5Of(bytes) + "\"}]}");
    }

    // The mode bits (type included) of `name` in the download folder, where the archive is unpacked.
    unsigned modeOf(const std::string& name) const
    {
        struct stat info{};
        EXPECT_EQ(::lstat(folder.file("downloads/" + name).c_str(), &info), 0) << name;
        return info.st_mode & (S_IFMT | 07777);
    }
};

// The one line that tells why the update was not installed, or empty.
std::string ReasonLine(const std::string& errors, const std::string& sku)
{
    const std::string start = "Update of " + sku + " ";
    const std::size_t at = errors.find(start);
    return at == std::string::npos ? std::string() : errors.substr(at, errors.find('\n', at) - at);
}

TEST_F(HostileArchiveRun, InstallsNoWriteBitForOthersNorSpecialBits)
{
    TestZip zip;
    zip.folder("Product/", 040777);
    zip.folder("Product/Shared/", 041777);
    zip.file("Product/readme.txt", "2.0", 0100666);
    zip.file("Product/run", "#!/bin/sh\n", 0104777);
    zip.file("Product/private.key", "key", 0100600);
    publish("MODES", zip.bytes());

    const ChildResult result = runChild(updater, arguments("MODES", server.baseUrl()), environment());

    EXPECT_EQ(result.exitCode, 7) << result.output << result.errors;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(true));
    EXPECT_EQ(readWholeFile(folder.file("downloads/Product/readme.txt")), "2.0");
    EXPECT_EQ(modeOf("Product"), 040755u);
    EXPECT_EQ(modeOf("Product/Shared"), 040755u);
    EXPECT_EQ(modeOf("Product/readme.txt"), 0100644u);
    EXPECT_EQ(modeOf("Product/run"), 0100755u);
    EXPECT_EQ(modeOf("Product/private.key"), 0100600u);
}

// 20 MiB of zeros deflated to a few KiB: refused before anything of it is written, deleted, never offered to
// the user; the run ends by itself.
TEST_F(HostileArchiveRun, BombIsRefusedWithNothingWrittenAndTheReasonTold)
{
    TestZip zip;
    zip.file("Product/readme.txt", "2.0");
    zip.deflatedFile("Product/bomb.bin", std::string(20 * 1024 * 1024, '\0'));
    publish("BOMB", zip.bytes());

    const ChildResult result = runChild(updater, arguments("BOMB", server.baseUrl()), environment());

    EXPECT_EQ(result.exitCode, 7) << result.output << result.errors;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(false));
    EXPECT_FALSE(fs::exists(folder.file("downloads/Product")));
    EXPECT_FALSE(fs::exists(folder.file("downloads/BOMB.zip")));
    const std::string reason = ReasonLine(result.errors, "BOMB");
    EXPECT_EQ(reason.rfind("Update of BOMB not installed: ", 0), 0u) << result.errors;
    EXPECT_NE(reason.find("\"Product/bomb.bin\" was refused: it unpacks to 20971520 bytes from "), std::string::npos)
        << reason;
    EXPECT_NE(reason.find("more than 200 times as many"), std::string::npos) << reason;
}

} // namespace
} // namespace Corvane::Testing
