/*
 * Holds a new file beside its target until commit() renames it into place. The constructor only
 * prepares the folder and picks a temporary name; withContent and copyOf then fill that file. The
 * pending flag says who must clean up: while it is set, the destructor removes the temporary file.
 */
#include "tools/publish-release/StagedFile.h"

#include "tools/publish-release/PublishError.h"

#include <boost/filesystem.hpp>

#include <fstream>

namespace Corvane::Tools {

namespace fs = boost::filesystem;

StagedFile::StagedFile(std::string target) : targetPath(std::move(target))
{
    const fs::path path(targetPath);
    boost::system::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error)
        throw PublishError("cannot create the folder \"" + path.parent_path().string() + "\": " + error.message());
    // The temporary file shares the target's folder so that the rename stays within one directory.
    // Each "%" becomes a random hexadecimal digit: "setup.exe" may give
    // ".setup.exe.publishing-3f0a9c1e".
    temporaryPath =
        (path.parent_path() / fs::unique_path("." + path.filename().string() + ".publishing-%%%%%%%%")).string();
}

StagedFile StagedFile::withContent(const std::string& target, const std::string& content)
{
    StagedFile staged(target);
    std::ofstream out(staged.temporaryPath, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so a failure at that late point still shows in the test below.
    // The throw then destroys `staged`, which removes the partial file.
    out.close();
    if (!out)
        throw PublishError("cannot write \"" + staged.temporaryPath + "\"");
    return staged;
}

StagedFile StagedFile::copyOf(const std::string& target, const std::string& source)
{
    StagedFile staged(target);
    boost::system::error_code error;
    fs::copy_file(source, staged.temporaryPath, fs::copy_option::overwrite_if_exists, error);
    if (error)
        throw PublishError("cannot copy \"" + source + "\" to \"" + staged.temporaryPath + "\": " + error.message());
    // Served files are read by the web server's own user.
    fs::permissions(staged.temporaryPath, fs::owner_read | fs::owner_write | fs::group_read | fs::others_read, error);
    return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : targetPath(std::move(other.targetPath)), temporaryPath(std::move(other.temporaryPath)), pending(other.pending)
{
    // Ownership has moved; otherwise the destructor of `other` would delete the file that the new
    // object is to commit.
    other.pending = false;
}

StagedFile::~StagedFile()
{
    if (!pending)
        return;
    boost::system::error_code ignored;
    fs::remove(temporaryPath, ignored);
}

void StagedFile::commit()
{
    boost::system::error_code error;
    fs::rename(temporaryPath, targetPath, error);
    if (error)
        throw PublishError("cannot rename \"" + temporaryPath + "\" to \"" + targetPath + "\": " + error.message());
    // Reached only after a successful rename; a failed one leaves the flag set, and the destructor
    // removes the temporary file.
    pending = false;
}

} // namespace Corvane::Tools
