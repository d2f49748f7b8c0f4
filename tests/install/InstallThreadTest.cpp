/*
 * Runs records through the real InstallThread singleton and checks what comes back: the order, the
 * final status, the error text, and the files on disk. Each test pushes raw pointers to records it
 * owns, waits for them on the finished side, and then inspects them. The records must therefore
 * outlive the worker's use of them: a test either pops them all or destroys the thread before its
 * locals go. TearDown destroys the singleton, so the next test starts with a fresh worker and
 * empty queues.
 */
#include "platform/OpenFileService.h"
#include "platform/PlatformService.h"
#include "platform/SystemRoot.h"
#include "tests/common/ForeignFileLock.h"
#include "tests/common/GatedOpenService.h"
#include "tests/common/LogCapture.h"
#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"
#include "tests/common/TestZip.h"
#include "tests/install/InstallTestSupport.h"
#include "updatemanager/src/install/InstallThread.h"
#include "updatemanager/src/model/FileLock.h"

#include <Poco/Zip/Compress.h>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

namespace Corvane::Testing {
namespace {

namespace fs = boost::filesystem;
using UpdateManager::FileLock;
using UpdateManager::Installer;
using UpdateManager::InstallThread;
using UpdateManager::ProductStatus;

// The product folder exists under a temporary system root, so that pushing needs no install helper.
class InstallThreadTest : public ::testing::Test
{
protected:
    TempFolder folder;
    // folder is declared first because the members below build their paths from it; being
    // destroyed in reverse order, they also go before it does.
    ScopedEnv root{"CORVANE_INSTALL_HELPER_ROOT", folder.file("system")};
    NoInstallHelper noHelper{folder};
    LogCapture log{{"install"}};

    void SetUp() override
    {
        // Push looks for this folder and asks the install helper to create it when it is missing,
        // so it has to exist before the first push.
        fs::create_directories(folder.file(std::string("system") + Platform::productFolderPath));
    }
    // The worker ends before the log capture goes.
    void TearDown() override { CSingleton<InstallThread>::destroyInstance(); }

    // Polls without a time limit, so call it only when a pushed record is still due; otherwise the
    // test never ends. Records come out one per call, in the order the worker finished them.
    static Installer* waitForFinished(InstallThread& thread)
    {
        while (!thread.HasFinished())
            std::this_thread::yield();
        return thread.PopFinished();
    }

