#include "updatemanager/src/archive/TopLevelSwap.h"

#include "platform/EntryExchange.h"
#include "platform/UniqueDescriptor.h"
#include "updatemanager/src/archive/CarryOver.h"
#include "updatemanager/src/archive/LinkResolution.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace Corvane::UpdateManager {
namespace {

using Step = TopLevelSwap::Step;
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

ArchiveFault Failure(const std::string& entry, const std::string& what)
{
    return ArchiveFault{entry, what + ": " + std::strerror(errno), false};
}

// Whether the entry `name` of the open folder `folder` is the staged entry of `step`.
bool Holds(int folder, const Step& step)
{
    struct stat info{};
    return ::fstatat(folder, step.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           static_cast<std::uint64_t>(info.st_dev) == step.device &&
           static_cast<std::uint64_t>(info.st_ino) == step.inode;
}

// Gives the folder of `step`, in place in `destination`, its own bits.
bool ApplyBits(int destination, const Step& step, ArchiveFault& fault)
{
    if (step.bits < 0)
        return true;
    const Platform::UniqueDescriptor folder(::openat(destination, step.name.c_str(), folderFlags));
    struct stat info{};
    if (folder && ::fstat(folder.get(), &info) == 0 && (info.st_mode & 07777) == static_cast<mode_t>(step.bits))
        return true;
    if (!folder || ::fchmod(folder.get(), static_cast<mode_t>(step.bits)) != 0)
    {
        fault = Failure(step.name, "cannot set its permissions");
        return false;
    }
    return true;
}

// Takes `step` from `staged` into `destination`: an exchange, or a move where nothing is.
bool Move(int staged, int destination, const Step& step, Step::Kind kind, ArchiveFault& fault)
{
    const char* name = step.name.c_str();
    if (kind == Step::Kind::Add ? ::renameat2(staged, name, destination, name, RENAME_NOREPLACE) != 0
                                : Platform::exchangeEntries(staged, step.name, destination, step.name) !=
                                      Platform::ExchangeResult::Exchanged)
    {
        fault = Failure(step.name, "cannot put it in place");
        return false;
    }
    return true;
}

// Takes `step` back: what it put in place goes back into the staged tree, what it replaced back into place.
void TakeBack(int staged, int destination, const Step& step)
{
    const char* name = step.name.c_str();
    if (step.kind == Step::Kind::Add)
        ::renameat2(destination, name, staged, name, RENAME_NOREPLACE);
    else
        Platform::exchangeEntries(staged, step.name, destination, step.name);
}

} // namespace

bool TopLevelSwap::planStep(const std::string& name, const std::vector<ArchiveEntry>& entries, ArchiveFault& fault)
{
    struct stat mine{};
    if (::fstatat(staged.descriptor(), name.c_str(), &mine, AT_SYMLINK_NOFOLLOW) != 0)
    {
        fault = Failure(name, "it was not unpacked");
        return false;
    }
    Step step{Step::Kind::Add, name, static_cast<std::uint64_t>(mine.st_dev), static_cast<std::uint64_t>(mine.st_ino)};
    struct stat old{};
    if (::fstatat(destination.descriptor(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0)
        step.kind = Step::Kind::Exchange;
    else if (errno != ENOENT)
    {
        fault = Failure(name, "cannot look at its place");
        return false;
    }
    if (step.kind == Step::Kind::Exchange && S_ISDIR(mine.st_mode) != S_ISDIR(old.st_mode))
    {
        const char* held = S_ISDIR(old.st_mode) ? "its place holds a folder" : "its place holds a link or a file";
        fault = ArchiveFault{name, held, false, true};
        return false;
    }
    if (S_ISDIR(mine.st_mode))
    {
        // The release's bits, else the old folder's (a folder the release only holds entries in).
        const auto own = std::find_if(entries.begin(), entries.end(), [&name](const ArchiveEntry& entry) {
            return entry.kind == ArchiveEntry::Kind::Folder && entry.elements.size() == 1 && entry.elements[0] == name;
        });
        step.bits = own != entries.end()               ? static_cast<int>(own->permissions)
                    : step.kind == Step::Kind::Exchange ? static_cast<int>(old.st_mode & 07777)
                                                        : -1;
    }
    planned.push_back(step);
    return true;
}

bool TopLevelSwap::linksStayInside(const std::vector<ArchiveEntry>& entries, ArchiveFault& fault) const
{
    std::set<std::string> replaced;
    for (const Step& step : planned)
        replaced.insert(step.name);
    // The links as the destination will hold them: those of the release below its own entries, the
    // destination's own elsewhere.
    const LinkLookup after = [&](const std::vector<std::string>& path) {
        return replaced.count(path.front()) != 0 ? staged.linkAt(path) : destination.linkAt(path);
    };
    for (const ArchiveEntry& entry : entries)
    {
        const std::vector<std::string> folder(entry.elements.begin(), entry.elements.end() - 1);
        if (entry.kind == ArchiveEntry::Kind::Link && !LinkStaysInside(folder, entry.linkTarget, after))
        {
            fault = ArchiveFault{entry.name, "its link to " + entry.linkTarget + " points out of the destination",
                                 false, true};
            return false;
        }
    }
    return true;
}

bool TopLevelSwap::carryOver(const Step& step, const std::string& where, ArchiveFault& fault) const
{
    const Platform::UniqueDescriptor old(::openat(destination.descriptor(), step.name.c_str(), folderFlags));
    const Platform::UniqueDescriptor mine(::openat(staged.descriptor(), step.name.c_str(), folderFlags));
    struct stat info{};
    if (!old || !mine || ::fstat(old.get(), &info) != 0)
    {
        fault = Failure(step.name, "cannot open its folder");
        return false;
    }
    std::string at;
    std::string why;
    if (!CarryOver(old.get(), mine.get(), step.name, at, why))
    {
        fault = ArchiveFault{at, "cannot keep what " + where + "/" + at + " holds beyond the release: " + why, false};
        return false;
    }
    // A folder moves to another parent only when it can be written (its entry ".." changes): the old one is
    // opened for its owner, it goes once replaced.
    if ((info.st_mode & S_IWUSR) == 0 && info.st_uid == ::geteuid())
        ::fchmod(old.get(), (info.st_mode & 07777) | S_IWUSR);
    return true;
}

bool TopLevelSwap::prepare(const std::vector<ArchiveEntry>& entries, const std::string& where, ArchiveFault& fault)
{
    planned.clear();
    std::set<std::string> seen;
    for (const ArchiveEntry& entry : entries)
    {
        const std::string& name = entry.elements.front();
        if (seen.insert(name).second && !planStep(name, entries, fault))
            return false;
    }
    if (!linksStayInside(entries, fault))
        return false;
    for (const Step& step : planned)
    {
        // Bits tell a folder (a file or a link is replaced as it is).
        if (step.kind == Step::Kind::Exchange && step.bits >= 0 && !carryOver(step, where, fault))
            return false;
    }
    // The release's folders below the top get their bits, the deepest first; the top ones once in place.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    {
        if (it->kind == ArchiveEntry::Kind::Folder && it->elements.size() > 1 &&
            !staged.applyFolderPermissions(*it, fault))
        {
            fault.refused = false;
            return false;
        }
    }
    return true;
}

bool TopLevelSwap::take(ArchiveFault& fault) const
{
    const int from = staged.descriptor();
    const int to = destination.descriptor();
    for (std::size_t i = 0; i < planned.size(); ++i)
    {
        if (Move(from, to, planned[i], planned[i].kind, fault))
            continue;
        for (std::size_t back = i; back-- > 0;)
            TakeBack(from, to, planned[back]);
        return false;
    }
    // The bits only once everything is in place: a folder closed to writing is never moved.
    for (const Step& step : planned)
    {
        if (ApplyBits(to, step, fault))
            continue;
        for (std::size_t back = planned.size(); back-- > 0;)
            TakeBack(from, to, planned[back]);
        return false;
    }
    ::fsync(to);
    return true;
}

bool TopLevelSwap::finish(const DestinationTree& staged, const DestinationTree& destination,
                          const std::vector<Step>& steps, ArchiveFault& fault)
{
    const int from = staged.descriptor();
    const int to = destination.descriptor();
    for (const Step& step : steps)
    {
        if (Holds(to, step))
            continue;
        if (!Holds(from, step))
        {
            fault = ArchiveFault{step.name, "neither the staging folder nor the destination holds it", false};
            return false;
        }
        struct stat old{};
        const bool there = ::fstatat(to, step.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        if (!Move(from, to, step, there ? Step::Kind::Exchange : Step::Kind::Add, fault))
            return false;
    }
    for (const Step& step : steps)
    {
        if (!ApplyBits(to, step, fault))
            return false;
    }
    ::fsync(to);
    return true;
}

} // namespace Corvane::UpdateManager
