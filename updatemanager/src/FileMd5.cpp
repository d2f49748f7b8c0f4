/*
 * Computes the MD5 of a file as hexadecimal text, reading it in blocks so that its size does not
 * matter; a path that does not exist gives an empty string.
 */
#include "FileMd5.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <boost/filesystem.hpp>

#include <fstream>

namespace Corvane::UpdateManager {

std::string FileMd5(const std::string& path)
{
    boost::system::error_code error;
    if (!boost::filesystem::exists(boost::filesystem::path(path), error) || error)
        return std::string();
    Poco::MD5Engine md5;
    std::ifstream in(path, std::ios::in | std::ios::binary);
    char block[8192];
    while (in)
    {
        in.read(block, sizeof block);
        // The last, short read fails the stream but still delivers bytes: 10000 bytes come as
        // 8192, then 1808.
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        md5.update(block, static_cast<std::size_t>(got));
    }
    return Poco::DigestEngine::digestToHex(md5.digest());
}

} // namespace Corvane::UpdateManager
