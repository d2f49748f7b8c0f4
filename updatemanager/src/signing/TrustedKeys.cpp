/*
 * Builds the list of accepted public keys from PEM text and checks signatures against it. A key
 * file is opened, examined and read through one descriptor, then its text takes the same path as
 * text passed in directly: split into PEM blocks, each block turned into a key, and the keys
 * appended together. A failure at any step leaves the list as it was and puts the reason in `why`.
 */
#include "updatemanager/src/signing/TrustedKeys.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace Corvane::UpdateManager {
namespace {

// A key file holds a few keys; anything much larger is not one.
constexpr off_t largestKeyFile = 64 * 1024;

struct PemBlock
{
    std::string name;
    std::string der;
};

// The PEM blocks of `pem`; false when a block is damaged.
bool ReadBlocks(const std::string& pem, std::vector<PemBlock>& blocks)
{
    // The BIO reads straight from `pem` without copying it, so `pem` must outlive it.
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                        &BIO_free);
    // An older error left in this thread's queue could otherwise be mistaken for the result of the
    // read below.
    ERR_clear_error();
    for (;;)
    {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (PEM_read_bio(in.get(), &name, &header, &data, &length) != 1)
        {
            // The loop always ends with a failed read. Finding no further BEGIN line is the normal
            // end, so text without any block gives true and an empty list; any other reason means
            // a damaged block.
            const bool end = ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE;
            ERR_clear_error();
            return end;
        }
        blocks.push_back({name, std::string(reinterpret_cast<char*>(data), static_cast<std::size_t>(length))});
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
}

std::string ErrnoText()
{
    return std::strerror(errno);
}

// The text of a key file that passed the checks of a trusted file; false and `why` otherwise.
bool ReadKeyFile(int descriptor, const std::string& path, std::string& text, std::string& why)
{
    struct stat status{};
    // The checks use the open descriptor, not the path, so the file examined is the file read even
    // if the path is replaced meanwhile. Mode 0644 passes and 0664 does not; 65536 bytes pass and
    // 65537 do not.
    if (fstat(descriptor, &status) != 0)
        why = "cannot examine " + path + ": " + ErrnoText();
    else if (!S_ISREG(status.st_mode))
        why = path + " is not a regular file";
    else if (status.st_uid != geteuid() && status.st_uid != 0)
        why = path + " belongs to another user";
    else if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        why = path + " may be written by other users";
    else if (status.st_size > largestKeyFile)
        why = path + " is too large for a key file";
    else
    {
        text.resize(static_cast<std::size_t>(status.st_size));
        const ssize_t got = pread(descriptor, text.data(), text.size(), 0);
        // A short read counts as failure, since a file cut off between two blocks would still
        // parse. It sets no errno, so the message then gives no cause.
        if (got == static_cast<ssize_t>(text.size()))
            return true;
        why = "cannot read " + path + (got < 0 ? ": " + ErrnoText() : std::string());
    }
    return false;
}

} // namespace

bool TrustedKeys::addPem(const std::string& pem, std::string& why)
{
    std::vector<PemBlock> blocks;
    if (!ReadBlocks(pem, blocks))
    {
        why = "a PEM block is damaged";
        return false;
    }
    if (blocks.empty())
    {
        why = "it holds no public key";
        return false;
    }
    // Keys gather here first, so a bad third block does not leave the first two trusted.
    std::vector<Ed25519Key> read;
    for (const PemBlock& block : blocks)
    {
        if (block.name != "PUBLIC KEY")
        {
            why = "it holds a \"" + block.name + "\" block, not a public key";
            return false;
        }
        std::optional<Ed25519Key> key = Ed25519Key::fromPublicDer(block.der, why);
        if (!key)
            return false;
        read.push_back(*key);
    }
    keys.insert(keys.end(), read.begin(), read.end());
    return true;
}

TrustedKeys::FileResult TrustedKeys::addFile(const std::string& path, std::string& why)
{
    // Not through a link, and never blocked by a special file put in the key file's place.
    const int descriptor = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Only ENOENT counts as Missing. A link whose target is gone fails with ELOOP instead and is
    // Refused.
    if (descriptor < 0 && errno == ENOENT)
        return FileResult::Missing;
    if (descriptor < 0)
    {
        why = errno == ELOOP ? path + " is a link" : "cannot open " + path + ": " + ErrnoText();
        return FileResult::Refused;
    }
    std::string text;
    const bool read = ReadKeyFile(descriptor, path, text, why);
    close(descriptor);
    if (!read)
        return FileResult::Refused;
    std::string refusal;
    if (!addPem(text, refusal))
    {
        why = path + ": " + refusal;
        return FileResult::Refused;
    }
    return FileResult::Added;
}

bool TrustedKeys::verify(const std::string& message, const std::string& signature) const
{
    // With no keys this is false, so an empty list accepts no signature.
    return std::any_of(keys.begin(), keys.end(),
                       [&](const Ed25519Key& key) { return key.verify(message, signature); });
}

} // namespace Corvane::UpdateManager