    // The error text is filled in beforehand so that a test can tell a cleared text from one that
    // was never touched. Checksum and unpack folder stay unset; a test that really installs
    // something has to add them.
    std::unique_ptr<Installer> record(ProductStatus status, const std::string& file = "")
    {
        auto installer = std::make_unique<Installer>();
        installer->id = "SKU1";
        installer->type = "soft";
        installer->installerFile = file;
        installer->status = status;
        installer->errorText = "left from an earlier run";
        return installer;
    }
};

TEST_F(InstallThreadTest, RoundTripOfAnInstallAnUninstallAndAPassThrough)
{
    const std::string archive = WriteZip(folder.file("p.zip"), {{"Product/readme.txt", "hello"}});
    auto install = record(ProductStatus::InstallInProgress, archive);
    install->checksum = Md5Of(readWholeFile(archive));
    install->unpackFolder = folder.file("Applications");
    auto uninstall = record(ProductStatus::UninstallInProgress);
    uninstall->uninstallerPath = "/Applications/Product/Uninstall \"quoted\"";
    auto other = record(ProductStatus::InstallerAvailable);

    InstallThread& thread = CSingleton<InstallThread>::getInstance();
    // With nothing pushed yet, the finished side reports empty and pops null rather than blocking,
    // and a null record is refused instead of being queued.
    EXPECT_FALSE(thread.HasFinished());
    EXPECT_EQ(thread.PopFinished(), nullptr);
    EXPECT_FALSE(thread.Push(nullptr));
    ASSERT_TRUE(thread.Push(install.get()));
    ASSERT_TRUE(thread.Push(uninstall.get()));
    ASSERT_TRUE(thread.Push(other.get()));

    // One worker takes the records in turn, so they return in push order although the three need
    // different work. Popping all of them here also matters for lifetime: the unique_ptrs above
    // are gone before TearDown stops the worker.
    EXPECT_EQ(waitForFinished(thread), install.get());
    EXPECT_EQ(waitForFinished(thread), uninstall.get());
    EXPECT_EQ(waitForFinished(thread), other.get());

    EXPECT_EQ(install->status.load(), ProductStatus::InstallComplete);
    EXPECT_EQ(install->errorText, "");
    EXPECT_EQ(readWholeFile(folder.file("Applications/Product/readme.txt")), "hello");
    EXPECT_EQ(uninstall->status.load(), ProductStatus::UninstallInProgress) << "a quote inside: nothing was sent";
    EXPECT_EQ(uninstall->errorText, "");
    EXPECT_EQ(other->status.load(), ProductStatus::InstallerAvailable);
    EXPECT_EQ(other->errorText, "") << "every record taken has its error text cleared";
    EXPECT_TRUE(log.contains("Start install thread"));
    EXPECT_FALSE(log.contains("Failed to create folder "));
}

TEST_F(InstallThreadTest, DamagedAndHostileArchivesNeverEndTheThread)
{
    // The text begins with the signature of a ZIP entry header, but no complete archive follows
    // it.
    const std::string damaged = folder.write("damaged.zip", "PK\x03\x04 truncated");
    // Unpacked literally, this entry name would climb two levels above the unpack folder.
    const std::string hostile = WriteZip(folder.file("hostile.zip"), {{"../../escaped.txt", "e"}});
    const std::string good = WriteZip(folder.file("good.zip"), {{"ok.txt", "ok"}});
    std::vector<std::unique_ptr<Installer>> records;
    for (const std::string& file : {damaged, hostile, good})
    {
        records.push_back(record(ProductStatus::InstallInProgress, file));
        // The checksum is computed from the file as it is, even for the damaged one, so the
        // checksum comparison passes and the errors expected below have to come from unpacking.
        records.back()->checksum = Md5Of(readWholeFile(file));
        records.back()->unpackFolder = folder.file("out");
    }

    InstallThread& thread = CSingleton<InstallThread>::getInstance();
    for (auto& r : records)
        ASSERT_TRUE(thread.Push(r.get()));
    // The good archive is last in the queue, so getting it back shows that the worker survived
    // both failures before it.
    for (auto& r : records)
        EXPECT_EQ(waitForFinished(thread), r.get());

    EXPECT_EQ(records[0]->status.load(), ProductStatus::Error);
    EXPECT_EQ(records[1]->status.load(), ProductStatus::Error);
    EXPECT_EQ(records[2]->status.load(), ProductStatus::InstallComplete);
    // All three records share one unpack folder, so this also shows that the failed archives left
    // no files in it.
    EXPECT_EQ(ListTree(folder.file("out")), std::vector<std::string>{"ok.txt"});
}

TEST_F(InstallThreadTest, A129thWaitingRecordIsRefusedWhileTheWorkerIsBusy)
{
    GatedOpenService opener;
    Platform::ScopedService<Platform::OpenFileService> fake(opener);
    // The gate must be closed before the push, or the worker could finish the package and begin to
    // drain the queue while it is being filled.
    opener.hold();
    const std::string package = folder.write("Busy.pkg", "package");
    auto busy = record(ProductStatus::InstallInProgress, package);
    busy->checksum = Md5Of("package");

    InstallThread& thread = CSingleton<InstallThread>::getInstance();
    ASSERT_TRUE(thread.Push(busy.get()));
    // Waits until the worker is inside the open call. Only then has the busy record left the
    // queue, so all 128 places are free: 1 record in work plus 128 waiting are accepted, and the
    // next one is refused.
    opener.waitForCalls(1);

    std::vector<std::unique_ptr<Installer>> waiting;
    for (int i = 0; i < 128; ++i)
    {
        waiting.push_back(record(ProductStatus::InstallerAvailable, "waiting-" + std::to_string(i)));
        EXPECT_TRUE(thread.Push(waiting.back().get())) << i;
    }
    auto refused = record(ProductStatus::InstallerAvailable, "the-129th");
    EXPECT_FALSE(thread.Push(refused.get()));
    EXPECT_TRUE(log.contains("Installer command for the-129th failed to be pushed in the queue."));

    opener.release();
    // The finished queue holds 128 as well; at least 128 records come back, the busy one first.
    EXPECT_EQ(waitForFinished(thread), busy.get());
    std::set<Installer*> back;
    // The busy record and these 127 make up the 128 that are sure to come back. Waiting for the
    // last of the 128 waiting records could hang if the finished queue had no room for it. The set
    // counts distinct records, so one returned twice would not add to the total.
    while (back.size() < 127)
        back.insert(waitForFinished(thread));
    for (Installer* r : back)
        EXPECT_NE(r, refused.get());
    EXPECT_EQ(busy->status.load(), ProductStatus::InstallComplete);
    // The worker may still hold the last waiting record: it ends before the records go.
    CSingleton<InstallThread>::destroyInstance();
}

TEST_F(InstallThreadTest, MissingProductFolderAsksTheHelperAndStillQueues)
{
    // Removes the product folder that SetUp made. With no helper within reach it cannot be
    // created, which has to be logged but must not make Push fail.
    fs::remove_all(folder.file("system"));
    auto installer = record(ProductStatus::InstallerAvailable);

    InstallThread& thread = CSingleton<InstallThread>::getInstance();
    EXPECT_TRUE(thread.Push(installer.get()));
    EXPECT_TRUE(log.contains("Failed to create folder "));
    EXPECT_EQ(waitForFinished(thread), installer.get());
}

// Destroying the singleton must join the worker while it waits on an empty queue, not just after
// work. The reference first is dangling from then on, so the second half fetches the instance
// again.
TEST_F(InstallThreadTest, DestroyingTheIdleThreadEndsItAndAFreshOneStartsOnDemand)
{
    InstallThread& first = CSingleton<InstallThread>::getInstance();
    auto a = record(ProductStatus::InstallerAvailable);
    ASSERT_TRUE(first.Push(a.get()));
    EXPECT_EQ(waitForFinished(first), a.get());
    CSingleton<InstallThread>::destroyInstance();
    EXPECT_FALSE(CSingleton<InstallThread>::exists());

    InstallThread& second = CSingleton<InstallThread>::getInstance();
    auto b = record(ProductStatus::InstallerAvailable);
    ASSERT_TRUE(second.Push(b.get()));
    EXPECT_EQ(waitForFinished(second), b.get());
}

// A second updater sharing the download folder: while it holds a file's lock, no install of that file
// runs, be it the single installer or a component; the lock this process carries since the download
// ended lets its own install run, and goes with the install.
struct LockCase
{
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // or underscores.
    const char* name;
    // True: the archive is listed as a component and installerFile stays empty. False: the archive
    // is the installer file itself.
    bool component;
    // True: the record brings a lock of its own. False: a foreign lock is held on the archive
    // during the whole install.
    bool carried;
};

class InstallThreadLock : public InstallThreadTest, public ::testing::WithParamInterface<LockCase>
{
};

TEST_P(InstallThreadLock, InstallRunsOnlyUnderTheFilesLock)
{
    const std::string archive = WriteZip(folder.file("p.zip"), {{"Product/readme.txt", "hello"}});
    const std::string bytes = readWholeFile(archive);
    auto install = record(ProductStatus::InstallInProgress, GetParam().component ? "" : archive);
    install->unpackFolder = folder.file("Applications");
    if (GetParam().component)
    {
        UpdateManager::InstallerComponent component;
        component.url = "https://example.invalid/p.zip";
        component.localFile = archive;
        component.checksum = Md5Of(bytes);
        // A component keeps its state as a plain integer, hence the cast from ProductStatus.
        component.state = static_cast<std::int32_t>(ProductStatus::InstallerAvailable);
        component.latestVersion = "force";
        install->components.push_back(component);
        install->mode = Installer::Mode::Components;
    }
    else
        install->checksum = Md5Of(bytes);

    std::unique_ptr<ForeignFileLock> other;
    if (GetParam().carried)
    {
        install->fileLocks.push_back(std::make_shared<FileLock>());
        ASSERT_EQ(install->fileLocks.back()->Acquire(archive, false), FileLock::Result::Locked);
        // The temporary tries to take the same lock and must fail, which proves that the carried
        // lock really shuts others out before the install starts.
        EXPECT_FALSE(ForeignFileLock(archive).held());
    }
    else
    {
        // Kept in a variable declared outside this block, so the lock is still held while the
        // worker tries to install.
        other = std::make_unique<ForeignFileLock>(archive);
        ASSERT_TRUE(other->held());
    }

    InstallThread& thread = CSingleton<InstallThread>::getInstance();
    ASSERT_TRUE(thread.Push(install.get()));
    EXPECT_EQ(waitForFinished(thread), install.get());

    EXPECT_TRUE(install->fileLocks.empty()) << "the install lets go of what it carried";
    EXPECT_EQ(readWholeFile(archive), bytes);
    if (GetParam().carried)
    {
        EXPECT_EQ(install->status.load(), ProductStatus::InstallComplete);
        EXPECT_EQ(readWholeFile(folder.file("Applications/Product/readme.txt")), "hello");
        // An empty fileLocks list alone would not prove that the lock was released; another holder
        // being able to take it now does.
        EXPECT_TRUE(ForeignFileLock(archive).held());
    }
    else
    {
        // The refusal comes before any unpacking: the record ends with an error, the log names the
        // archive, and the unpack folder was never created.
        EXPECT_EQ(install->status.load(), ProductStatus::InstallError);
        EXPECT_TRUE(log.contains("\"" + archive + "\" is in use by another process"));
        EXPECT_FALSE(fs::exists(folder.file("Applications")));
    }
}

// Covers all four combinations of the two flags, so the single-file path and the component path
// are each checked with both lock holders.
INSTANTIATE_TEST_SUITE_P(Cases, InstallThreadLock,
                         ::testing::Values(LockCase{"SingleFileHeldByAnother", false, false},
                                           LockCase{"ComponentHeldByAnother", true, false},
                                           LockCase{"SingleFileCarried", false, true},
                                           LockCase{"ComponentCarried", true, true}),
                         [](const ::testing::TestParamInfo<LockCase>& param) { return param.param.name; });

} // namespace
} // namespace Corvane::Testing
