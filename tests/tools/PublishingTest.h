#pragma once

// What the publishing tool's tests share: a work folder holding the resources folder "site", a release of
// "my-product" with a small installer, keys made by the openssl command (UPDATER_OPENSSL_COMMAND, defined by
// the build), and the folder's files and descriptions as the tests read them.
#include "tests/common/ChildProcess.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tools/publish-release/Release.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

namespace Corvane::Tools {

// A small installer archive that says what it holds.
inline std::string installerZip(const std::string& text)
{
    return Testing::ZipBytes({{"MyProduct/VERSION", text}});
}

inline boost::property_tree::ptree readJson(const std::string& path)
{
    std::istringstream in(Testing::readWholeFile(path));
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

// Every file under `folder` with its content.
inline std::map<std::string, std::string> snapshot(const std::string& folder)
{
    namespace fs = boost::filesystem;
    std::map<std::string, std::string> files;
    if (!fs::exists(folder))
        return files;
    for (fs::recursive_directory_iterator it(folder), end; it != end; ++it)
        files[it->path().string()] =
            fs::is_regular_file(it->path()) ? Testing::readWholeFile(it->path().string()) : "/";
    return files;
}

// A key made by the openssl command as a maker makes one: NAME.key (mode 0600) and its public half NAME.pem.
struct MakerKey
{
    MakerKey(const Testing::TempFolder& folder, const std::string& name)
        : privatePath(folder.file(name + ".key")), publicPath(folder.file(name + ".pem"))
    {
        const Testing::ChildResult made = Testing::runChild(
            UPDATER_OPENSSL_COMMAND, {"openssl", "genpkey", "-algorithm", "ed25519", "-out", privatePath});
        const Testing::ChildResult pub = Testing::runChild(
            UPDATER_OPENSSL_COMMAND, {"openssl", "pkey", "-in", privatePath, "-pubout", "-out", publicPath});
        if (made.exitCode != 0 || pub.exitCode != 0)
            throw std::runtime_error("openssl cannot make a key: " + made.errors + pub.errors);
        boost::filesystem::permissions(privatePath, boost::filesystem::owner_read | boost::filesystem::owner_write);
    }

    std::string privatePath;
    std::string publicPath;
};

class PublishingTest : public ::testing::Test
{
protected:
    Testing::TempFolder work;
    std::string site = work.file("site");

    Release release(const std::string& version = "2.0") const
    {
        Release r;
        r.folder = site;
        r.baseUrl = "https://downloads.example.invalid/updates/";
        r.sku = "my-product";
        r.version = version;
        r.installer = work.write("MyProduct " + version + ".zip", installerZip(version));
        return r;
    }

    std::string description(const std::string& id, bool arm = false) const
    {
        return site + "/api/resources/soft/" + id + "/mac/latest" + (arm ? ".arm" : "");
    }
};

} // namespace Corvane::Tools
