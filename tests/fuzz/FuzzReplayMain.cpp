// Runs a fuzz target over saved inputs when the target is built without the fuzzing engine: every file
// named on the command line, and every regular file of every folder named there. Fails when there was
// no input at all, so that an empty or misplaced corpus folder is noticed.
#include <boost/filesystem.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void runFile(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::cerr << "replaying " << path.filename().string() << " (" << bytes.size() << " bytes)\n";
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<boost::filesystem::path> files;
    for (int i = 1; i < argc; ++i)
    {
        const boost::filesystem::path argument(argv[i]);
        if (boost::filesystem::is_directory(argument))
        {
            for (const auto& entry : boost::filesystem::directory_iterator(argument))
                if (boost::filesystem::is_regular_file(entry.path()))
                    files.push_back(entry.path());
        }
        else if (boost::filesystem::is_regular_file(argument))
        {
            files.push_back(argument);
        }
        else
        {
            std::cerr << "no such input: " << argument.string() << '\n';
            return 2;
        }
    }
    if (files.empty())
    {
        std::cerr << "no inputs to replay\n";
        return 2;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
        runFile(file);
    std::cerr << "replayed " << files.size() << " inputs\n";
    return 0;
}
