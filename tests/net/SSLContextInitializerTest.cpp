#include "tests/common/LogCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/net/NetTestEnvironment.h"
#include "updatemanager/src/net/HttpTransfer.h"
#include "updatemanager/src/net/SSLContextInitializer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace Poco::Corvane {
namespace {

using ::Corvane::Testing::LogCapture;
using ::Corvane::Testing::ScopedEnv;
using ::Corvane::Testing::TempFolder;
using ::Corvane::Testing::TestHttpServer;

// The TLS set-up happens once per process, so each scenario runs in a fresh child process, which reports
// its first failed check on stderr and through its exit code.
void check(bool condition, const std::string& what)
{
    if (!condition)
    {
        std::fprintf(stderr, "check failed: %s\n", what.c_str());
        ::Corvane::Testing::releaseTestCertificates();
        std::_Exit(1);
    }
}

int countLines(const LogCapture& log, const std::string& text)
{
    int count = 0;
    for (const std::string& line : log.all())
        if (line.find(text) != std::string::npos)
            ++count;
    return count;
}

bool isEmptyFolder(const std::string& path)
{
    return boost::filesystem::is_empty(path);
}

bool secureRequestSucceeds(const TestHttpServer& server)
{
    ::Corvane::UpdateManager::HttpTransfer transfer;
    transfer.OpenRequest(server.url("/f"), {});
    return transfer.IsOk();
}

TEST(SSLContextInitializer, SetsUpOnceAndLeavesNoFileBehind)
{
    EXPECT_EXIT(
        {
            {
                LogCapture log({"init", "ssl", "web"});
                TempFolder temporary;
                TempFolder home;
                ScopedEnv temporaryFolder("TMPDIR", temporary.path().string());
                ScopedEnv homeFolder("HOME", home.path().string());
                {
                    SSLContextInitializer first;
                    check(log.contains("Writing the certificate authorities to " + temporary.path().string() + "/"),
                          "CA file written in the temporary folder");
                    check(log.contains("Secure client context ready"), "context ready");
                    SSLContextInitializer second;
                    check(countLines(log, "Setting up the secure client context") == 1, "second set-up skipped");
                    check(countLines(log, "Writing the certificate authorities") == 1, "second set-up writes no file");
                    check(isEmptyFolder(temporary.path().string()) && isEmptyFolder(home.path().string()),
                          "no CA file remains");

                    TestHttpServer server(::Corvane::Testing::secureServerOptions());
                    server.addFile("/f", "x");
                    check(secureRequestSucceeds(server), "the test CA is trusted through SSL_CERT_FILE");
                }
            }
            // The child ends without destructors or the environment's tear-down: clean up first.
            ::Corvane::Testing::releaseTestCertificates();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SSLContextInitializer, UnusableTemporaryFolderFallsBackToHome)
{
    EXPECT_EXIT(
        {
            {
                LogCapture log({"init", "description"});
                TempFolder home;
                ScopedEnv temporaryFolder("TMPDIR", (home.path() / "no-such-folder").string());
                ScopedEnv homeFolder("HOME", home.path().string());
                SSLContextInitializer initializer;
                check(countLines(log, "Cannot write the certificate file: Cannot open the certificate file ") == 2,
                      "the temporary folder is tried twice (the resources folder is not set)");
                check(log.contains("Resources Folder not yet defined"), "resources folder asked for");
                check(log.contains("Writing the certificate authorities to " + home.path().string() + "/"),
                      "CA file written in the home folder");
                check(log.contains("Secure client context ready"), "context ready");
                check(isEmptyFolder(home.path().string()), "no CA file remains");
            }
            // The child ends without destructors or the environment's tear-down: clean up first.
            ::Corvane::Testing::releaseTestCertificates();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SSLContextInitializer, EveryFolderFailingOnlyLogs)
{
    EXPECT_EXIT(
        {
            {
                LogCapture log({"init"});
                TempFolder base;
                ScopedEnv temporaryFolder("TMPDIR", (base.path() / "missing-tmp").string());
                ScopedEnv homeFolder("HOME", (base.path() / "missing-home").string());
                SSLContextInitializer initializer;
                check(countLines(log, "Cannot write the certificate file: ") == 3, "three failed folders");
                check(!log.contains("Secure client context ready"), "no context");
                check(isEmptyFolder(base.path().string()), "nothing created");
            }
            // The child ends without destructors or the environment's tear-down: clean up first.
            ::Corvane::Testing::releaseTestCertificates();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Poco::Corvane
