#include "updatemanager/src/archive/StagingFolder.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "platform/EntryExchange.h"
#include "platform/FolderNames.h"
#include "platform/WriteAll.h"
#include "updatemanager/src/archive/TopLevelSwap.h"
#include "updatemanager/src/archive/TreeRemoval.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>

namespace Corvane::UpdateManager {
namespace {

constexpr std::string_view category = LogCategory::Install;
constexpr const char* prefix = ".staging-";
constexpr const char* journalName = "commit";
// The journal of a commit entry by entry, and of one made of exchanges at the top of the destination.
constexpr const char* journalHeader = "corvane-staging 1";
constexpr const char* swapJournalHeader = "corvane-staging 2";

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// `path` with '%' and control characters as "%XX", so that it fits on one line of the journal.
std::string Escaped(const std::string& path)
{
    std::string out;
    for (const char c : path)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '%')
        {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            out += code;
        }
        else
            out += c;
    }
    return out;
}

std::optional<std::string> Unescaped(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] != '%')
        {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
            return std::nullopt;
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return out;
}

std::string Joined(const std::vector<std::string>& elements)
{
    std::string path;
    for (const std::string& element : elements)
        path += (path.empty() ? "" : "/") + element;
    return path;
}

// The journal's text for `entries` going into `destination`.
std::string JournalText(const std::string& destination, const std::vector<ArchiveEntry>& entries)
{
    std::string text = std::string(journalHeader) + "\n" + Escaped(destination) + "\n";
    for (const ArchiveEntry& entry : entries)
    {
        if (entry.kind == ArchiveEntry::Kind::Folder)
        {
            char bits[8];
            std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(entry.permissions & 0777));
            text += std::string("D ") + bits + " " + Escaped(Joined(entry.elements)) + "\n";
        }
        else
            text += "E " + Escaped(Joined(entry.elements)) + "\n";
    }
    return text;
}

// The journal's text for the steps of `swap` into `destination`.
std::string SwapJournalText(const std::string& destination, const TopLevelSwap& swap)
{
    std::string text = std::string(swapJournalHeader) + "\n" + Escaped(destination) + "\n";
    for (const TopLevelSwap::Step& step : swap.steps())
    {
        char bits[16] = "-";
        if (step.bits >= 0)
            std::snprintf(bits, sizeof bits, "%04o", static_cast<unsigned>(step.bits) & 07777);
        text += std::string(step.kind == TopLevelSwap::Step::Kind::Exchange ? "X " : "A ") + std::to_string(step.device)
                + " " + std::to_string(step.inode) + " " + bits + " " + Escaped(step.name) + "\n";
    }
    return text;
}

// Whether entries of the file system that the open folder `folder` lies on can be exchanged: tried on two
// folders made in it for the purpose.
bool ExchangeWorks(int folder)
{
    const char* one = "exchange-a";
    const char* other = "exchange-b";
    bool works = ::mkdirat(folder, one, 0700) == 0 && ::mkdirat(folder, other, 0700) == 0 &&
                 Platform::exchangeEntries(folder, one, folder, other) == Platform::ExchangeResult::Exchanged;
    ::unlinkat(folder, one, AT_REMOVEDIR);
    ::unlinkat(folder, other, AT_REMOVEDIR);
    return works;
}

