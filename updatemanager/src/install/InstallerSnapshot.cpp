#include "updatemanager/src/install/InstallerSnapshot.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "platform/FolderNames.h"
#include "platform/TrustedFolder.h"
#include "platform/UniqueDescriptor.h"
#include "platform/WriteAll.h"
#include "updatemanager/src/install/InstallStatus.h"
#include "updatemanager/src/install/QuotedPath.h"
#include "updatemanager/src/model/Installer.h"
#include "updatemanager/src/model/EvpDigest.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <optional>
#include <system_error>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

constexpr int sourceFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
// Read back by the install (the copy is what it reads), written here.
constexpr int copyFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Feeds `bytes` to `second` on another processor, beside the caller's own work; the answer tells when it is
// done. Where no thread can be started, it is fed here and now.
std::future<void> FeedBeside(EvpDigest& second, const char* bytes, std::size_t size)
{
    try
    {
        return std::async(std::launch::async, [&second, bytes, size] { second.update(bytes, size); });
    }
    catch (const std::system_error&)
    {
        second.update(bytes, size);
        return {};
    }
}

// Reads everything `source` holds, at positions of its own from its start, adding it to `digest` and, when
// given, to `second`, and writes it to `target` when that is valid. The second digest runs beside the write
// and the first, so that it adds no time on a machine with two processors.
bool CopyAll(int source, int target, EvpDigest& digest, EvpDigest* second, std::string& why,
             const std::function<void(std::uint64_t)>& copied = {})
{
    std::vector<char> buffer(1 << 20);
    for (std::uint64_t at = 0;;)
    {
        const ssize_t n = ::pread(source, buffer.data(), buffer.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n < 0)
                why = std::string("cannot read it: ") + std::strerror(errno);
            return n == 0;
        }
        const auto size = static_cast<std::size_t>(n);
        std::future<void> beside = second != nullptr ? FeedBeside(*second, buffer.data(), size) : std::future<void>();
        const bool written = target < 0 || Platform::writeAll(target, buffer.data(), size);
        const int writeError = errno;
        digest.update(buffer.data(), size);
        if (beside.valid())
            beside.get();
        if (!written)
        {
            why = std::string("cannot copy it: ") + std::strerror(writeError);
            return false;
        }
        at += size;
        if (copied)
            copied(at);
    }
}

// Why the open file `source` may not be copied as an installer; empty when it may. With `ownerMatters`, it
// must also be a file that only this user or the administrator can change.
std::string Unfit(int source, bool ownerMatters)
{
    struct stat info{};
    if (::fstat(source, &info) != 0 || !S_ISREG(info.st_mode))
        return "it is not a regular file";
    if (!ownerMatters)
        return {};
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return "it belongs to another user (" + std::to_string(info.st_uid) + ")";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "it can be written by others";
    return {};
}

// Why the open regular file `source` may not be installed where it lies: it is not this user's own, or
// others may write it; empty when it may.
std::string NotOwnOnly(int source)
{
    struct stat info{};
    if (::fstat(source, &info) != 0 || info.st_uid != ::geteuid())
        return "it is not this user's own file";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "it can be written by others";
    return {};
}

std::string OpenFailure(int error) { return error == ELOOP ? std::string("it is a link") : std::strerror(error); }

constexpr const char* snapshotPrefix = "updater-install-";
// Marks the folder of a snapshot kept for the user: no later run removes it.
constexpr const char* keptMark = ".kept-for-the-user";

std::string TemporaryFolder()
{
    boost::system::error_code ec;
    const boost::filesystem::path temporary = boost::filesystem::temp_directory_path(ec);
    return ec ? std::string("/tmp") : temporary.string();
}

// Whether `name` in the open folder `parent` is the folder of a snapshot of this user that a killed run left:
// its own, mode 0700, not locked, not kept, and not empty (an empty one may be one being made).
bool StaleSnapshot(int parent, const std::string& name)
{
    struct stat info{};
    if (name.rfind(snapshotPrefix, 0) != 0 || ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700)
        return false;
    const Platform::UniqueDescriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat mark{};
    if (!folder || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0 ||
        ::fstatat(folder.get(), keptMark, &mark, AT_SYMLINK_NOFOLLOW) == 0)
        return false;
    return !Platform::folderNames(folder.get()).empty();
}

} // namespace

