#pragma once

#include "platform/SystemRoot.h"
#include "tests/common/TempFolder.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace Corvane::Testing {

// A whole run of the real updater executable in a real window (the test command gives it an X server), with
// its download folder, stand-in system root and service folder in a temporary folder, and the stand-in
// product `argv_dumper` as the relaunch target, which records the arguments it was started with.
class UpdaterRunFixture : public ::testing::Test
{
public:
    // Also for runs in folders of their own, beside the fixture's.
    static void PrepareFolders(const TempFolder& place)
    {
        boost::filesystem::create_directories(place.file(std::string("system") + Platform::productFolderPath));
        boost::filesystem::create_directories(place.file("services"));
        boost::filesystem::create_directories(place.file("home"));
    }

    // The environment of a run whose folders are in `place` (the relaunched product records its arguments
    // in "relaunched-with" there); the folders "system" (with the product folder's parents), "services"
    // and "home" are made by PrepareFolders.
    static std::vector<std::string> EnvironmentIn(const TempFolder& place)
    {
        return {"ARGV_DUMP_FILE=" + place.file("relaunched-with"),
                "HOME=" + place.file("home"),
                "CORVANE_DOWNLOAD_DIR=" + place.file("downloads"),
                "CORVANE_INSTALL_HELPER_ROOT=" + place.file("system"),
                "CORVANE_XPC_SERVICE_DIR=" + place.file("services"),
                "CORVANE_HELPER_TOOLS_DIR=" + place.file("no-helper-here"),
                "CORVANE_HTTP_CONNECT_TIMEOUT=5",
                "CORVANE_HTTP_TIMEOUT=5",
                // A failed run ends at once rather than showing its reason for a while (a test that looks at
                // the reason on the screen sets a time).
                "CORVANE_REASON_SECONDS=0"};
    }

    // The arguments the product was relaunched with (empty when it was not), as recorded in `dumpFile`.
    static std::vector<std::string> relaunchedWith(const std::string& dumpFile)
    {
        std::vector<std::string> argv;
        if (!boost::filesystem::exists(dumpFile))
            return argv;
        const std::string bytes = readWholeFile(dumpFile);
        std::size_t start = 0;
        for (std::size_t end = bytes.find('\0'); end != std::string::npos; end = bytes.find('\0', start))
        {
            argv.push_back(bytes.substr(start, end - start));
            start = end + 1;
        }
        return argv;
    }

protected:
    static inline const std::string updater = UPDATER_PATH;
    static inline const std::string product = ARGV_DUMPER_PATH;

    TempFolder folder;
    std::string dump = folder.file("relaunched-with");

    void SetUp() override
    {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the whole run needs an X server (the test command starts one)";
        PrepareFolders(folder);
    }


    std::vector<std::string> environment() const { return EnvironmentIn(folder); }


    std::vector<std::string> arguments(const std::string& sku, const std::string& serverUrl) const
    {
        return {"updater", "--product-sku", sku, "--server", serverUrl, "--", product, "first", "--second"};
    }

    // What the runs logged: every log file of the user's.
    std::string log() const
    {
        std::string text;
        const std::string logs = folder.file("home/Library/Logs/Corvane");
        for (boost::filesystem::directory_iterator it(logs), end; boost::filesystem::exists(logs) && it != end; ++it)
            text += it->path().extension() == ".log" ? readWholeFile(it->path().string()) : std::string();
        return text;
    }

    // Starts the updater with `args` (and this run's environment over the inherited one) without waiting for
    // it; its output goes to "out.txt" and "err.txt" in the test's folder.
    pid_t startUpdater(std::vector<std::string> args) const
    {
        const std::vector<std::string> extras = environment();
        std::vector<std::string> variables = extras;
        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string inherited(*entry);
            const std::string name = inherited.substr(0, inherited.find('=') + 1);
            if (std::none_of(extras.begin(), extras.end(),
                             [&name](const std::string& extra) { return extra.rfind(name, 0) == 0; }))
                variables.push_back(inherited);
        }
        std::vector<char*> envp;
        for (std::string& entry : variables)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, folder.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, folder.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, updater.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // The arguments the product was relaunched with in this test's run.
    std::vector<std::string> relaunchedWith() const { return relaunchedWith(dump); }

    std::vector<std::string> expectedRelaunch(bool succeeded) const
    {
        std::vector<std::string> argv{"\"" + product + "\"", "\"first\"", "\"--second\""};
        if (!succeeded)
            argv.push_back("--disable-auto-update");
        return argv;
    }
};

} // namespace Corvane::Testing
