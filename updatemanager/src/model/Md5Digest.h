#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace Corvane::UpdateManager {

// An MD5 computed piece by piece, written as FileMd5 writes it (32 lower-case hexadecimal digits).
class Md5Digest
{
public:
    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    // Starts again from no bytes.
    void restart();
    void update(const char* bytes, std::size_t count);
    // Feeds the first `length` bytes of the file at `path` (all of it when `length` is negative); false
    // when the file cannot be opened or has fewer bytes (what was read is fed all the same).
    bool updateFromFile(const std::string& path, std::int64_t length);
    // The digest of every byte fed since the start; feeding may go on afterwards.
    std::string hex() const;
    // How many bytes were fed since the start.
    std::int64_t count() const { return fed; }

private:
    struct ContextFree
    {
        void operator()(evp_md_ctx_st* context) const;
    };

    std::unique_ptr<evp_md_ctx_st, ContextFree> context;
    std::int64_t fed = 0;
};

} // namespace Corvane::UpdateManager
