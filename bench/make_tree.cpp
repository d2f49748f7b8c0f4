// Writes a product tree for the update benchmark, the same bytes for the same seed and size on any machine:
// a few large files (about 70 % of the bytes) and many small ones (512 bytes to 256 KiB) in nested folders.
// The content compresses with deflate to roughly half (runs of random bytes mixed with copies of recent
// bytes, as in program files), so that a ZIP of it is really deflated.
//
// Usage: bench_make_tree --out FOLDER --bytes TOTAL [--seed N]
// Prints the number of files and bytes written.

#include "bench/BenchRandom.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

bool makeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1))
    {
        const std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
        {
            std::perror(part.c_str());
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

// Writes `size` bytes to `path`: literal runs of random bytes alternating with copies from up to 32 KiB
// back. `literalShare` (in %) sets how much of the file is literal, hence how well it compresses.
bool writeFile(const std::string& path, std::uint64_t size, unsigned literalShare, BenchRandom& random)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
    {
        std::perror(path.c_str());
        return false;
    }
    constexpr std::size_t window = 32 * 1024;
    constexpr std::size_t chunk = 1024 * 1024;
    std::vector<unsigned char> buffer;
    buffer.reserve(window + chunk + 4096);
    std::uint64_t written = 0;
    while (written < size)
    {
        // Keep the last window of bytes as history for the copies.
        if (buffer.size() > window)
        {
            std::memmove(buffer.data(), buffer.data() + buffer.size() - window, window);
            buffer.resize(window);
        }
        const std::size_t start = buffer.size();
        while (buffer.size() - start < chunk)
        {
            const std::uint64_t literal = random.between(4, 8 + 2 * literalShare);
            for (std::uint64_t i = 0; i < literal; i += 8)
            {
                const std::uint64_t word = random.next();
                for (std::uint64_t b = 0; b < 8 && i + b < literal; ++b)
                    buffer.push_back(static_cast<unsigned char>(word >> (8 * b)));
            }
            const std::uint64_t copy = random.between(8, 8 + 2 * (100 - literalShare));
            const std::size_t distance = random.between(1, std::min<std::size_t>(buffer.size(), window) + 1);
            for (std::uint64_t i = 0; i < copy; ++i)
                buffer.push_back(buffer[buffer.size() - distance]);
        }
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size() - start, size - written));
        if (std::fwrite(buffer.data() + start, 1, count, file) != count)
        {
            std::perror(path.c_str());
            std::fclose(file);
            return false;
        }
        written += count;
    }
    return std::fclose(file) == 0;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_make_tree --out FOLDER --bytes TOTAL [--seed N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string out;
    std::uint64_t total = 0;
    std::uint64_t seed = 13;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--out") == 0)
            out = argv[i + 1];
        else if (std::strcmp(argv[i], "--bytes") == 0)
            total = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = std::strtoull(argv[i + 1], nullptr, 10);
        else
            return usage();
    }
    if (argc % 2 != 1 || out.empty() || total < 1024 * 1024)
        return usage();

    BenchRandom random(seed);
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    const std::string root = out + "/Tesselo.app/Contents";

    // The large files: 30 %, 20 %, 12 % and 8 % of the bytes.
    const struct { const char* path; unsigned percent; unsigned literalShare; } large[] = {
        {"/MacOS/Tesselo", 30, 55},
        {"/Frameworks/TesseloCore.framework/Versions/A/TesseloCore", 20, 50},
        {"/Resources/Content/library.pak", 12, 45},
        {"/Resources/Content/textures.pak", 8, 60},
    };
    for (const auto& file : large)
    {
        const std::string path = root + file.path;
        const std::uint64_t size = total / 100 * file.percent;
        if (!makeFolders(path.substr(0, path.rfind('/'))) || !writeFile(path, size, file.literalShare, random))
            return 1;
        ++files;
        bytes += size;
    }

    // The small files, in folders of 20 to 60 files, until the total is reached.
    const char* const kinds[] = {"Resources/Presets", "Resources/Help", "Resources/Localizations",
                                 "PlugIns/Effects", "Resources/Samples", "SharedSupport/Scripts"};
    const char* const extensions[] = {".xml", ".json", ".png", ".txt", ".bin", ".js"};
    std::uint64_t folder = 0;
    while (bytes < total)
    {
        const std::uint64_t kind = random.between(0, 6);
        const std::string dir = root + "/" + kinds[kind] + "/group-" + std::to_string(folder / 4) + "/set-" +
                                std::to_string(folder);
        if (!makeFolders(dir))
            return 1;
        const std::uint64_t count = random.between(20, 61);
        for (std::uint64_t i = 0; i < count && bytes < total; ++i)
        {
            // Sizes spread evenly over the orders of magnitude from 512 bytes to 256 KiB.
            const std::uint64_t size =
                std::min<std::uint64_t>(total - bytes, std::uint64_t(512) << random.between(0, 10)) +
                random.between(0, 512);
            const std::string path = dir + "/item-" + std::to_string(i) + extensions[kind];
            if (!writeFile(path, size, static_cast<unsigned>(random.between(30, 70)), random))
                return 1;
            ++files;
            bytes += size;
        }
        ++folder;
    }
    std::printf("%llu files, %llu bytes\n", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(bytes));
    return 0;
}
