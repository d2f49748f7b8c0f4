#include "updatemanager/src/install/InstallerSnapshot.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "platform/UniqueDescriptor.h"
#include "platform/WriteAll.h"
#include "updatemanager/src/install/InstallStatus.h"
#include "updatemanager/src/install/QuotedPath.h"
#include "updatemanager/src/model/Installer.h"
#include "updatemanager/src/model/Md5Digest.h"

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace Corvane::UpdateManager {

InstallerSnapshot::InstallerSnapshot(const std::string& file)
{
    const Platform::UniqueDescriptor source(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info{};
    if (!source)
    {
        result = errno == ENOENT ? Outcome::Missing : Outcome::Refused;
        why = errno == ELOOP ? std::string("it is a link") : std::strerror(errno);
        return;
    }
    if (::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode))
    {
        why = "it is not a regular file";
        return;
    }

    boost::system::error_code ec;
    const boost::filesystem::path temporary = boost::filesystem::temp_directory_path(ec);
    std::string pattern = (ec ? std::string("/tmp") : temporary.string()) + "/updater-install-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) // created with mode 0700
    {
        why = std::string("cannot create a private folder: ") + std::strerror(errno);
        return;
    }
    folder = pattern;
    const std::string name = boost::filesystem::path(file).filename().string();
    copy = folder + "/" + name;
    const Platform::UniqueDescriptor target(
        ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    Md5Digest digest;
    if (!target)
    {
        why = std::string("cannot copy it: ") + std::strerror(errno);
        return;
    }
    std::vector<char> buffer(1 << 20);
    for (;;)
    {
        const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n > 0 && !Platform::writeAll(target.get(), buffer.data(), static_cast<std::size_t>(n))))
        {
            why = std::string("cannot copy it: ") + std::strerror(errno);
            return;
        }
        if (n == 0)
            break;
        digest.update(buffer.data(), static_cast<std::size_t>(n));
    }
    md5 = digest.hex();
    result = Outcome::Ready;
}

InstallerSnapshot::~InstallerSnapshot()
{
    if (folder.empty() || kept)
        return;
    boost::system::error_code ignored;
    boost::filesystem::remove_all(folder, ignored);
}

bool SnapshotUsable(Installer& installer, const InstallerSnapshot& snapshot, const std::string& file,
                    const std::string& checksum, const std::string& missingText)
{
    constexpr std::string_view category = LogCategory::Install;
    if (snapshot.outcome() == InstallerSnapshot::Outcome::Missing)
    {
        logLine(category, LogLevel::Error, QuotedPath(file), " does not exist");
        installer.errorText = missingText + file + "\n";
    }
    else if (snapshot.outcome() == InstallerSnapshot::Outcome::Refused)
    {
        logLine(category, LogLevel::Error, "Failed to run installer: ", QuotedPath(file), " ", snapshot.error());
        installer.errorText = "Failed to run installer " + file + " " + snapshot.error() + "\n";
    }
    else if (!checksum.empty() && checksum != snapshot.checksum())
    {
        logLine(category, LogLevel::Error, "Invalid checksum of installer ", file);
        installer.errorText = "Checksum failed " + file + "\n";
    }
    else
        return true;
    SetInstallStatus(installer, ProductStatus::InstallError);
    return false;
}

} // namespace Corvane::UpdateManager
