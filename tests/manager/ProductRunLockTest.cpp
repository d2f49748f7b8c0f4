// The lock that keeps two updaters of one product from working side by side, and the outcome the holder
// leaves for the one that waits. A second holder is a second process: flock locks belong to open files, and
// a forked child has its own only once it opens the file itself.
#include "tests/common/TempFolder.h"
#include "updatemanager/src/manager/ProductRunLock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>

namespace Corvane::UpdateManager {
namespace {

using Testing::TempFolder;

// Runs `work` in a forked child and gives its exit code.
int InChild(const std::function<int()>& work)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        std::_Exit(work());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ProductRunLock, FileNamesKeepEveryIdInsideTheFolder)
{
    const struct
    {
        ProductKey key;
        std::string name;
    } cases[] = {
        {{"SKU-1.2_x", "soft"}, ".updating-soft-SKU-1.2_x"},
        {{"../../etc/passwd", "soft"}, ".updating-soft-..%2F..%2Fetc%2Fpasswd"},
        {{"a b;c", "so/ft"}, ".updating-so%2Fft-a%20b%3Bc"},
        {{"", ""}, ".updating--"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProductRunLock::FileName(c.key), c.name) << c.key.id;
}

TEST(ProductRunLock, TheSecondProcessWaitsAndReadsTheOutcomeOfTheFirst)
{
    TempFolder folder;
    const ProductKey key("SKU", "soft");
    std::optional<ProductRunLock> first(std::in_place, folder.path().string(), key);
    ASSERT_EQ(first->TryTake(), ProductRunLock::Result::Taken);
    first->Claim();

    const auto secondSees = [&](ProductRunLock::Result expected, const std::string& failure) {
        return InChild([&] {
            ProductRunLock second(folder.path().string(), key);
            return second.TryTake() == expected && second.FailureOfHolder() == failure ? 0 : 1;
        });
    };
    EXPECT_EQ(secondSees(ProductRunLock::Result::Busy, ""), 0);
    first->RecordFailed("the checksum\nwas wrong");
    EXPECT_EQ(secondSees(ProductRunLock::Result::Busy, "the checksum was wrong"), 0);
    first->RecordInstalled("2.0.1");
    EXPECT_EQ(secondSees(ProductRunLock::Result::Busy, ""), 0);

    // Once the first has ended, the next one takes the lock and learns what it installed; a run that goes
    // on clears it.
    first.reset();
    std::optional<ProductRunLock> next(std::in_place, folder.path().string(), key);
    ASSERT_EQ(next->TryTake(), ProductRunLock::Result::Taken);
    EXPECT_EQ(next->InstalledByPrevious(), "2.0.1");
    next->Claim();
    next.reset();
    ProductRunLock after(folder.path().string(), key);
    ASSERT_EQ(after.TryTake(), ProductRunLock::Result::Taken);
    EXPECT_EQ(after.InstalledByPrevious(), "");
}

TEST(ProductRunLock, AFolderThatCannotHoldTheLockIsAnError)
{
    TempFolder folder;
    ProductRunLock lock(folder.file("missing"), ProductKey("SKU", "soft"));
    EXPECT_EQ(lock.TryTake(), ProductRunLock::Result::Error);
    EXPECT_FALSE(lock.GetError().empty());
}

} // namespace
} // namespace Corvane::UpdateManager
