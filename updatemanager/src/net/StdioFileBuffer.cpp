#include "updatemanager/src/net/StdioFileBuffer.h"

namespace Corvane::UpdateManager {

StdioFileBuffer::~StdioFileBuffer()
{
    close();
}

bool StdioFileBuffer::open(const std::string& path)
{
    close();
    file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr)
        return false;
    std::setvbuf(file, nullptr, _IOFBF, BufferSize);
    return true;
}

bool StdioFileBuffer::close()
{
    if (file == nullptr)
        return true;
    const bool ok = std::fclose(file) == 0;
    file = nullptr;
    return ok;
}

std::streamsize StdioFileBuffer::xsputn(const char* bytes, std::streamsize count)
{
    if (file == nullptr || count <= 0)
        return 0;
    return static_cast<std::streamsize>(std::fwrite(bytes, 1, static_cast<std::size_t>(count), file));
}

StdioFileBuffer::int_type StdioFileBuffer::overflow(int_type byte)
{
    if (file == nullptr)
        return traits_type::eof();
    if (traits_type::eq_int_type(byte, traits_type::eof()))
        return traits_type::not_eof(byte);
    return std::fputc(traits_type::to_char_type(byte), file) == EOF ? traits_type::eof() : byte;
}

StdioFileBuffer::pos_type StdioFileBuffer::seekoff(off_type offset, std::ios_base::seekdir direction,
                                                   std::ios_base::openmode)
{
    if (file == nullptr)
        return pos_type(off_type(-1));
    const int whence = direction == std::ios_base::beg ? SEEK_SET : direction == std::ios_base::cur ? SEEK_CUR : SEEK_END;
    if (!(offset == 0 && whence == SEEK_CUR) && fseeko(file, static_cast<off_t>(offset), whence) != 0)
        return pos_type(off_type(-1));
    return pos_type(static_cast<off_type>(ftello(file)));
}

StdioFileBuffer::pos_type StdioFileBuffer::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

int StdioFileBuffer::sync()
{
    return file != nullptr && std::fflush(file) == 0 ? 0 : -1;
}

} // namespace Corvane::UpdateManager