InstallerSnapshot::InstallerSnapshot(const std::string& file, bool withSha256,
                                     const std::function<void(double)>& progress)
{
    const boost::filesystem::path given(file);
    const std::string name = given.filename().string();
    // Opened in the private folder that was checked, not through its path again.
    std::string shared;
    const Platform::UniqueDescriptor parent =
        Platform::openPrivateFolder(given.has_parent_path() ? given.parent_path().string() : ".", shared);
    Platform::UniqueDescriptor source(parent ? ::openat(parent.get(), name.c_str(), sourceFlags)
                                             : ::open(file.c_str(), sourceFlags));
    if (!source)
    {
        result = errno == ENOENT ? Outcome::Missing : Outcome::Refused;
        why = OpenFailure(errno);
        return;
    }
    // The download's bytes are checked against its checksum: who may write it matters only for how long
    // they stay the bytes checked.
    why = Unfit(source.get(), false);
    if (!why.empty())
        return;
    if (shared.empty())
        shared = NotOwnOnly(source.get());
    if (!shared.empty())
    {
        logLine(LogCategory::Install, LogLevel::Info, "Installing a private copy of ", QuotedPath(file),
                ": other users may change it where it lies (", shared, ")");
        copyInPrivate(source.get(), name, withSha256, progress);
        return;
    }
    if (!digest(source.get(), -1, withSha256, progress))
        return;
    installed = file;
    checked = std::move(source);
    result = Outcome::Ready;
}

bool InstallerSnapshot::digest(int source, int target, bool withSha256, const std::function<void(double)>& progress)
{
    Md5Digest md5Digest;
    std::optional<Sha256Digest> signedDigest;
    if (withSha256)
        signedDigest.emplace();
    struct stat info{};
    const auto total = ::fstat(source, &info) == 0 ? static_cast<double>(info.st_size) : 0.0;
    const auto readSoFar = [&progress, total](std::uint64_t bytes) {
        if (progress && total > 0)
            progress(std::min(1.0, static_cast<double>(bytes) / total));
    };
    if (!CopyAll(source, target, md5Digest, signedDigest ? &*signedDigest : nullptr, why, readSoFar))
        return false;
    md5 = md5Digest.hex();
    read = static_cast<std::uint64_t>(md5Digest.count());
    if (signedDigest)
        sha256 = signedDigest->hex();
    return true;
}

bool InstallerSnapshot::copyInPrivate(int source, const std::string& name, bool withSha256,
                                      const std::function<void(double)>& progress)
{
    if (!makeFolder(why))
        return false;
    const std::string path = folder + "/" + name;
    Platform::UniqueDescriptor target(::open(path.c_str(), copyFlags, 0600));
    if (!target)
    {
        why = std::string("cannot copy it: ") + std::strerror(errno);
        return false;
    }
    copy = path;
    if (!digest(source, target.get(), withSha256, progress))
        return false;
    installed = copy;
    checked = std::move(target);
    result = Outcome::Ready;
    return true;
}

bool InstallerSnapshot::makeFolder(std::string& failure)
{
    if (!folder.empty())
        return true;
    std::string pattern = TemporaryFolder() + "/" + snapshotPrefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) // created with mode 0700
    {
        failure = std::string("cannot create a private folder: ") + std::strerror(errno);
        return false;
    }
    folder = pattern;
    folderLock.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folderLock)
        ::flock(folderLock.get(), LOCK_EX);
    return true;
}

std::string InstallerSnapshot::copyInside(int folderDescriptor, const std::string& name, std::string& failure)
{
    if (result != Outcome::Ready)
    {
        failure = "the installer has no checked bytes";
        return {};
    }
    const Platform::UniqueDescriptor source(::openat(folderDescriptor, name.c_str(), sourceFlags));
    // Nothing checks these bytes after the copy: only a file that nobody else can have changed is taken.
    failure = source ? Unfit(source.get(), true) : OpenFailure(errno);
    if (!failure.empty() || !makeFolder(failure))
        return {};
    std::string inner = folder + "/inside-XXXXXX";
    if (::mkdtemp(inner.data()) == nullptr)
    {
        failure = std::string("cannot create a private folder: ") + std::strerror(errno);
        return {};
    }
    const std::string path = inner + "/" + name;
    const Platform::UniqueDescriptor target(::open(path.c_str(), copyFlags, 0600));
    Md5Digest ignored;
    if (!target)
        failure = std::string("cannot copy it: ") + std::strerror(errno);
    else if (CopyAll(source.get(), target.get(), ignored, nullptr, failure))
        return path;
    return {};
}

