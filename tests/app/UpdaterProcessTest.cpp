// Runs the built updater as a child process: rejected command lines, and the relaunch of a stand-in
// product (after a run whose download fails verification) whose received argument vector is checked.
#include "app/CommandLine.h"
#include "tests/common/ChildProcess.h"
#include "tests/app/FailingServer.h"
#include "tests/common/TempFolder.h"

#include <gtest/gtest.h>

using Corvane::Testing::ChildResult;
using Corvane::Testing::runChild;
using Corvane::Testing::TempFolder;

using Corvane::Testing::failingServer;

namespace {

const std::string updater = UPDATER_PATH;
const std::string product = ARGV_DUMPER_PATH;

// productStarted is kept apart from productArgv, so a product that left an empty dump is not
// mistaken for one that never ran.
struct UpdaterRun
{
    ChildResult result;
    bool productStarted = false;
    std::vector<std::string> productArgv;
};

// `arguments` leaves out the program name, which is added here as element zero. A missing dump
// file is read as no relaunch.
UpdaterRun runUpdater(const std::vector<std::string>& arguments)
{
    TempFolder folder;
    const std::string dump = folder.file("argv");
    std::vector<std::string> argv{"updater"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    UpdaterRun run;
    run.result =
        runChild(updater, argv,
                 {"ARGV_DUMP_FILE=" + dump, "CORVANE_DOWNLOAD_DIR=" + folder.file("downloads"),
                  "HOME=" + folder.file("home"), "CORVANE_REASON_SECONDS=0"});
    if (boost::filesystem::exists(dump))
    {
        run.productStarted = true;
        const std::string bytes = Corvane::Testing::readWholeFile(dump);
        std::size_t start = 0;
        // Each argument ends with a NUL, so empty ones survive: the bytes a, NUL, NUL give "a" and
        // "". Bytes after the last NUL are dropped.
        for (std::size_t end = bytes.find('\0'); end != std::string::npos; end = bytes.find('\0', start))
        {
            run.productArgv.push_back(bytes.substr(start, end - start));
            start = end + 1;
        }
    }
    return run;
}

const std::string usage = std::string(Corvane::Updater::usageText) + "\n" + Corvane::Updater::exampleText + "\n";

} // namespace

TEST(UpdaterProcess, RejectedCommandLinesPrintUsageAndExitWithOne)
{
    // The last case has its SKU only after "--", where it counts as the product's argument and not
    // the updater's.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--product-sku"},
        {"--server", "X"},
        {"--product-sku", "A", "--affinity"},
        {"--", product, "--product-sku", "A"},
    };
    for (const auto& arguments : cases)
    {
        const UpdaterRun run = runUpdater(arguments);
        EXPECT_EQ(run.result.exitCode, 1) << arguments.size();
        EXPECT_EQ(run.result.output, usage);
        EXPECT_FALSE(run.productStarted) << "no relaunch after a rejected command line";
    }
    EXPECT_EQ(usage.substr(0, 7), "Usage: ");
}

TEST(UpdaterProcess, RelaunchesTheProductWithItsQuotedArguments)
{
    // The second --server stands after "--", so it must reach the product untouched instead of
    // replacing the updater's own server.
    const UpdaterRun run = runUpdater(
        {"--product-sku", "A", "--server", failingServer(), "--", product, "a", "--server", "b", "with space", ""});
    ASSERT_TRUE(run.productStarted);
    EXPECT_EQ(run.result.exitCode, 7) << "the process became the product";
    EXPECT_EQ(run.productArgv,
              (std::vector<std::string>{"\"" + product + "\"", "\"a\"", "\"--server\"", "\"b\"", "\"with space\"",
                                        "\"\"", "--disable-auto-update"}));
    EXPECT_EQ(run.result.output, "");
}

TEST(UpdaterProcess, AlreadyQuotedProductPathKeepsItsQuotesInElementZero)
{
    // Quotes already around the path must neither be doubled nor stop the file from being found.
    const UpdaterRun run = runUpdater({"--product-sku", "A", "--server", failingServer(), "--", "\"" + product + "\""});
    ASSERT_TRUE(run.productStarted);
    EXPECT_EQ(run.productArgv, (std::vector<std::string>{"\"" + product + "\"", "--disable-auto-update"}));
}

TEST(UpdaterProcess, ProductThatCannotStartEndsWithOne)
{
    TempFolder folder;
    const std::string notExecutable = folder.write("not-a-program", "data");
    // Three ways to fail: no such file, a file that is no program, and a folder.
    for (const std::string& path : {folder.file("missing"), notExecutable, folder.path().string()})
    {
        const UpdaterRun run = runUpdater({"--product-sku", "A", "--server", failingServer(), "--", path, "x"});
        EXPECT_EQ(run.result.exitCode, 1) << path;
        EXPECT_EQ(run.result.output, "");
    }
}

TEST(UpdaterProcess, NothingToRelaunchEndsWithZero)
{
    // Without "--" there is no product to start, so the failed download ends with 0 here, not 1.
    const UpdaterRun run = runUpdater({"--product-sku", "A", "--server", failingServer(), "--affinity", "x"});
    EXPECT_EQ(run.result.exitCode, 0);
    EXPECT_FALSE(run.productStarted);
}
