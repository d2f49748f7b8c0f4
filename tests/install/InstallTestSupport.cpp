#include "tests/install/InstallTestSupport.h"

#include "platform/ProgramRunner.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Corvane::Testing {

ScopedEnv::ScopedEnv(std::string name_, const std::optional<std::string>& value) : name(std::move(name_))
{
    if (const char* old = std::getenv(name.c_str()))
        previous = old;
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (previous)
        ::setenv(name.c_str(), previous->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

namespace {

void put16(std::string& out, std::uint32_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t v)
{
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

} // namespace

ZipBuilder& ZipBuilder::file(const std::string& name, const std::string& content)
{
    entries.push_back({name, content, 0100644});
    return *this;
}

ZipBuilder& ZipBuilder::link(const std::string& name, const std::string& target)
{
    entries.push_back({name, target, 0120777});
    return *this;
}

ZipBuilder& ZipBuilder::folder(const std::string& name)
{
    entries.push_back({name, {}, 040755});
    return *this;
}

std::string ZipBuilder::bytes() const
{
    std::string out;
    std::string central;
    for (const Entry& e : entries)
    {
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto crc = static_cast<std::uint32_t>(
            ::crc32(0, reinterpret_cast<const Bytef*>(e.content.data()), static_cast<uInt>(e.content.size())));
        const auto size = static_cast<std::uint32_t>(e.content.size());
        const auto nameLength = static_cast<std::uint32_t>(e.name.size());
        // Local file header: stored, no data descriptor.
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put16(out, 0x21);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, nameLength);
        put16(out, 0);
        out += e.name;
        out += e.content;
        // Central directory entry, made by Unix (3) so that the upper half of the attributes is the mode.
        put32(central, 0x02014b50);
        put16(central, (3u << 8) | 20u);
        put16(central, 20);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0x21);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, nameLength);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, (e.mode << 16) | ((e.mode & 040000) != 0 ? 0x10u : 0u));
        put32(central, offset);
        central += e.name;
    }
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

std::string ZipBuilder::writeTo(const std::string& path) const
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes();
    return path;
}

std::string Md5Of(const std::string& bytes)
{
    Poco::MD5Engine md5;
    md5.update(bytes);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

void MakeDiskImage(const std::string& folder, const std::string& image)
{
    ASSERT_EQ(Platform::runProgramAndWait(INSTALL_TEST_DISK_IMAGE_TOOL, {"create", "-srcfolder", folder, image}), 0);
}

std::vector<std::string> ListTree(const std::string& folder)
{
    std::vector<std::string> names;
    if (!boost::filesystem::is_directory(folder))
        return names;
    for (boost::filesystem::recursive_directory_iterator it(folder), end; it != end; ++it)
    {
        if (!boost::filesystem::is_directory(it->symlink_status()))
            names.push_back(boost::filesystem::relative(it->path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

OpenJournal::OpenJournal(const TempFolder& folder)
    : journal(folder.file("opened.txt")),
      tool("CORVANE_OPEN_TOOL",
           folder.write("open-recorder", "#!/bin/sh\n[ \"$1\" = \"-W\" ] || exit 2\nprintf '%s\\n' \"$2\" >> '"
                                             + journal + "'\n"))
{
    boost::filesystem::permissions(folder.file("open-recorder"), boost::filesystem::owner_all);
}

std::vector<std::string> OpenJournal::opened() const
{
    std::vector<std::string> paths;
    std::ifstream in(journal);
    for (std::string line; std::getline(in, line);)
        paths.push_back(line);
    return paths;
}

int GatedOpenService::openAndWait(const std::string& path)
{
    std::unique_lock<std::mutex> lock(mutex);
    paths.push_back(path);
    changed.notify_all();
    changed.wait(lock, [this] { return !held; });
    return 0;
}

void GatedOpenService::hold()
{
    std::lock_guard<std::mutex> lock(mutex);
    held = true;
}

void GatedOpenService::release()
{
    std::lock_guard<std::mutex> lock(mutex);
    held = false;
    changed.notify_all();
}

void GatedOpenService::waitForCalls(std::size_t count)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return paths.size() >= count; });
}

std::vector<std::string> GatedOpenService::opened()
{
    std::lock_guard<std::mutex> lock(mutex);
    return paths;
}

} // namespace Corvane::Testing
