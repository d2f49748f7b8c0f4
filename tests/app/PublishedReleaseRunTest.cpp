// A maker's way from an installer file to a tried update: the publishing tool puts the release into a
// resources folder, the project's resources server or nginx (with the README's configuration) serves that
// folder, and the real updater downloads, verifies and installs the release and relaunches the product.
#include "tests/app/UpdaterRunFixture.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/common/Unprivileged.h"
#include "tests/support/NginxServer.h"
#include "tools/resources-server/ResourcesServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <memory>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;

const std::string publishRelease = PUBLISH_RELEASE_PATH;

enum class Server
{
    Project,
    Nginx
};

class PublishedReleaseRun : public UpdaterRunFixture, public ::testing::WithParamInterface<Server>
{
protected:
    std::string site = folder.file("site");
    std::unique_ptr<Corvane::Tools::ResourcesServer> project;
    std::unique_ptr<NginxServer> nginx;

    // Serves the resources folder with the server of this case; gives its address.
    std::string serve()
    {
        fs::create_directories(site);
        if (GetParam() == Server::Nginx)
        {
            nginx = std::make_unique<NginxServer>(site);
            return nginx->baseUrl();
        }
        project = std::make_unique<Corvane::Tools::ResourcesServer>();
        project->serveFolder(site);
        return project->baseUrl();
    }
};

TEST_P(PublishedReleaseRun, ZipReleaseIsInstalledAndTheProductRelaunched)
{
    const std::string base = serve();
    const std::string installer =
        WriteZip(folder.file("MyProduct 2.0.zip"), {{"MyProduct/VERSION", "2.0"}, {"MyProduct/readme.txt", "new"}});

    const ChildResult published =
        runChild(publishRelease, {"publish-release", "--folder", site, "--base-url", base, "--sku", "my-product",
                                  "--version", "2.0", "--installer", installer, "--name", "My Product"});
    ASSERT_EQ(published.exitCode, 0) << published.output;
    // nginx's workers read the folder as an unprivileged user.
    openToEveryone(site);
    fs::permissions(folder.path(), fs::others_exe | fs::add_perms);

    const ChildResult result = runChild(updater, arguments("my-product", base), environment());
    EXPECT_EQ(result.exitCode, 7) << "the process became the product; output: " << result.output;
    EXPECT_EQ(relaunchedWith(), expectedRelaunch(true));
    EXPECT_EQ(readWholeFile(folder.file("downloads/MyProduct/VERSION")), "2.0");
    EXPECT_EQ(readWholeFile(folder.file("downloads/MyProduct/readme.txt")), "new");
}

INSTANTIATE_TEST_SUITE_P(Servers, PublishedReleaseRun, ::testing::Values(Server::Project, Server::Nginx),
                         [](const ::testing::TestParamInfo<Server>& p) {
                             return std::string(p.param == Server::Nginx ? "Nginx" : "ProjectServer");
                         });

} // namespace
} // namespace Corvane::Testing
