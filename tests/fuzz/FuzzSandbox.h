#pragma once

#include <boost/filesystem.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace FuzzSupport {

// A private folder under the temporary folder that is the process's working folder and HOME while a fuzz
// target runs, so that whatever the code under test writes lands inside it. Removed at exit.
class FuzzSandbox
{
public:
    FuzzSandbox()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/corvane-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        root = pattern;
        ::setenv("HOME", root.c_str(), 1);
        if (::chdir(root.c_str()) != 0)
            std::abort();
    }
    ~FuzzSandbox()
    {
        boost::system::error_code ignored;
        boost::filesystem::current_path(boost::filesystem::temp_directory_path(ignored), ignored);
        boost::filesystem::remove_all(root, ignored);
    }
    FuzzSandbox(const FuzzSandbox&) = delete;
    FuzzSandbox& operator=(const FuzzSandbox&) = delete;

    // `relative` inside the folder.
    std::string at(const std::string& relative) const { return root + "/" + relative; }

    // Writes the bytes to `relative` (replacing it) and returns the full path.
    std::string write(const std::string& relative, const std::uint8_t* data, std::size_t size) const
    {
        const std::string path = at(relative);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return path;
    }

    // The one sandbox of the process, made on first use.
    static FuzzSandbox& get()
    {
        static FuzzSandbox sandbox;
        return sandbox;
    }

private:
    std::string root;
};

} // namespace FuzzSupport
