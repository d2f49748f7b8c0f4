#include "updatemanager/src/install/ConfirmFile.h"

#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
#include "basictools/LogCategory.h"
#include "updatemanager/src/model/FileMd5.h"
#include "updatemanager/src/model/JsonFile.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <sstream>

namespace Corvane::UpdateManager {
namespace {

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
    boost::property_tree::write_json(path + ".confirm", confirm);
}

bool ReadConfirm(const std::string& file, const std::string& confirmFile)
{
    auto& log = CSingleton<CLog>::getInstance();
    const std::uintmax_t size = SizeOrZero(file);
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
        log.log(LogCategory::UpdateManager, LogLevel::Error,
                "Error reading confirm file " + confirmFile + "(" + e.what() + ")");
    }

    if (size != 0 && recorded >= 0 && static_cast<std::uintmax_t>(recorded) == size)
        return true;

    boost::system::error_code ec;
    boost::filesystem::remove(confirmFile, ec);
    if (ec)
        log.log(LogCategory::UpdateManager, LogLevel::Error,
                "Failed to remove " + confirmFile + "(" + ec.message() + ")");
    return false;
}

} // namespace Corvane::UpdateManager
