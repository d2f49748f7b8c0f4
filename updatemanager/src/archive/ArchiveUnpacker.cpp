#include "updatemanager/src/archive/ArchiveUnpacker.h"

#include "updatemanager/src/archive/CheckedArchive.h"
#include "updatemanager/src/archive/DestinationTree.h"

#include <Poco/Exception.h>

#include <exception>

namespace Corvane::UpdateManager {
namespace {

bool Write(const CheckedArchive& archive, const DestinationTree& tree, ArchiveFault& fault)
{
    const auto& entries = archive.entries();
    using Kind = ArchiveEntry::Kind;
    // Folders and files first, in the order of their names (a folder before what it holds); links last, so
    // that no entry of the archive is ever written below one of its links.
    for (const ArchiveEntry& entry : entries)
    {
        if (entry.kind == Kind::Folder && !tree.makeFolder(entry, fault))
            return false;
        if (entry.kind != Kind::File)
            continue;
        const auto content = archive.content(entry);
        if (!tree.writeFile(entry, *content, [&content] { return content->crcValid(); }, fault))
            return false;
    }
    for (const ArchiveEntry& entry : entries)
    {
        if (entry.kind == Kind::Link && !tree.makeLink(entry, fault))
            return false;
    }
    // The folders' own bits last, the deepest first, so that a folder closed to writing is filled before.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    {
        if (it->kind == Kind::Folder && !tree.applyFolderPermissions(*it, fault))
            return false;
    }
    return true;
}

bool Unpack(std::istream& in, const std::string& destination, const ArchiveLimits& limits, ArchiveFault& fault)
{
    CheckedArchive archive(in);
    if (!archive.check(limits, fault))
        return false;
    DestinationTree tree;
    if (!tree.open(destination, fault.reason))
        return false;
    const auto& entries = archive.entries();
    for (const ArchiveEntry& entry : entries)
    {
        if (!tree.checkPlace(entry, fault))
            return false;
    }

    fault.refused = false; // from here on, also when the ZIP reader throws
    if (Write(archive, tree, fault))
        return true;
    fault.refused = false;
    return false;
}

} // namespace

bool UnpackArchive(std::istream& in, const std::string& destination, const ArchiveLimits& limits,
                   ArchiveFault& fault)
{
    fault = ArchiveFault{};
    try
    {
        return Unpack(in, destination, limits, fault);
    }
    catch (const Poco::Exception& e)
    {
        fault.entry.clear();
        fault.reason = "damaged archive: " + e.displayText();
    }
    catch (const std::exception& e)
    {
        fault.entry.clear();
        fault.reason = std::string("damaged archive: ") + e.what();
    }
    return false;
}

} // namespace Corvane::UpdateManager
