/*
 * Checks, creates, moves and removes the files, links and folders of archive entries below one
 * root folder, which open must set first. The methods let folderAt walk from the root, one openat
 * per element and following no link, and then act by name relative to the descriptor it returns,
 * so a folder exchanged for a link meanwhile cannot redirect them. New files and links are made
 * under a fresh name in their final folder and renamed into place. The move methods rename between
 * two trees, which must therefore lie on one file system.
 */
#include "updatemanager/src/archive/DestinationTree.h"

#include "platform/WriteAll.h"
#include "updatemanager/src/archive/LinkResolution.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

namespace Corvane::UpdateManager {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A name beside `name` that nothing else uses, for writing before the rename into place.
std::string FreshName(const std::string& name)
{
    static std::atomic<unsigned> counter{0};
    // The process id keeps processes apart and the counter the threads and calls within one:
    // "tool" in process 4321 gives ".tool.unpacking.4321.1" on the first call. Cutting the name to
    // 64 bytes leaves room for the additions within the usual limit of 255.
    return "." + name.substr(0, 64) + ".unpacking." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

// The fault of a write that the system refused with `error`: one for lack of room when that is a full disk
// (or a full quota on it).
ArchiveFault WriteFault(const std::string& entry, const std::string& why, int error)
{
    ArchiveFault fault{entry, why};
    fault.noRoom = error == ENOSPC || error == EDQUOT;
    return fault;
}

} // namespace

bool DestinationTree::open(const std::string& folder, std::string& error)
{
    // The destination itself is named by the caller and may be reached through links; below it nothing is.
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
        ::mkdir(folder.substr(0, slash).c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    // The results of mkdir are not looked at, since it also fails for a folder that exists
    // already; this open decides whether the destination can be used.
    root.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        error = SystemError("cannot open the destination " + folder);
    return static_cast<bool>(root);
}

// Walks the first `count` elements down from the root and returns the last folder opened; a count
// of 0 gives the root itself. With `walked` set and `create` false, a missing element ends the
// walk without a fault: for a/b/c with only a there, it returns a and sets `walked` to 1. Other
// failures return an empty descriptor with the reason in `why`.
Platform::UniqueDescriptor DestinationTree::folderAt(const std::vector<std::string>& elements, std::size_t count,
                                                     bool create, std::string& why, std::size_t* walked) const
{
    Platform::UniqueDescriptor folder(::dup(root.get()));
    if (!folder)
    {
        why = SystemError("cannot open the destination");
        return folder;
    }
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::string& element = elements[i];
        Platform::UniqueDescriptor next(::openat(folder.get(), element.c_str(), folderFlags));
        if (!next && errno == ENOENT && create)
        {
            // EEXIST is no failure, as another process may have made the folder since the openat.
            // The second openat decides, and still refuses a link or a file found there.
            if (::mkdirat(folder.get(), element.c_str(), 0755) != 0 && errno != EEXIST)
            {
                const int error = errno;
                why = SystemError("cannot create the folder " + element);
                errno = error;
                return Platform::UniqueDescriptor();
            }
            next.reset(::openat(folder.get(), element.c_str(), folderFlags));
        }
        if (!next && errno == ENOENT && walked != nullptr)
        {
            *walked = i;
            return folder;
        }
        if (!next)
        {
            const int error = errno;
            // The link test comes before the one for ENOTDIR, because an open with O_DIRECTORY and
            // O_NOFOLLOW can report a link as ENOTDIR too.
            struct stat info{};
            if (error == ENOENT)
                why = "its folder " + element + " does not exist";
            else if (::fstatat(folder.get(), element.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
                why = "its folder " + element + " is a link";
            else if (error == ENOTDIR)
                why = "its folder " + element + " is not a folder";
            else
                why = "cannot open its folder " + element + ": " + std::strerror(error);
            // fstatat may have changed errno, which makeFolder, writeFile and makeLink hand to
            // WriteFault to recognise a full disk.
            errno = error;
            return Platform::UniqueDescriptor();
        }
        folder = std::move(next);
    }
    if (walked != nullptr)
        *walked = count;
    return folder;
}

// Tells, without creating anything, whether the entry could be put in its place. `entry.elements`
// must not be empty: its last element is the name, the others are the parents.
bool DestinationTree::checkPlace(const ArchiveEntry& entry, ArchiveFault& fault) const
{
    std::string why;
    const std::size_t parents = entry.elements.size() - 1;
    std::size_t walked = 0;
    const Platform::UniqueDescriptor parent = folderAt(entry.elements, parents, false, why, &walked);
    if (!parent)
    {
        fault = ArchiveFault{entry.name, why};
        fault.byDestination = true;
        return false;
    }
    // Where nothing is yet, everything below the last folder that exists is created in it.
    struct stat info{};
    // For a/b/c with only a there, parents is 2 and walked is 1, so write access is asked of a,
    // where b would be made.
    if (walked < parents || ::fstatat(parent.get(), entry.elements.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return writable(parent.get(), entry, walked, fault);
    const bool folder = S_ISDIR(info.st_mode);
    // A folder entry needs a folder here, and other entries need anything but one: the final
    // rename can replace a file or a link, not a folder.
    if (entry.kind == ArchiveEntry::Kind::Folder ? !folder : folder)
    {
        fault = ArchiveFault{entry.name, entry.kind == ArchiveEntry::Kind::Folder
                                             ? "its place holds a link or a file"
                                             : "its place holds a folder"};
        fault.byDestination = true;
        return false;
    }
    if (entry.kind != ArchiveEntry::Kind::Folder)
        return writable(parent.get(), entry, walked, fault);
    // A folder that is there already keeps its place; its bits change at the end, which only its owner can do.
    if ((info.st_mode & 07777) != entry.permissions && info.st_uid != ::geteuid() && ::geteuid() != 0)
    {
        fault = ArchiveFault{entry.name, "its folder is there already and belongs to another user"};
        fault.byDestination = true;
        return false;
    }
    return true;
}

bool DestinationTree::writable(int folder, const ArchiveEntry& entry, std::size_t walked, ArchiveFault& fault)
{
    // Creating or replacing a name takes write and search permission on the folder, not on the
    // file replaced. AT_EACCESS asks for the effective user, under which the later calls run,
    // instead of the real one.
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0)
        return true;
    std::string path = "the destination";
    for (std::size_t i = 0; i < walked; ++i)
        path += "/" + entry.elements[i];
    fault = ArchiveFault{entry.name, SystemError("cannot write in " + path)};
    fault.byDestination = true;
    return false;
}

// The folder and its missing parents are made with 0755, not with the entry's own bits: those wait
// for applyFolderPermissions, as a folder set to 0555 now would refuse the files still to come.
bool DestinationTree::makeFolder(const ArchiveEntry& entry, ArchiveFault& fault) const
{
    std::string why;
    if (!folderAt(entry.elements, entry.elements.size(), true, why))
    {
        fault = WriteFault(entry.name, why, errno);
        return false;
    }
    return true;
}

// Copies the content to a fresh name beside the final one and renames it only once the size, the
// checksum and the permissions are right. A failure before that removes the fresh file and leaves
// whatever held the place untouched.
bool DestinationTree::writeFile(const ArchiveEntry& entry, std::istream& content, const std::function<bool()>& intact,
                                ArchiveFault& fault, const std::function<void(std::size_t)>& wrote) const
{
    std::string why;
    const Platform::UniqueDescriptor parent = folderAt(entry.elements, entry.elements.size() - 1, true, why);
    if (!parent)
    {
        fault = WriteFault(entry.name, why, errno);
        return false;
    }
    const std::string& name = entry.elements.back();
    const std::string fresh = FreshName(name);
    Platform::UniqueDescriptor file(
        ::openat(parent.get(), fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file)
    {
        fault = WriteFault(entry.name, SystemError("cannot create it"), errno);
        return false;
    }
    // `error`: the system's, when it refused a write.
    auto fail = [&](const std::string& reason, int error = 0) {
        ::unlinkat(parent.get(), fresh.c_str(), 0); // never leave a half-written file behind
        fault = WriteFault(entry.name, reason, error);
        return false;
    };
    std::uint64_t written = 0;
    char buffer[65536];
    while (content)
    {
        content.read(buffer, sizeof buffer);
        const auto got = static_cast<std::size_t>(content.gcount());
        if (got == 0)
            break;
        // `written` never exceeds entry.size, so the subtraction cannot wrap. With a size of 100
        // and 60 written, a chunk of 50 is more than the 40 left and is refused before any of it
        // is written.
        if (got > entry.size - written)
            return fail("it unpacks to more than its announced " + std::to_string(entry.size) + " bytes");
        if (!Platform::writeAll(file.get(), buffer, got))
        {
            // Saved before the message is built and unlinkat runs, either of which could change
            // errno.
            const int error = errno;
            return fail(SystemError("cannot write it"), error);
        }
        written += got;
        if (wrote)
            wrote(got);
    }
    // A short last read sets the eof and fail bits in the normal course too, so only the bad bit
    // is taken for damage.
    if (content.bad())
        return fail("its data is damaged");
    if (written != entry.size)
        return fail("it unpacks to fewer bytes than announced");
    if (!intact())
        return fail("its data does not match its checksum");
    if (::fchmod(file.get(), entry.permissions) != 0)
        return fail(SystemError("cannot set its permissions"));
    if (::renameat(parent.get(), fresh.c_str(), parent.get(), name.c_str()) != 0)
        return fail(SystemError("cannot put it in place"));
    return true;
}

// Accepts a file that was unpacked before: it must still be a regular file of the announced size,
// and it gets the entry's bits again. O_NONBLOCK keeps the open from waiting should a FIFO have
// taken the name.
bool DestinationTree::keepFile(const ArchiveEntry& entry, ArchiveFault& fault) const
{
    std::string why;
    const Platform::UniqueDescriptor parent = folderAt(entry.elements, entry.elements.size() - 1, false, why);
    const Platform::UniqueDescriptor file(
        parent ? ::openat(parent.get(), entry.elements.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
               : -1);
    struct stat info{};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != entry.size)
    {
        fault = ArchiveFault{entry.name, "its unpacked file is gone or changed", false};
        return false;
    }
    if (::fchmod(file.get(), entry.permissions) != 0)
    {
        fault = ArchiveFault{entry.name, SystemError("cannot set its permissions"), false};
        return false;
    }
    return true;
}

bool DestinationTree::makeLink(const ArchiveEntry& entry, ArchiveFault& fault) const
{
    std::string why;
    const Platform::UniqueDescriptor parent = folderAt(entry.elements, entry.elements.size() - 1, true, why);
    if (!parent)
    {
        fault = WriteFault(entry.name, why, errno);
        return false;
    }
    // The target followed through the links that lie in the destination now, from the link's real folder:
    // the destination may have changed since the archive was checked against it.
    const LinkLookup existingLinks = [this](const std::vector<std::string>& path) { return linkAt(path); };
    // A relative target starts from the folder that holds the link, so the link's own name is left
    // off: a/b/link gives a, b.
    const std::vector<std::string> folder(entry.elements.begin(), entry.elements.end() - 1);
    if (!LinkStaysInside(folder, entry.linkTarget, existingLinks))
    {
        fault = ArchiveFault{entry.name, "its link to " + entry.linkTarget + " points out of the destination"};
        return false;
    }
    const std::string& name = entry.elements.back();
    const std::string fresh = FreshName(name);
    if (::symlinkat(entry.linkTarget.c_str(), parent.get(), fresh.c_str()) != 0)
    {
        fault = WriteFault(entry.name, SystemError("cannot create the link"), errno);
        return false;
    }
    // The link made is the link checked, or none.
    if (linkAt(parent.get(), fresh) != entry.linkTarget)
    {
        ::unlinkat(parent.get(), fresh.c_str(), 0);
        fault = ArchiveFault{entry.name, "the link made does not point at " + entry.linkTarget};
        return false;
    }
    if (::renameat(parent.get(), fresh.c_str(), parent.get(), name.c_str()) != 0)
    {
        // The message is built first because unlinkat could change the errno it reports.
        fault = ArchiveFault{entry.name, SystemError("cannot put the link in place")};
        ::unlinkat(parent.get(), fresh.c_str(), 0);
        return false;
    }
    return true;
}

// `path` must have at least one element. A parent that is missing or is itself a link gives no
// link, the same answer as for a plain file.
std::optional<std::string> DestinationTree::linkAt(const std::vector<std::string>& path) const
{
    std::string ignored;
    const Platform::UniqueDescriptor folder = folderAt(path, path.size() - 1, false, ignored);
    if (!folder)
        return std::nullopt;
    return linkAt(folder.get(), path.back());
}

std::optional<std::string> DestinationTree::linkAt(int folder, const std::string& name)
{
    // readlinkat cuts a long target without saying so and adds no zero byte. The spare byte makes
    // a cut visible: with a PATH_MAX of 4096, a count of 4096 is a whole target, while 4097 fills
    // the buffer and may be a cut one.
    char target[PATH_MAX + 1];
    const ssize_t n = ::readlinkat(folder, name.c_str(), target, sizeof target);
    if (n < 0 || static_cast<std::size_t>(n) == sizeof target)
        return std::nullopt; // no link, or one longer than any target made here
    return std::string(target, static_cast<std::size_t>(n));
}

// Belongs after the folder's contents are in place, since the entry's bits may take away the write
// permission needed to add them.
bool DestinationTree::applyFolderPermissions(const ArchiveEntry& entry, ArchiveFault& fault) const
{
    std::string why;
    const Platform::UniqueDescriptor folder = folderAt(entry.elements, entry.elements.size(), false, why);
    struct stat info{};
    if (folder && ::fstat(folder.get(), &info) == 0 && (info.st_mode & 07777) == entry.permissions)
        return true; // as it should be already (set again, it could only fail for a folder of another user)
    if (!folder || ::fchmod(folder.get(), entry.permissions) != 0)
    {
        fault = ArchiveFault{entry.name, folder ? SystemError("cannot set its permissions") : why};
        return false;
    }
    return true;
}

bool DestinationTree::moveInto(const DestinationTree& target, const ArchiveEntry& entry, ArchiveFault& fault) const
{
    return move(target, entry, true, fault);
}

bool DestinationTree::moveAside(const DestinationTree& target, const ArchiveEntry& entry, ArchiveFault& fault) const
{
    // Without the check a link moves whatever it points at, even when its target leads out of the
    // tree.
    return move(target, entry, false, fault);
}

// Moves a folder with all it holds in one rename. RENAME_NOREPLACE makes that fail when the target
// has the name already, where a plain rename would replace an empty folder. After a false the
// folder is still in this tree, but parents made in the target stay there.
bool DestinationTree::moveFolderInto(const DestinationTree& target, const ArchiveEntry& entry) const
{
    std::string why;
    const std::size_t parents = entry.elements.size() - 1;
    const std::string& name = entry.elements.back();
    const Platform::UniqueDescriptor from = folderAt(entry.elements, parents, false, why);
    struct stat info{};
    if (!from || ::fstatat(from.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
        return false;
    const Platform::UniqueDescriptor to = target.folderAt(entry.elements, parents, true, why);
    return to && ::renameat2(from.get(), name.c_str(), to.get(), name.c_str(), RENAME_NOREPLACE) == 0;
}

// True for a file, for a link even if it points nowhere, and for anything else but a folder at the
// entry's place.
bool DestinationTree::holds(const ArchiveEntry& entry) const
{
    std::string why;
    const Platform::UniqueDescriptor parent = folderAt(entry.elements, entry.elements.size() - 1, false, why);
    struct stat info{};
    return parent && ::fstatat(parent.get(), entry.elements.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           !S_ISDIR(info.st_mode);
}

// Can be repeated: a name that is gone, or a parent that cannot be opened, counts as removed. With
// flags of 0, unlinkat refuses a folder.
bool DestinationTree::remove(const ArchiveEntry& entry) const
{
    std::string why;
    const Platform::UniqueDescriptor parent = folderAt(entry.elements, entry.elements.size() - 1, false, why);
    return !parent || ::unlinkat(parent.get(), entry.elements.back().c_str(), 0) == 0 || errno == ENOENT;
}

// Moves one file or link to the same path below `target`, replacing a file or link there in one
// step. An entry no longer found in this tree counts as done, so an interrupted series of moves
// can be run again from its start.
bool DestinationTree::move(const DestinationTree& target, const ArchiveEntry& entry, bool checkLink,
                           ArchiveFault& fault) const
{
    std::string why;
    const std::size_t parents = entry.elements.size() - 1;
    const std::string& name = entry.elements.back();
    const Platform::UniqueDescriptor from = folderAt(entry.elements, parents, false, why);
    struct stat info{};
    if (!from || ::fstatat(from.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return true; // moved by an earlier commit that was cut short
    if (S_ISDIR(info.st_mode))
    {
        fault = ArchiveFault{entry.name, "a folder is where a file belongs", false};
        return false;
    }
    // A link is checked again against the links that the target holds now, as when it is made in place.
    const std::optional<std::string> link = S_ISLNK(info.st_mode) ? linkAt(from.get(), name) : std::nullopt;
    const LinkLookup targetLinks = [&target](const std::vector<std::string>& path) { return target.linkAt(path); };
    const std::vector<std::string> folder(entry.elements.begin(), entry.elements.end() - 1);
    // A link whose target could not be read is refused as well. The test comes before the target's
    // parents are made, so a refused link leaves no new folders there.
    if (checkLink && S_ISLNK(info.st_mode) && (!link || !LinkStaysInside(folder, *link, targetLinks)))
    {
        fault = ArchiveFault{entry.name, "its link points out of the destination", false};
        return false;
    }
    const Platform::UniqueDescriptor to = target.folderAt(entry.elements, parents, true, why);
    if (!to)
    {
        fault = ArchiveFault{entry.name, why, false};
        return false;
    }
    if (::renameat(from.get(), name.c_str(), to.get(), name.c_str()) != 0)
    {
        fault = ArchiveFault{entry.name, SystemError("cannot put it in place"), false};
        return false;
    }
    return true;
}

} // namespace Corvane::UpdateManager
