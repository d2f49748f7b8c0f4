/*
 * Finds, opens, mounts and unmounts the folders that disk images are attached to. ChooseMountPoint
 * takes a base such as the one from MountPointBase and yields a free name, which MountImage
 * requires and UnmountImage later detaches. OpenVolumesFolder and OpenMountFolder instead return
 * descriptors of folders that passed the trust check; the second needs the descriptor of the
 * first, so that a name is looked up in the folder that was checked. The functions keep no state
 * between calls, so callers carry the mount point along.
 */
#include "updatemanager/src/install/DiskImage.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "platform/DiskImageService.h"
#include "platform/PlatformService.h"
#include "platform/TrustedFolder.h"
#include "updatemanager/src/install/QuotedPath.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace Corvane::UpdateManager {

using Platform::DiskImageService;
using Platform::PlatformService;

std::string MountPointBase()
{
    return (boost::filesystem::path(PlatformService<DiskImageService>::get().volumesRoot()) / "updatemanager")
        .string();
}

namespace {

// O_NOFOLLOW makes the open fail when the last part of the path is a link, and O_DIRECTORY when it
// is anything but a folder.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// An open folder that passed the trust check; invalid, with the reason in `error`, otherwise. `name` in the
// folder `parent` is what was opened.
Platform::UniqueDescriptor Checked(int parent, const std::string& name, const std::string& shown, std::string& error)
{
    Platform::UniqueDescriptor folder(::openat(parent, name.c_str(), folderFlags));
    if (!folder)
    {
        // Saved at once, because the fstatat call below may overwrite errno.
        const int failure = errno;
        struct stat info{};
        // The link is looked for separately because opening one with these flags can fail with
        // ELOOP or ENOTDIR depending on the platform; going by the code alone could report a link
        // as "is not a folder".
        const bool link = ::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
        error = shown + (link                 ? " is a link"
                         : failure == ENOENT  ? " does not exist"
                         : failure == ENOTDIR ? " is not a folder"
                                              : std::string(": ") + std::strerror(failure));
        return folder;
    }
    // The check works on the open descriptor, not on the name, so it judges the very folder the
    // caller receives. On refusal the descriptor is dropped and the caller gets an invalid one.
    if (!Platform::isTrustedFolder(folder.get(), shown, error))
        folder.reset();
    return folder;
}

} // namespace

Platform::UniqueDescriptor OpenVolumesFolder(std::string& error)
{
    const std::string volumes = PlatformService<DiskImageService>::get().volumesRoot();
    // The volumes folder has no open parent, so its path is used directly; AT_FDCWD would matter
    // only if that path were relative.
    return Checked(AT_FDCWD, volumes, "the volumes folder " + QuotedPath(volumes), error);
}

Platform::UniqueDescriptor OpenMountFolder(int volumes, const std::string& name, const std::string& shown,
                                           std::string& error)
{
    return Checked(volumes, name, shown, error);
}

std::string ChooseMountPoint(const std::string& base)
{
    // The plain base is tried first: if "updatemanager" and "updatemanager-1" exist, the result is
    // "updatemanager-2". The name is only chosen, nothing is created.
    std::string candidate = base;
    for (unsigned n = 1; boost::filesystem::exists(candidate); ++n)
        candidate = base + "-" + std::to_string(n);
    return candidate;
}

bool MountImage(const std::string& image, const std::string& mountPoint)
{
    logLine(LogCategory::Install, LogLevel::Info, "Mounting installer.");
    // The exists and is_regular_file calls used here throw on errors such as a denied access; the
    // handler turns those into a plain false.
    try
    {
        if (!boost::filesystem::is_regular_file(image))
        {
            logLine(LogCategory::Install, LogLevel::Error, QuotedPath(image),
                    " is not a valid file and cannot be mounted");
            return false;
        }
        if (boost::filesystem::exists(mountPoint))
        {
            logLine(LogCategory::Install, LogLevel::Error, "The target directory ", QuotedPath(mountPoint),
                    " already exists ");
            return false;
        }
        auto& images = PlatformService<DiskImageService>::get();
        logLine(LogCategory::Install, LogLevel::Debug, images.attachToolPath(), " attach ", image, " -mountpoint ",
                mountPoint);
        const int status = images.attach(image, mountPoint);
        logLine(LogCategory::Install, LogLevel::Debug, "Returned ", status);
        // A status of 0 is not enough on its own: the mount point did not exist before the attach,
        // so its presence now confirms the mount.
        if (status == 0 && boost::filesystem::exists(mountPoint))
        {
            logLine(LogCategory::Install, LogLevel::Debug, QuotedPath(mountPoint),
                    " has been succesfully mounted.");
            return true;
        }
        logLine(LogCategory::Install, LogLevel::Error, "Failed to mount ", QuotedPath(mountPoint), " (returned ", status,
                ")");
        return false;
    }
    catch (const boost::filesystem::filesystem_error& e)
    {
        logLine(LogCategory::Install, LogLevel::Error, "Failed to mount volume for installer: ", e.what());
        return false;
    }
}

void UnmountImage(const std::string& mountPoint)
{
    try
    {
        if (!boost::filesystem::exists(mountPoint))
        {
            logLine(LogCategory::Install, LogLevel::Error, "Cannot unmount ", QuotedPath(mountPoint),
                    " because the directory does not exist");
            return;
        }
        // The unmount tool is run by its full path with the mount point as one argument: no shell.
        const int status = PlatformService<DiskImageService>::get().detach(mountPoint);
        // Success needs both a status of 0 and a mount point that is gone. A folder left behind is
        // logged as a failure even when the tool returned 0.
        if (status == 0 && !boost::filesystem::exists(mountPoint))
            logLine(LogCategory::Install, LogLevel::Debug, QuotedPath(mountPoint), " unmounted succesfully");
        else
            logLine(LogCategory::Install, LogLevel::Error, "Could not unmount ", QuotedPath(mountPoint), " (returned ",
                    status, ")");
    }
    catch (const boost::filesystem::filesystem_error& e)
    {
        logLine(LogCategory::Install, LogLevel::Error, "Failed to unmount ", QuotedPath(mountPoint), ": ", e.what());
    }
}

} // namespace Corvane::UpdateManager
