// Stands in for a product that the updater relaunches: records the argument vector it was given, one
// argument per NUL-terminated record, in the file named by ARGV_DUMP_FILE, and exits with code 7.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char* argv[])
{
    const char* target = std::getenv("ARGV_DUMP_FILE");
    if (target == nullptr)
        return 2;
    std::FILE* out = std::fopen(target, "wb");
    if (out == nullptr)
        return 3;
    for (int i = 0; i < argc; ++i)
        std::fwrite(argv[i], 1, std::char_traits<char>::length(argv[i]) + 1, out);
    std::fclose(out);
    return 7;
}
