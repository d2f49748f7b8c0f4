/*
 * Feeds bytes into one OpenSSL context and reads the digest from a copy of it. File content goes
 * through update like bytes from memory, so the count grows in that one place; hex only formats
 * what bytes returns. The constructor starts the context through restart, which also sets the
 * count back, so the two stay in step.
 */
#include "updatemanager/src/model/EvpDigest.h"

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

void EvpDigest::ContextFree::operator()(evp_md_ctx_st* held) const
{
    EVP_MD_CTX_free(held);
}

EvpDigest::EvpDigest(Algorithm chosen) : algorithm(chosen), context(EVP_MD_CTX_new())
{
    // OpenSSL's digests are the fast ones of this machine's libraries.
    if (!context)
        throw std::bad_alloc();
    restart();
}

EvpDigest::~EvpDigest() = default;

void EvpDigest::restart()
{
    const EVP_MD* method = algorithm == Algorithm::Md5 ? EVP_md5() : EVP_sha256();
    if (EVP_DigestInit_ex(context.get(), method, nullptr) != 1)
        throw std::runtime_error("cannot start a digest");
    fed = 0;
}

void EvpDigest::update(const char* bytes, std::size_t size)
{
    if (size == 0)
        return;
    EVP_DigestUpdate(context.get(), bytes, size);
    fed += static_cast<std::int64_t>(size);
}

bool EvpDigest::updateFromFile(const std::string& path, std::int64_t length)
{
    std::vector<char> readBuffer(readBufferSize);
    std::ifstream in;
    // The buffer is handed over before the open, because libstdc++ ignores it once reading has
    // begun. It is declared before the stream, so it is destroyed after it.
    in.rdbuf()->pubsetbuf(readBuffer.data(), static_cast<std::streamsize>(readBuffer.size()));
    in.open(path, std::ios::in | std::ios::binary);
    if (!in.is_open())
        return false;
    std::int64_t left = length;
    char block[blockSize];
    while (in && left != 0)
    {
        // A length of 10000 is read as 8192 and then 1808 bytes. A negative one asks for full
        // blocks until the file ends.
        const std::size_t wanted = left < 0 ? blockSize : static_cast<std::size_t>(std::min<std::int64_t>(left, blockSize));
        in.read(block, static_cast<std::streamsize>(wanted));
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        update(block, static_cast<std::size_t>(got));
        if (left > 0)
            left -= got;
    }
    // A negative `left` is never counted down, so a read of the whole file ends as true. Asking
    // 10000 bytes of a 9000-byte file leaves 1000 and gives false.
    return left <= 0;
}

std::string EvpDigest::bytes() const
{
    // A copy is finished, so that feeding can go on.
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context.get()) != 1 || EVP_DigestFinal_ex(copy.get(), digest, &length) != 1)
        throw std::runtime_error("cannot finish a digest");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string EvpDigest::hex() const
{
    static const char digits[] = "0123456789abcdef";
    const std::string digest = bytes();
    std::string text;
    text.reserve(2 * digest.size());
    for (const char byte : digest)
    {
        // Plain char may be signed: without the cast, 0xA5 could shift to a negative index. As
        // unsigned it gives 'a', then '5'.
        const auto value = static_cast<unsigned char>(byte);
        text += digits[value >> 4];
        text += digits[value & 0x0F];
    }
    return text;
}

} // namespace Corvane::UpdateManager
