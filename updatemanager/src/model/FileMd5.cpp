#include "updatemanager/src/model/FileMd5.h"

#include <boost/filesystem.hpp>

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

namespace Corvane::UpdateManager {

namespace {

constexpr std::size_t blockSize = 8192;
// The file is read through a larger buffer so that each 8192-byte block costs no system call.
constexpr std::size_t readBufferSize = 1 << 20;

} // namespace

std::string FileMd5(const std::string& path)
{
    boost::system::error_code error;
    if (!boost::filesystem::exists(boost::filesystem::path(path), error) || error)
        return std::string();

    // OpenSSL's MD5 is the fast one of this machine's libraries.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        return std::string();

    std::vector<char> readBuffer(readBufferSize);
    std::ifstream in;
    in.rdbuf()->pubsetbuf(readBuffer.data(), static_cast<std::streamsize>(readBuffer.size()));
    in.open(path, std::ios::in | std::ios::binary);
    char block[blockSize];
    while (in)
    {
        in.read(block, sizeof block);
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        EVP_DigestUpdate(context.get(), block, static_cast<std::size_t>(got));
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i)
    {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0F];
    }
    return text;
}

} // namespace Corvane::UpdateManager
