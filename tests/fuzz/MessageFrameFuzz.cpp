// The frame reader of the local message service stand-in: takes frames from the front of a byte stream
// until it needs more or refuses it; every whole frame must survive encoding and reading again.
#include "platform/linux/LocalXpcFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool sameBody(const Corvane::Platform::XpcDictionary& a, const Corvane::Platform::XpcDictionary& b)
{
    if (a.all().size() != b.all().size())
        return false;
    auto left = a.all().begin();
    auto right = b.all().begin();
    for (; left != a.all().end(); ++left, ++right)
        if (left->first != right->first || left->second.isData != right->second.isData ||
            left->second.value != right->second.value)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Corvane::Platform::LocalXpcFrame;
    std::string buffer(reinterpret_cast<const char*>(data), size);
    for (;;)
    {
        const std::size_t before = buffer.size();
        LocalXpcFrame frame;
        const LocalXpcFrame::Parse result = LocalXpcFrame::take(buffer, frame);
        if (result != LocalXpcFrame::Parse::Complete)
        {
            if (result == LocalXpcFrame::Parse::Incomplete && buffer.size() != before)
                std::abort(); // an incomplete frame must leave the buffer as it was
            break;
        }
        if (buffer.size() >= before)
            std::abort(); // a whole frame must consume bytes
        std::string again = frame.encode();
        LocalXpcFrame copy;
        if (LocalXpcFrame::take(again, copy) != LocalXpcFrame::Parse::Complete || !again.empty() ||
            copy.kind != frame.kind || copy.id != frame.id || !sameBody(copy.body, frame.body))
            std::abort();
    }
    return 0;
}