// Writes the journal whole under another name, then renames it into place: it is there complete or not.
bool WriteJournal(int folder, const std::string& text, std::string& why)
{
    const std::string partial = std::string(journalName) + ".partial";
    const Platform::UniqueDescriptor file(
        ::openat(folder, partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file || !Platform::writeAll(file.get(), text.data(), text.size()) || ::fsync(file.get()) != 0 ||
        ::renameat(folder, partial.c_str(), folder, journalName) != 0)
    {
        why = SystemError("cannot write the commit journal");
        return false;
    }
    return true;
}

// Puts the entry back as the destination held it before the commit: what was put aside goes back, a file
// or link that the commit added goes. One that was not moved yet is left as it is.
void RollBack(const DestinationTree& staged, const DestinationTree& aside, const DestinationTree& destination,
              const ArchiveEntry& entry)
{
    ArchiveFault ignored;
    if (aside.holds(entry))
        aside.moveAside(destination, entry, ignored);
    else if (!staged.holds(entry))
        destination.remove(entry);
}

// Whether `entry` lies below one of the folders in `moved`.
bool Below(const ArchiveEntry& entry, const std::vector<const ArchiveEntry*>& moved)
{
    return std::any_of(moved.begin(), moved.end(), [&entry](const ArchiveEntry* folder) {
        return entry.elements.size() > folder->elements.size() &&
               std::equal(folder->elements.begin(), folder->elements.end(), entry.elements.begin());
    });
}

// In the order of the entries' names (a folder before what it holds): a folder that the destination does not
// have yet is moved in whole, with everything in it; another folder is made where missing; each file and link
// is moved in, what the destination held at its place put aside first. The folders' own bits come last, the
// deepest first. What an earlier commit that was cut short moved already is skipped. When a move fails, every
// file and link moved is put back as it was (the folders made stay, emptied).
bool CommitEntries(const DestinationTree& staged, const DestinationTree& aside, const DestinationTree& destination,
                   const std::vector<ArchiveEntry>& entries, ArchiveFault& fault)
{
    using Kind = ArchiveEntry::Kind;
    std::vector<const ArchiveEntry*> moved;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const ArchiveEntry& entry = entries[i];
        if (Below(entry, moved))
            continue;
        bool done = true;
        if (entry.kind == Kind::Folder && staged.moveFolderInto(destination, entry))
            moved.push_back(&entry);
        else if (entry.kind == Kind::Folder)
            done = destination.makeFolder(entry, fault);
        else if (staged.holds(entry))
            done = destination.moveAside(aside, entry, fault) && staged.moveInto(destination, entry, fault);
        if (done)
            continue;
        for (std::size_t back = i + 1; back-- > 0;)
        {
            if (entries[back].kind != Kind::Folder)
                RollBack(staged, aside, destination, entries[back]);
        }
        fault.refused = false;
        return false;
    }
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    {
        if (it->kind == Kind::Folder && !destination.applyFolderPermissions(*it, fault))
            return false;
    }
    fault.refused = false;
    return true;
}

} // namespace

StagingFolder::~StagingFolder()
{
    if (!folder.empty())
        RemoveTree(folder); // links inside are removed, never followed
}

bool StagingFolder::create(const std::string& parent, const std::string& label, std::string& error)
{
    std::string pattern =
        parent + "/" + prefix + label.substr(0, 64) + "-" + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) // mode 0700
    {
        error = SystemError("cannot create a staging folder in " + parent);
        return false;
    }
    folder = pattern;
    lock.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Blocking: a run that looks for stale folders may hold the lock of this new one for a moment (it
    // leaves a folder without its tree alone, see StaleStaging).
    if (!lock || ::flock(lock.get(), LOCK_EX) != 0)
    {
        error = SystemError("cannot lock the staging folder " + folder);
        return false;
    }
    return staged.open(treePath(), error);
}

bool StagingFolder::commit(const DestinationTree& destination, const std::string& destinationPath,
                           const std::vector<ArchiveEntry>& entries, ArchiveFault& fault)
{
    fault = ArchiveFault{};
    fault.refused = false;
    if (ExchangeWorks(lock.get()))
        return commitBySwap(destination, destinationPath, entries, fault);
    logLine(category, LogLevel::Info, "The file system of ", destinationPath,
            " cannot exchange entries: the release is committed entry by entry");
    if (!WriteJournal(lock.get(), JournalText(destinationPath, entries), fault.reason))
        return false;
    DestinationTree aside;
    if (!aside.open(folder + "/aside", fault.reason))
        return false;
    if (CommitEntries(staged, aside, destination, entries, fault))
        return true;
    // Rolled back: a later run must not finish this commit if this one is killed before its folder goes.
    ::unlinkat(lock.get(), journalName, 0);
    return false;
}

bool StagingFolder::commitBySwap(const DestinationTree& destination, const std::string& destinationPath,
                                 const std::vector<ArchiveEntry>& entries, ArchiveFault& fault)
{
    TopLevelSwap swap(staged, destination);
    if (!swap.prepare(entries, destinationPath, fault))
        return false;
    // What was staged reaches the disk before the journal that says it may go in place.
    if (::syncfs(lock.get()) != 0 || !WriteJournal(lock.get(), SwapJournalText(destinationPath, swap), fault.reason))
    {
        if (fault.reason.empty())
            fault.reason = SystemError("cannot write the staged release to disk");
        return false;
    }
    if (swap.take(fault))
    {
        // What was replaced goes now, not when the run ends: it takes as much room as the release.
        for (const TopLevelSwap::Step& step : swap.steps())
            RemoveTree(staged.descriptor(), step.name);
        return true;
    }
    // Taken back: a later run must not finish this commit if this one is killed before its folder goes.
    ::unlinkat(lock.get(), journalName, 0);
    return false;
}

