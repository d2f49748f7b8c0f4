#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace Corvane::UpdateManager {

// A digest computed piece by piece through OpenSSL (which uses the CPU's hash instructions where present),
// written as lower-case hexadecimal digits.
class EvpDigest
{
public:
    enum class Algorithm
    {
        Md5,
        Sha256
    };

    explicit EvpDigest(Algorithm algorithm);
    ~EvpDigest();
    EvpDigest(const EvpDigest&) = delete;
    EvpDigest& operator=(const EvpDigest&) = delete;

    // Starts again from no bytes.
    void restart();
    void update(const char* bytes, std::size_t count);
    // Feeds the first `length` bytes of the file at `path` (all of it when `length` is negative); false
    // when the file cannot be opened or has fewer bytes (what was read is fed all the same).
    bool updateFromFile(const std::string& path, std::int64_t length);
    // The digest of every byte fed since the start; feeding may go on afterwards.
    std::string hex() const;
    // The same digest as raw bytes.
    std::string bytes() const;
    // How many bytes were fed since the start.
    std::int64_t count() const { return fed; }

private:
    struct ContextFree
    {
        void operator()(evp_md_ctx_st* context) const;
    };

    Algorithm algorithm;
    std::unique_ptr<evp_md_ctx_st, ContextFree> context;
    std::int64_t fed = 0;
};

// An MD5, written as FileMd5 writes it (32 hexadecimal digits).
class Md5Digest : public EvpDigest
{
public:
    Md5Digest() : EvpDigest(Algorithm::Md5) {}
};

// A SHA-256 (64 hexadecimal digits).
class Sha256Digest : public EvpDigest
{
public:
    Sha256Digest() : EvpDigest(Algorithm::Sha256) {}
};

} // namespace Corvane::UpdateManager
