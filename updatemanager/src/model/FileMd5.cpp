/*
 * Gives a file's MD5 by feeding the whole file to an Md5Digest, after a check that turns a missing
 * path into an empty string.
 */
#include "updatemanager/src/model/FileMd5.h"

#include "updatemanager/src/model/EvpDigest.h"

#include <boost/filesystem.hpp>

namespace Corvane::UpdateManager {

std::string FileMd5(const std::string& path)
{
    boost::system::error_code error;
    if (!boost::filesystem::exists(boost::filesystem::path(path), error) || error)
        return std::string();
    Md5Digest digest;
    digest.updateFromFile(path, -1);
    return digest.hex();
}

} // namespace Corvane::UpdateManager
