/*
 * Records a verified download in a small JSON file beside it and later uses that record to tell
 * whether the download is still whole. WriteConfirm stores the size that ReadConfirm compares, and
 * both measure it with SizeOrZero. A record that cannot be read or does not match is removed.
 */
#include "updatemanager/src/install/ConfirmFile.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "platform/UniqueDescriptor.h"
#include "updatemanager/src/model/FileMd5.h"
#include "updatemanager/src/model/JsonFile.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <sstream>

namespace Corvane::UpdateManager {
namespace {

// A missing or unreadable file counts as size 0, which ReadConfirm never accepts.
std::uintmax_t SizeOrZero(const std::string& path)
{
    boost::system::error_code ec;
    const std::uintmax_t size = boost::filesystem::file_size(path, ec);
    return ec ? 0 : size;
}

} // namespace

void WriteConfirm(const Installer& installer, const std::string& checksum, const std::string& extension,
                  const std::string& file)
{
    const std::string path = file.empty() ? installer.installerFile : file;
    boost::property_tree::ptree confirm;
    confirm.put("size", std::to_string(SizeOrZero(path)));
    confirm.put("checksum", checksum.empty() ? FileMd5(path) : checksum);
    confirm.put("extension", extension.empty() ? boost::filesystem::path(path).extension().string() : extension);
    std::ostringstream text;
    boost::property_tree::write_json(text, confirm);

    // Written under a fresh name (never through a link or into another's file) and renamed into place: a
    // link left at the confirm file's name is replaced, not followed.
    const std::string confirmFile = path + ".confirm";
    std::string fresh = confirmFile + ".XXXXXX";
    // mkostemp replaces the X characters inside `fresh` itself, so the string holds the real name
    // for the rename and unlink below.
    const Platform::UniqueDescriptor out(::mkostemp(fresh.data(), O_CLOEXEC));
    if (!out)
        throw boost::property_tree::json_parser_error("cannot open file", confirmFile, 0);
    const std::string bytes = text.str();
    // mkostemp creates the file for its owner only; this lets other users read it.
    bool written = ::fchmod(out.get(), 0644) == 0;
    for (std::size_t done = 0; written && done < bytes.size();)
    {
        // A write may take only part of the bytes: if 50 of 80 are written, the next call sends
        // the remaining 30. An interrupted call is repeated, and a result of 0 counts as failure
        // so the loop cannot spin forever.
        const ssize_t n = ::write(out.get(), bytes.data() + done, bytes.size() - done);
        written = n > 0 || (n < 0 && errno == EINTR);
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    if (!written || ::rename(fresh.c_str(), confirmFile.c_str()) != 0)
    {
        ::unlink(fresh.c_str());
        throw boost::property_tree::json_parser_error("write error", confirmFile, 0);
    }
}

bool ReadConfirm(const std::string& file, const std::string& confirmFile)
{
    const std::uintmax_t size = SizeOrZero(file);
    // Stays 0 when the file cannot be parsed or has no usable size, which then fails the
    // comparison.
    std::int64_t recorded = 0;
    try
    {
        // Within the size and nesting limits of the JSON file reader: a deeply nested file would
        // otherwise exhaust the stack of the recursive parser.
        boost::property_tree::ptree confirm;
        ReadJsonFile(confirmFile, confirm);
        recorded = confirm.get_optional<std::int64_t>("size").value_or(0);
    }
    catch (const boost::property_tree::json_parser_error& e)
    {
        logLine(LogCategory::UpdateManager, LogLevel::Error, "Error reading confirm file ", confirmFile, "(", e.what(),
                ")");
    }

    // The sign is tested before the cast, since a negative number would turn into a huge unsigned
    // one.
    if (size != 0 && recorded >= 0 && static_cast<std::uintmax_t>(recorded) == size)
        return true;

    boost::system::error_code ec;
    boost::filesystem::remove(confirmFile, ec);
    if (ec)
        logLine(LogCategory::UpdateManager, LogLevel::Error, "Failed to remove ", confirmFile, "(", ec.message(), ")");
    return false;
}

} // namespace Corvane::UpdateManager
