#pragma once

#include <boost/filesystem.hpp>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace Corvane::Testing {

// A fresh folder under the system's temporary folder, removed with everything in it at destruction.
class TempFolder
{
public:
    TempFolder()
    {
        namespace fs = boost::filesystem;
        path_ = fs::temp_directory_path() / fs::unique_path("updater-test-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(path_);
    }
    ~TempFolder() { remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Removes the folder and everything in it now; for a process that ends without destructors.
    void remove() const
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(path_, ignored);
    }

    const boost::filesystem::path& path() const { return path_; }
    // `name` (a relative path) inside the folder, as text.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    // Writes `content` to `name` (created with its parent folders) and returns the full path.
    std::string write(const std::string& name, const std::string& content) const
    {
        const boost::filesystem::path target = path_ / name;
        boost::filesystem::create_directories(target.parent_path());
        std::ofstream out(target.string(), std::ios::binary | std::ios::trunc);
        out << content;
        if (!out)
            throw std::runtime_error("cannot write " + target.string());
        return target.string();
    }

private:
    boost::filesystem::path path_;
};

inline std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace Corvane::Testing
