// Writes one release of the product tree for the differential update benchmark, the same bytes for the same
// arguments on any machine: FILES files of pseudo-random bytes (which no compressor shrinks), of 0.5 to 1.5
// times the average size, 50 to a folder, and a VERSION file.
// Release 2 is release 1 with CHANGED percent of the files given new content of the same size (spread evenly
// through the tree, hence through a ZIP of it in name order), one file added in the middle of the tree, and
// its own VERSION.
//
// Usage: bench_make_release --out FOLDER --release 1|2 --bytes TOTAL --files FILES [--changed-percent CHANGED]
//                           [--seed N]
// Prints the number of files and bytes written, and for release 2 how many files got new content.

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

struct Options
{
    std::string out;
    int release = 0;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    double changedPercent = 2;
    std::uint64_t seed = 21;
};

// What release 2 changes: the indexes of the files given new content, spread evenly.
std::vector<bool> changedFiles(const Options& options)
{
    std::vector<bool> changed(options.files, false);
    const double share = options.changedPercent / 100;
    const auto count = static_cast<std::uint64_t>(static_cast<double>(options.files) * share + 0.5);
    for (std::uint64_t k = 0; k < count && count <= options.files; ++k)
        changed[(2 * k + 1) * options.files / (2 * count)] = true;
    return changed;
}

bool makeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1))
    {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
        {
            std::perror(prefix.c_str());
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

// Writes `size` bytes of the stream of `contentSeed` to `path`.
bool writeNoise(const std::string& path, std::uint64_t size, std::uint64_t contentSeed)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
    {
        std::perror(path.c_str());
        return false;
    }
    BenchRandom random(contentSeed);
    std::vector<std::uint64_t> words(8192);
    bool written = true;
    for (std::uint64_t done = 0; done < size && written;)
    {
        for (std::uint64_t& word : words)
            word = random.next();
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, words.size() * 8));
        written = std::fwrite(words.data(), 1, count, file) == count;
        done += count;
    }
    if (!written)
        std::perror(path.c_str());
    return std::fclose(file) == 0 && written;
}

bool writeText(const std::string& path, const std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file != nullptr && std::fclose(file) != 0)
        return false;
    if (!written)
        std::perror(path.c_str());
    return written;
}

std::string filePath(const std::string& data, std::uint64_t index, const char* suffix)
{
    char name[64];
    std::snprintf(name, sizeof name, "/group-%03llu/file-%05llu%s.bin", static_cast<unsigned long long>(index / 50),
                  static_cast<unsigned long long>(index), suffix);
    return data + name;
}

// Writes the release; counts what it wrote.
bool writeRelease(const Options& options, std::uint64_t& files, std::uint64_t& bytes, std::uint64_t& renewedFiles)
{
    const std::string contents = options.out + "/Tesselo.app/Contents";
    const std::string data = contents + "/Resources/Data";
    const std::vector<bool> changed = changedFiles(options);
    const std::uint64_t average = options.bytes / options.files;
    BenchRandom sizes(options.seed);
    for (std::uint64_t i = 0; i < options.files; ++i)
    {
        const std::uint64_t size = average / 2 + sizes.between(0, average + 1);
        const bool renewed = options.release == 2 && changed[i];
        const std::string path = filePath(data, i, "");
        if (!makeFolders(path.substr(0, path.rfind('/'))) ||
            !writeNoise(path, size, options.seed * 1000003 + i * 2 + (renewed ? 1 : 0)))
            return false;
        ++files;
        bytes += size;
        renewedFiles += renewed ? 1 : 0;
    }
    if (options.release == 2)
    {
        // Before the middle file in name order: the entries after it move in the archive.
        if (!writeNoise(filePath(data, options.files / 2, "-added"), average, options.seed * 1000003 + 999999))
            return false;
        ++files;
        bytes += average;
    }
    const std::string version = options.release == 2 ? "2.0\n" : "1.0\n";
    ++files;
    bytes += version.size();
    return writeText(contents + "/Resources/VERSION", version);
}

int usage()
{
    std::fprintf(stderr, "usage: bench_make_release --out FOLDER --release 1|2 --bytes TOTAL --files FILES "
                         "[--changed-percent CHANGED] [--seed N]\n");
    return 2;
}

bool parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--out")
            options.out = value;
        else if (option == "--release")
            options.release = std::atoi(value);
        else if (option == "--bytes")
            options.bytes = std::strtoull(value, nullptr, 10);
        else if (option == "--files")
            options.files = std::strtoull(value, nullptr, 10);
        else if (option == "--changed-percent")
            options.changedPercent = std::strtod(value, nullptr);
        else if (option == "--seed")
            options.seed = std::strtoull(value, nullptr, 10);
        else
            return false;
    }
    return argc % 2 == 1 && !options.out.empty() && (options.release == 1 || options.release == 2) &&
           options.files > 0 && options.bytes / options.files >= 2 && options.changedPercent >= 0 &&
           options.changedPercent <= 100;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options))
        return usage();
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::uint64_t renewed = 0;
    if (!writeRelease(options, files, bytes, renewed))
        return 1;
    std::printf("%llu files, %llu bytes", static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(bytes));
    if (options.release == 2)
        std::printf("; %llu files with new content, 1 added, VERSION", static_cast<unsigned long long>(renewed));
    std::printf("\n");
    return 0;
}
