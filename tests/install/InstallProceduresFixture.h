#pragma once

#include "tests/common/LogCapture.h"
#include "tests/common/Md5Of.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/install/InstallTestSupport.h"
#include "updatemanager/src/model/Installer.h"
#include "updatemanager/src/model/ProductStatus.h"

#include <Poco/Path.h>
#include <Poco/Zip/Compress.h>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace Corvane::Testing {

// Real files in a download folder, the real stand-in disk-image tools under a temporary volumes folder, an
// open tool that records what it opens, and no install helper within reach. The system's temporary folder
// (where installer copies are made, and kept when handed to the user) lies inside the test's folder.
class InstallProcedures : public ::testing::Test
{
protected:
    using Installer = UpdateManager::Installer;
    using ProductStatus = UpdateManager::ProductStatus;

    TempFolder folder;
    std::string downloads = folder.file("Corvane");
    std::string volumes = folder.file("Volumes");
    ScopedEnv volumesRoot{"CORVANE_VOLUMES_ROOT", volumes};
    ScopedEnv temporary{"TMPDIR", CreatedFolder(folder.file("tmp"))};
    NoInstallHelper noHelper{folder};
    OpenJournal journal{folder};
    LogCapture log{{"install", "update_manager"}};

    void SetUp() override
    {
        boost::filesystem::create_directories(downloads);
        boost::filesystem::create_directories(volumes);
    }

    std::string download(const std::string& name, const std::string& bytes) const
    {
        return folder.write("Corvane/" + name, bytes);
    }

    std::string zipDownload(const std::string& name) const
    {
        TempFolder content;
        content.write("Product.app/Contents/Info.plist", "<plist/>");
        content.write("Product.app/Contents/MacOS/Product", "binary");
        const std::string archive = (boost::filesystem::path(downloads) / name).string();
        std::ofstream out(archive, std::ios::binary);
        Poco::Zip::Compress compress(out, true);
        compress.addRecursive(Poco::Path(content.path().string()).makeDirectory());
        compress.close();
        return archive;
    }

    std::string imageDownload(const std::string& name, const std::vector<std::string>& files) const
    {
        TempFolder content;
        for (const std::string& file : files)
            content.write(file, "content of " + file);
        const std::string image = (boost::filesystem::path(downloads) / name).string();
        MakeDiskImage(content.path().string(), image);
        return image;
    }

    static Installer SingleFile(const std::string& file, bool silent, bool withChecksum = true)
    {
        Installer installer;
        installer.id = "SKU1";
        installer.type = "soft";
        installer.installerFile = file;
        installer.checksum = withChecksum ? Md5Of(readWholeFile(file)) : "";
        installer.silent = silent;
        installer.status = ProductStatus::InstallInProgress;
        return installer;
    }

    // No image stays mounted and no mount point stays behind.
    void expectNothingMounted() const { EXPECT_EQ(ListTree(volumes), std::vector<std::string>{}); }

    static std::string mountedPackage(const std::string& name = "Product.pkg")
    {
        return "updatemanager/" + name;
    }
};

} // namespace Corvane::Testing
