/*
 * Checks that two istreams over one file descriptor do not disturb each other. A temporary file of
 * 10000 patterned bytes is opened once, two buffers of different sizes wrap the descriptor, and
 * interleaved reads and seeks on both streams are compared with slices of the original bytes.
 */
#include "platform/UniqueDescriptor.h"
#include "tests/common/TempFolder.h"
#include "updatemanager/src/archive/DescriptorReadBuffer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <istream>
#include <string>

namespace Corvane::Testing {
namespace {

using UpdateManager::DescriptorReadBuffer;

// The pattern repeats after 251 bytes, a prime, so a read displaced by a buffer length of 64 or
// 1000 yields different bytes: byte 1 is 31, byte 9 is 279 % 251 = 28.
std::string Numbers(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 31 % 251);
    return bytes;
}

std::string Read(std::istream& in, std::size_t count)
{
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // A read that meets the end is cut to what arrived: 100 bytes asked for at 9984 give 16.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// Two readers of one descriptor, each with a buffer smaller than what it reads, keep their own positions
// through reads, seeks from the start, the current position and the end, and leave the descriptor's offset.
TEST(DescriptorReadBuffer, ReadersOfOneDescriptorKeepTheirOwnPositions)
{
    TempFolder folder;
    const std::string bytes = Numbers(10000);
    const std::string path = folder.write("data", bytes);
    const Platform::UniqueDescriptor descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    DescriptorReadBuffer firstBuffer(descriptor.get(), 64);
    DescriptorReadBuffer secondBuffer(descriptor.get(), 1000);
    std::istream first(&firstBuffer);
    std::istream second(&secondBuffer);

    EXPECT_EQ(Read(first, 10), bytes.substr(0, 10));
    second.seekg(5000);
    EXPECT_EQ(Read(second, 3000), bytes.substr(5000, 3000)) << "more than its buffer at once";
    EXPECT_EQ(Read(first, 100), bytes.substr(10, 100));
    EXPECT_EQ(first.tellg(), 110);
    first.seekg(-30, std::ios::cur);
    EXPECT_EQ(Read(first, 5), bytes.substr(80, 5)) << "back within what it had buffered";
    first.seekg(-16, std::ios::end);
    EXPECT_EQ(first.tellg(), 9984);
    EXPECT_EQ(Read(first, 100), bytes.substr(9984)) << "the end reached";
    EXPECT_TRUE(first.eof());
    EXPECT_EQ(second.tellg(), 8000);
    EXPECT_EQ(Read(second, 5000), bytes.substr(8000));
    // The short read left failbit set, and seekg does not move the stream until it is cleared.
    first.clear();
    first.seekg(0);
    EXPECT_EQ(Read(first, 10000), bytes);
    EXPECT_EQ(::lseek(descriptor.get(), 0, SEEK_CUR), 0);
}

} // namespace
} // namespace Corvane::Testing
