/*
 * Keeps a running MD5 in an OpenSSL context that can be fed from memory or from a file and read as
 * hex text at any point. Both ways of feeding go through update(), which keeps `fed` in step with
 * the bytes digested since the last restart().
 */
#include "updatemanager/src/model/Md5Digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace Corvane::UpdateManager {
namespace {

// Files are read in blocks of this size through a larger buffer, so that a block costs no system call.
constexpr std::size_t blockSize = 8192;
constexpr std::size_t readBufferSize = 1 << 20;

} // namespace

void Md5Digest::ContextFree::operator()(evp_md_ctx_st* held) const
{
    EVP_MD_CTX_free(held);
}

Md5Digest::Md5Digest() : context(EVP_MD_CTX_new())
{
    // OpenSSL's MD5 is the fast one of this machine's libraries.
    if (!context)
        throw std::bad_alloc();
    restart();
}

Md5Digest::~Md5Digest() = default;

void Md5Digest::restart()
{
    // Starting again on the same context drops what was fed before, so one object serves for many
    // digests.
    if (EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1)
        throw std::runtime_error("cannot start an MD5 digest");
    fed = 0;
}

void Md5Digest::update(const char* bytes, std::size_t size)
{
    if (size == 0)
        return;
    EVP_DigestUpdate(context.get(), bytes, size);
    fed += static_cast<std::int64_t>(size);
}

bool Md5Digest::updateFromFile(const std::string& path, std::int64_t length)
{
    std::vector<char> readBuffer(readBufferSize);
    std::ifstream in;
    // The buffer is declared before the stream, so it outlives it, and is set before the file is
    // opened, as a stream may ignore one given later.
    in.rdbuf()->pubsetbuf(readBuffer.data(), static_cast<std::streamsize>(readBuffer.size()));
    in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open())
        return false;
    std::int64_t left = length;
    char block[blockSize];
    while (in && left != 0)
    {
        // A negative length means up to the end of the file, in full blocks. A length of 10000 is
        // read as 8192 and then 1808 bytes.
        const std::size_t wanted = left < 0 ? blockSize : static_cast<std::size_t>(std::min<std::int64_t>(left, blockSize));
        in.read(block, static_cast<std::streamsize>(wanted));
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        update(block, static_cast<std::size_t>(got));
        if (left > 0)
            left -= got;
    }
    // False when the file ended before `length` bytes; those that were read stay in the digest and
    // in `fed`.
    return left <= 0;
}

std::string Md5Digest::hex() const
{
    // A copy is finished, so that feeding can go on.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context.get()) != 1 || EVP_DigestFinal_ex(copy.get(), digest, &length) != 1)
        throw std::runtime_error("cannot finish an MD5 digest");
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i)
    {
        // High half first: the byte 0x3A becomes "3a".
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 0x0F];
    }
    return text;
}

} // namespace Corvane::UpdateManager
