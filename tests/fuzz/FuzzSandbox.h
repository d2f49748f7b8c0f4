#pragma once

#include "tests/common/ScopedEnv.h"
#include "tests/common/TempFolder.h"

#include <boost/filesystem.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace FuzzSupport {

// A private folder under the temporary folder that is the process's working folder and HOME while a fuzz
// target runs, so that whatever the code under test writes lands inside it. Removed at exit.
class FuzzSandbox
{
public:
    FuzzSandbox()
    {
        boost::system::error_code error;
        boost::filesystem::current_path(folder.path(), error);
        if (error)
            std::abort();
    }
    ~FuzzSandbox()
    {
        boost::system::error_code ignored;
        boost::filesystem::current_path(boost::filesystem::temp_directory_path(ignored), ignored);
    }
    FuzzSandbox(const FuzzSandbox&) = delete;
    FuzzSandbox& operator=(const FuzzSandbox&) = delete;

    // Writes the bytes to `relative` (replacing it) and returns the full path.
    std::string write(const std::string& relative, const std::uint8_t* data, std::size_t size) const
    {
        return folder.write(relative, std::string(reinterpret_cast<const char*>(data), size));
    }

    // The one sandbox of the process, made on first use.
    static FuzzSandbox& get()
    {
        static FuzzSandbox sandbox;
        return sandbox;
    }

private:
    Corvane::Testing::TempFolder folder;
    Corvane::Testing::ScopedEnv home{"HOME", folder.path().string()};
};

} // namespace FuzzSupport