std::string InstallerSnapshot::copyForUser(std::string& failure)
{
    if (result != Outcome::Ready)
    {
        failure = "the installer has no checked bytes";
        return {};
    }
    if (copied())
        return copy;
    if (!makeFolder(failure))
        return {};
    const std::string path = folder + "/" + boost::filesystem::path(installed).filename().string();
    const Platform::UniqueDescriptor target(::open(path.c_str(), copyFlags, 0600));
    Md5Digest ignored;
    if (!target)
        failure = std::string("cannot copy it: ") + std::strerror(errno);
    else if (CopyAll(checked.get(), target.get(), ignored, nullptr, failure))
        copy = path;
    return copy;
}

void InstallerSnapshot::keep()
{
    kept = true;
    if (folderLock)
        Platform::UniqueDescriptor(::openat(folderLock.get(), keptMark, copyFlags, 0600));
}

int InstallerSnapshot::RemoveStaleSnapshots()
{
    const std::string temporary = TemporaryFolder();
    const Platform::UniqueDescriptor parent(::open(temporary.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent)
        return 0;
    int removed = 0;
    for (const std::string& name : Platform::folderNames(parent.get()))
    {
        if (!StaleSnapshot(parent.get(), name))
            continue;
        boost::system::error_code ignored;
        boost::filesystem::remove_all(temporary + "/" + name, ignored);
        logLine(LogCategory::Install, LogLevel::Notice, "Removed the installer copy ", temporary, "/", name,
                " that an earlier run left");
        ++removed;
    }
    return removed;
}

InstallerSnapshot::~InstallerSnapshot()
{
    if (folder.empty() || kept)
        return;
    boost::system::error_code ignored;
    boost::filesystem::remove_all(folder, ignored);
}

bool InstallerVerified(const InstallerSnapshot& snapshot, const std::string& checksum, const ExpectedRelease& expected)
{
    return snapshot.outcome() == InstallerSnapshot::Outcome::Ready && !checksum.empty()
           && checksum == snapshot.checksum() && expected.refusal(snapshot).empty();
}

bool SnapshotUsable(Installer& installer, const InstallerSnapshot& snapshot, const std::string& file,
                    const std::string& checksum, const ExpectedRelease& expected, const std::string& missingText)
{
    constexpr std::string_view category = LogCategory::Install;
    using Code = UpdateFailure::Code;
    const std::string installerText = "the downloaded installer " + QuotedPath(file);
    std::string refusal;
    if (snapshot.outcome() == InstallerSnapshot::Outcome::Missing)
    {
        logLine(category, LogLevel::Error, QuotedPath(file), " does not exist");
        installer.errorText = missingText + file + "\n";
        installer.failure = {Code::InstallerMissing, installerText + " is missing"};
    }
    else if (snapshot.outcome() == InstallerSnapshot::Outcome::Refused)
    {
        logLine(category, LogLevel::Error, "Failed to run installer: ", QuotedPath(file), " ", snapshot.error());
        installer.errorText = "Failed to run installer " + file + " " + snapshot.error() + "\n";
        installer.failure = {Code::InstallerUnusable, installerText + " could not be used: " + snapshot.error()};
    }
    else if (checksum.empty())
    {
        logLine(category, LogLevel::Error, "Refusing installer ", QuotedPath(file),
                ": no checksum verifies it: it and its confirmation file are deleted");
        DiscardRefusedRelease(installer, file, "No checksum for " + file + "\n",
                              {Code::NoChecksum, installerText + " has no checksum to verify it and was deleted"});
    }
    else if (checksum != snapshot.checksum())
    {
        logLine(category, LogLevel::Error, "Invalid checksum of installer ", file,
                ": it and its confirmation file are deleted");
        DiscardRefusedRelease(installer, file, "Checksum failed " + file + "\n",
                              {Code::ChecksumMismatch, installerText + " does not match its checksum and was deleted"});
    }
    else if (refusal = expected.refusal(snapshot); !refusal.empty())
    {
        logLine(category, LogLevel::Error, refusal, ": nothing is installed, ", QuotedPath(file),
                " and its confirmation file are deleted");
        DiscardRefusedRelease(installer, file, "Release signature refused " + file + ": " + refusal + "\n",
                              {Code::ReleaseRefused, installerText + " was refused and deleted: " + refusal});
    }
    else
        return true;
    SetInstallStatus(installer, ProductStatus::InstallError);
    return false;
}

} // namespace Corvane::UpdateManager