std::string StagingParent(const std::string& preferred, const std::string& destination)
{
    // The destination may not exist yet: its nearest folder that does tells its file system.
    boost::filesystem::path existing(destination);
    struct stat there{};
    while (::stat(existing.c_str(), &there) != 0 && existing.has_parent_path() && existing != existing.parent_path())
        existing = existing.parent_path();
    struct stat here{};
    if (!preferred.empty() && ::stat(preferred.c_str(), &here) == 0 && S_ISDIR(here.st_mode) &&
        here.st_dev == there.st_dev && ::faccessat(AT_FDCWD, preferred.c_str(), W_OK | X_OK, AT_EACCESS) == 0)
        return preferred;
    return destination;
}

namespace {

// The destination and entries of a journal, or nothing when it is damaged or names a place that no checked
// archive gives (an element that is empty, "." or "..").
struct Journal
{
    std::string destination;
    std::vector<ArchiveEntry> entries;   // of a commit entry by entry
    std::vector<TopLevelSwap::Step> steps; // of a commit by exchanges
};

// A step of a commit by exchanges: "X|A <device> <inode> <octal bits or -> <name>".
std::optional<TopLevelSwap::Step> JournalStep(const std::string& line)
{
    std::istringstream fields(line);
    std::string kind;
    std::string bits;
    std::string name;
    TopLevelSwap::Step step;
    if (!(fields >> kind >> step.device >> step.inode >> bits) || (kind != "X" && kind != "A") ||
        fields.get() != ' ' || !std::getline(fields, name))
        return std::nullopt;
    step.kind = kind == "X" ? TopLevelSwap::Step::Kind::Exchange : TopLevelSwap::Step::Kind::Add;
    if (bits != "-" && (bits.size() != 4 || bits.find_first_not_of("01234567") != std::string::npos))
        return std::nullopt;
    step.bits = bits == "-" ? -1 : static_cast<int>(std::strtoul(bits.c_str(), nullptr, 8) & 0755);
    const std::optional<std::string> unescaped = Unescaped(name);
    if (!unescaped || unescaped->empty() || *unescaped == "." || *unescaped == ".." ||
        unescaped->find_first_of(std::string("/\0", 2)) != std::string::npos)
        return std::nullopt;
    step.name = *unescaped;
    return step;
}

std::optional<ArchiveEntry> JournalEntry(const std::string& line)
{
    ArchiveEntry entry;
    std::string rest;
    if (line.rfind("E ", 0) == 0)
    {
        entry.kind = ArchiveEntry::Kind::File;
        rest = line.substr(2);
    }
    else if (line.rfind("D ", 0) == 0 && line.size() > 7 && line[6] == ' ')
    {
        entry.kind = ArchiveEntry::Kind::Folder;
        entry.permissions = static_cast<mode_t>(std::strtoul(line.substr(2, 4).c_str(), nullptr, 8) & 0755);
        rest = line.substr(7);
    }
    else
        return std::nullopt;
    const std::optional<std::string> path = Unescaped(rest);
    if (!path)
        return std::nullopt;
    std::istringstream elements(*path);
    for (std::string element; std::getline(elements, element, '/');)
    {
        if (element.empty() || element == "." || element == ".." || element.find('\0') != std::string::npos)
            return std::nullopt;
        entry.elements.push_back(element);
    }
    if (entry.elements.empty())
        return std::nullopt;
    entry.name = *path;
    return entry;
}

std::optional<Journal> ReadJournal(int folder)
{
    const Platform::UniqueDescriptor file(::openat(folder, journalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info{};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
        return std::nullopt;
    std::string text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(file.get(), buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    std::istringstream lines(text);
    std::string header;
    std::string destination;
    if (!std::getline(lines, header) || (header != journalHeader && header != swapJournalHeader) ||
        !std::getline(lines, destination))
        return std::nullopt;
    const bool swap = header == swapJournalHeader;
    Journal journal;
    const std::optional<std::string> path = Unescaped(destination);
    if (!path || path->empty() || (*path)[0] != '/')
        return std::nullopt;
    journal.destination = *path;
    for (std::string line; std::getline(lines, line);)
    {
        std::optional<ArchiveEntry> entry = swap ? std::nullopt : JournalEntry(line);
        std::optional<TopLevelSwap::Step> step = swap ? JournalStep(line) : std::nullopt;
        if (!entry && !step)
            return std::nullopt;
        if (entry)
            journal.entries.push_back(std::move(*entry));
        else
            journal.steps.push_back(std::move(*step));
    }
    return journal;
}

// Finishes the commit that the journal in the open staging folder `folder` (at `path`) records.
void FinishCommit(int folder, const std::string& path)
{
    const std::optional<Journal> journal = ReadJournal(folder);
    if (!journal)
    {
        logLine(category, LogLevel::Error, "The commit journal of ", path, " is damaged: its commit is not finished");
        return;
    }
    DestinationTree staged;
    DestinationTree aside;
    DestinationTree destination;
    std::string why;
    ArchiveFault fault;
    if (!staged.open(path + "/tree", why) || !aside.open(path + "/aside", why) ||
        !destination.open(journal->destination, why))
        fault.reason = why;
    else if (journal->steps.empty() ? CommitEntries(staged, aside, destination, journal->entries, fault)
                                    : TopLevelSwap::finish(staged, destination, journal->steps, fault))
    {
        logLine(category, LogLevel::Notice, "Finished the commit into ", journal->destination,
                " that an earlier run began (",
                journal->steps.empty() ? journal->entries.size() : journal->steps.size(),
                journal->steps.empty() ? " entries)" : " entries at its top)");
        return;
    }
    logLine(category, LogLevel::Error, "Could not finish the commit into ", journal->destination, ": ",
            fault.entry.empty() ? "" : fault.entry + ": ", fault.reason);
}

// Whether the process that the staging folder's name gives (".staging-<label>-<pid>-XXXXXX") may live.
bool CreatorAlive(const std::string& name)
{
    const std::size_t end = name.size() >= 7 ? name.size() - 7 : 0;
    const std::size_t dash = name.rfind('-', end > 0 ? end - 1 : 0);
    if (end == 0 || name[end] != '-' || dash == std::string::npos || dash + 1 >= end)
        return true;
    const std::string digits = name.substr(dash + 1, end - dash - 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9)
        return true;
    return ::kill(static_cast<pid_t>(std::stol(digits)), 0) == 0 || errno != ESRCH;
}

// Whether `name` in the open folder `parent` is a staging folder of this user that no live process holds;
// then its descriptor, locked.
Platform::UniqueDescriptor StaleStaging(int parent, const std::string& name)
{
    struct stat info{};
    if (name.rfind(prefix, 0) != 0 || ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700)
        return {};
    Platform::UniqueDescriptor folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened{};
    if (!folder || ::fstat(folder.get(), &opened) != 0 || opened.st_ino != info.st_ino ||
        ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
        return {};
    // A folder without its tree may be one being created, by the process its name gives: it is left alone
    // while that process lives, for an hour at most.
    struct stat tree{};
    if (::fstatat(folder.get(), "tree", &tree, AT_SYMLINK_NOFOLLOW) != 0 && info.st_mtime > ::time(nullptr) - 3600 &&
        CreatorAlive(name))
        return {};
    return folder;
}

} // namespace

int RecoverStaging(const std::string& parent)
{
    const Platform::UniqueDescriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return 0;
    int removed = 0;
    for (const std::string& name : Platform::folderNames(folder.get()))
    {
        const Platform::UniqueDescriptor stale = StaleStaging(folder.get(), name);
        if (!stale)
            continue;
        const std::string path = parent + "/" + name;
        struct stat journal{};
        if (::fstatat(stale.get(), journalName, &journal, AT_SYMLINK_NOFOLLOW) == 0)
            FinishCommit(stale.get(), path);
        const bool whole = RemoveTree(folder.get(), name);
        logLine(category, LogLevel::Notice, "Removed the staging folder ", path, " that an earlier run left",
                whole ? std::string() : " (not all of it: " + std::string(std::strerror(errno)) + ")");
        ++removed;
    }
    return removed;
}

} // namespace Corvane::UpdateManager
