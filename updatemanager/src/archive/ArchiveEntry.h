#pragma once

#include <Poco/Zip/ZipLocalFileHeader.h>

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

// One entry of a ZIP archive as it is unpacked: what it is, where it goes below the destination and with
// which permission bits.
struct ArchiveEntry
{
    enum class Kind
    {
        File,
        Folder,
        Link
    };

    std::string name;                  // as the archive names it
    std::vector<std::string> elements; // its path below the destination, "." and empty elements left out
    Kind kind = Kind::File;
    mode_t permissions = 0644;         // read, write and execute bits only: never setuid, setgid or sticky
    std::string linkTarget;            // of a link
    std::uint64_t size = 0;            // the uncompressed size the archive's directory announces
    const Poco::Zip::ZipLocalFileHeader* header = nullptr;
};

} // namespace Corvane::UpdateManager
