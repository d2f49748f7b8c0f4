/*
 * Rebuilds a file in chunk order from two sources: chunks an earlier installer holds are copied,
 * the others fetched with HTTP byte ranges. `run` alternates between copyBase and fetch, and the
 * writer's position is the shared state that tells both where to go on. An empty optional from a
 * helper means that the loop continues; an Outcome ends it. A server that handles several ranges
 * badly is remembered for the whole process and asked for one range per request; if that fails
 * too, the outcome is FallBack.
 */
#include "updatemanager/src/net/DifferentialDownload.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "updatemanager/src/net/HttpTransfer.h"
#include "updatemanager/src/net/LoggedUrl.h"
#include "updatemanager/src/net/MultipartByteRanges.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <streambuf>

namespace Corvane::UpdateManager {

namespace {

constexpr std::string_view category = LogCategory::Download;
// The base is copied this many bytes at a time between looks at the owner's stop.
constexpr std::uint64_t CopyStep = 4 * 1024 * 1024;
// With one range per request, ranges this close are asked for together (the bytes between are checked
// like any other): fewer requests for a few more bytes.
constexpr std::uint64_t SingleRangeGap = 64 * 1024;

// An output stream buffer that hands every byte to a function; once it refuses, the stream fails.
class FeedBuffer : public std::streambuf
{
public:
    // Keeps a reference, so the function must outlive the buffer.
    explicit FeedBuffer(const std::function<bool(const char*, std::size_t)>& feed_) : feed(feed_) {}
    bool refused() const { return refusal; }

protected:
    std::streamsize xsputn(const char* bytes, std::streamsize count) override
    {
        if (refusal || !feed(bytes, static_cast<std::size_t>(count)))
        {
            // Returning 0 makes the ostream set its bad bit; the flag lets readBody tell a refusal
            // from a failed transfer.
            refusal = true;
            return 0;
        }
        taken += count;
        return count;
    }
    int_type overflow(int_type byte) override
    {
        if (traits_type::eq_int_type(byte, traits_type::eof()))
            return traits_type::not_eof(byte);
        const char c = traits_type::to_char_type(byte);
        return xsputn(&c, 1) == 1 ? byte : traits_type::eof();
    }
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override
    {
        // Answers a plain tellp with the count of bytes taken; any real seek fails, as bytes
        // handed on cannot be called back.
        return offset == 0 && direction == std::ios_base::cur ? pos_type(taken) : pos_type(off_type(-1));
    }

private:
    const std::function<bool(const char*, std::size_t)>& feed;
    std::streamsize taken = 0;
    bool refusal = false;
};

// Guards the set below, which downloads on different threads may share.
std::mutex serversMutex;
std::set<std::string> singleRangeServers;

std::string serverOf(const std::string& url)
{
    try
    {
        const Poco::URI uri(url);
        return uri.getScheme() + "://" + uri.getHost() + ":" + std::to_string(uri.getPort());
    }
    catch (const Poco::Exception&)
    {
        return url;
    }
}

std::string rangesText(const std::vector<FetchRange>& ranges)
{
    std::string text;
    // HTTP ranges include their last byte, hence the minus one: offset 0 with end 100 becomes
    // "0-99".
    for (const FetchRange& range : ranges)
        text += (text.empty() ? "" : ",") + std::to_string(range.offset) + "-" + std::to_string(range.end() - 1);
    return text;
}

} // namespace

bool DifferentialDownload::SingleRangesOnly(const std::string& url)
{
    const std::lock_guard<std::mutex> guard(serversMutex);
    return singleRangeServers.count(serverOf(url)) != 0;
}

void DifferentialDownload::ForgetServers()
{
    const std::lock_guard<std::mutex> guard(serversMutex);
    singleRangeServers.clear();
}

DifferentialDownload::DifferentialDownload(HttpTransfer& transfer_, std::string url_, const BlockMap& wanted_,
                                           const RebuildPlan& plan_, int baseFd, std::ostream& out,
                                           std::size_t fromChunk, Hooks hooks_)
    : transfer(transfer_), url(std::move(url_)), wanted(wanted_), plan(plan_),
      writer(wanted_, plan_, baseFd, out, fromChunk), hooks(std::move(hooks_)), singleRanges(SingleRangesOnly(url))
{
}

void DifferentialDownload::reportMade()
{
    if (hooks.made)
        hooks.made(writer.position());
}

// Switches this run through the member and later ones through the shared set, which the
// constructor consults. Callers test `singleRanges` or the number of ranges first, so the warning
// is not repeated within a run.
void DifferentialDownload::useSingleRanges(const std::string& why)
{
    logLine(category, LogLevel::Warning, "The server of ", LoggedUrl(url), " ", why,
            ": one range per request from now on");
    singleRanges = true;
    const std::lock_guard<std::mutex> guard(serversMutex);
    singleRangeServers.insert(serverOf(url));
}

DifferentialDownload::Outcome DifferentialDownload::run()
{
    while (!writer.done())
    {
        if (hooks.stopped && hooks.stopped())
            return {Ending::Paused, {}};
        // Copying goes first, so that the position stands at a chunk to be fetched when nextRanges
        // looks for one.
        const Outcome copy = copyBase();
        if (copy.ending != Ending::Made)
            return copy;
        if (writer.done())
            break;
        const std::vector<FetchRange> ranges = nextRanges();
        // A chunk with neither a base source nor a fetch would keep this loop turning without
        // progress.
        if (ranges.empty())
            return {Ending::FallBack, "the plan leaves chunk " + std::to_string(writer.nextChunk()) + " unmade"};
        const std::uint64_t before = writer.position();
        // Noted before the fetch, which may itself switch to single ranges.
        const bool several = ranges.size() > 1;
        if (auto ending = fetch(ranges))
            return *ending;
        // An answer that held nothing asked for: another way, or none.
        if (writer.position() == before && !several)
            return {Ending::FallBack, "the server's answer to the byte range " + rangesText(ranges) +
                                          " held none of its bytes"};
        // Nothing is lost here: the next turn asks again from the same position with one range. As
        // a single range without progress falls back above, the loop cannot repeat forever.
        if (writer.position() == before && !singleRanges)
            useSingleRanges("answered several ranges without any of their bytes");
    }
    return {Ending::Made, {}};
}

DifferentialDownload::Outcome DifferentialDownload::copyBase()
{
    while (!writer.done() && plan.sources[writer.nextChunk()])
    {
        if (hooks.stopped && hooks.stopped())
            return {Ending::Paused, {}};
        // The limit is a file position, not a length: from position 10 MiB the writer is asked to
        // go on to 14 MiB, after which the stop hook is looked at again.
        const RebuildWriter::Result result = writer.copyUntil(writer.position() + CopyStep);
        if (auto ending = writerFailed(result))
            return *ending;
        reportMade();
    }
    return {Ending::Made, {}};
}

std::vector<FetchRange> DifferentialDownload::nextRanges() const
{
    const std::uint64_t from = writer.position();
    // Finds the first range that ends beyond the position, which needs the plan's fetches in file
    // order. With ranges 0 to 100 and 200 to 300 (ends excluded), position 100 gives the second,
    // and so does position 250, whose range is then cut below.
    auto it = std::upper_bound(plan.fetches.begin(), plan.fetches.end(), from,
                               [](std::uint64_t offset, const FetchRange& range) { return offset < range.end(); });
    std::vector<FetchRange> ranges;
    for (; it != plan.fetches.end() && ranges.size() < MaxRangesPerRequest; ++it)
    {
        FetchRange range = *it;
        if (range.offset < from)
        {
            // An earlier answer ended inside this range, so what is already made is cut off. The
            // order matters, as each line reads values the later ones overwrite. For chunks 5 to 8
            // with chunk 7 next, the count goes from 4 to 2 and the first chunk becomes 7.
            range.chunkCount -= writer.nextChunk() - range.firstChunk;
            range.firstChunk = writer.nextChunk();
            range.length = range.end() - from;
            range.offset = from;
        }
        if (singleRanges && !ranges.empty())
        {
            // One request: the next range joins the first when the gap is small, else it waits.
            if (range.offset - ranges.back().end() > SingleRangeGap)
                break;
            // The joined range also covers the chunks in the gap, though the base may hold them.
            // Chunks 3 to 4 joined with 7 to 9 give first chunk 3 and count 7 + 3 - 3 = 7, that is
            // 3 to 9.
            ranges.back().length = range.end() - ranges.back().offset;
            ranges.back().chunkCount = range.firstChunk + range.chunkCount - ranges.back().firstChunk;
            continue;
        }
        ranges.push_back(range);
    }
    return ranges;
}

// Puts a writer's result into the words of an Outcome; nothing for Ok, so callers can return or
// test it directly. WriteFailed carries no reason here.
std::optional<DifferentialDownload::Outcome> DifferentialDownload::writerFailed(RebuildWriter::Result result)
{
    const std::string chunk = "chunk " + std::to_string(writer.failedChunk());
    switch (result)
    {
    case RebuildWriter::Result::Ok:
        return std::nullopt;
    case RebuildWriter::Result::BaseChanged:
        return Outcome{Ending::FallBack, "the base installer changed on disk (its " + chunk +
                                             " no longer has the hash its block map lists)"};
    case RebuildWriter::Result::Damaged:
        return Outcome{Ending::FallBack, "the server sent bytes of " + chunk + " that do not have its hash"};
    case RebuildWriter::Result::Gap:
        return Outcome{Ending::FallBack, "the server's answer skipped " + chunk};
    case RebuildWriter::Result::WriteFailed:
        return Outcome{Ending::WriteFailed, {}};
    }
    return std::nullopt;
}

// Sends one request and feeds its answer to the writer. An empty result means either that bytes
// arrived or that the server is now asked for single ranges; `run` tells these apart by the
// writer's position.
std::optional<DifferentialDownload::Outcome> DifferentialDownload::fetch(const std::vector<FetchRange>& ranges)
{
    ++requestCount;
    // Clears any resume offset in the shared transfer, as the ranges alone say what is wanted.
    transfer.SetStart(0);
    transfer.SetRanges(rangesText(ranges));
    // The ranges are this request's alone, whatever ends it (a URL that cannot be parsed raises).
    struct RangesReset
    {
        HttpTransfer& transfer;
        ~RangesReset() { transfer.SetRanges(std::string()); }
    } reset{transfer};
    transfer.OpenRequest(url, HttpTransfer::Headers());
    if (!transfer.IsOk())
        return refused(ranges);
    const int code = transfer.GetResponseCode();
    if (code == 206)
        return readParts(ranges);
    // The whole file: not what was asked for, and left unread.
    transfer.CloseConnection();
    // Only a request for several ranges deserves another try: some servers honour one range but
    // answer a list with the whole file.
    if (ranges.size() > 1)
    {
        useSingleRanges("answered several ranges with the whole file (" + std::to_string(code) + ")");
        return std::nullopt;
    }
    return Outcome{Ending::FallBack, "the server ignores byte ranges (it answered " + std::to_string(code) +
                                         " with the whole file)"};
}

std::optional<DifferentialDownload::Outcome> DifferentialDownload::refused(const std::vector<FetchRange>& ranges)
{
    const std::string reason = transfer.GetFailureReason();
    if (transfer.GetStatus() == TransferStatus::ConnectionFailed)
    {
        // A stop can itself break the connection, so it is asked about before the failure is
        // reported as an interruption.
        if (hooks.stopped && hooks.stopped())
            return Outcome{Ending::Paused, {}};
        return Outcome{Ending::Interrupted, reason};
    }
    const int code = transfer.GetResponseCode();
    // An error answer to a list of ranges may be due to the list itself, so it is retried singly;
    // the same answer to one range is final.
    if (ranges.size() > 1 && code >= 400)
    {
        useSingleRanges("answered several ranges with " + std::to_string(code));
        return std::nullopt;
    }
    return Outcome{Ending::FallBack, "a byte range was refused: " + reason};
}

std::optional<DifferentialDownload::Outcome> DifferentialDownload::readParts(const std::vector<FetchRange>& ranges)
{
    // The file offset of the next body byte: `part` sets it from each Content-Range and `bytes`
    // moves it on. A part starting at 500 whose bytes come as 300 and 200 is handed to the writer
    // at 500 and at 800.
    std::uint64_t at = 0;
    std::string mismatch;
    const auto part = [&](const ContentRange& range) {
        // A negative total is not compared. A different length means that the server holds another
        // file than the block map describes, so none of its ranges would fit.
        if (range.total >= 0 && static_cast<std::uint64_t>(range.total) != wanted.fileSize)
            mismatch = "the server's file is " + std::to_string(range.total) + " bytes long, not the " +
                       std::to_string(wanted.fileSize) + " its block map describes";
        at = range.first;
        return mismatch.empty();
    };
    const auto bytes = [&](const char* data, std::size_t count) {
        writerResult = writer.take(at, data, count);
        at += count;
        return writerResult == RebuildWriter::Result::Ok;
    };
    // A boundary means a multipart body, whose parts carry their own ranges; without one, the
    // answer's Content-Range header must place the whole body.
    const std::optional<std::string> boundary = MultipartByteRanges::boundaryOf(transfer.GetContentType());
    std::optional<MultipartByteRanges> parts;
    std::function<bool(const char*, std::size_t)> feed = bytes;
    if (boundary)
    {
        parts.emplace(*boundary, MultipartByteRanges::Sink{part, bytes});
        feed = [&parts](const char* data, std::size_t count) { return parts->feed(data, count); };
    }
    else
    {
        const std::optional<ContentRange> range = ContentRange::parse(transfer.GetContentRange());
        if (!range || !part(*range))
        {
            transfer.CloseConnection();
            return Outcome{Ending::FallBack, mismatch.empty() ? "the server answered a byte range with a "
                                                                "Content-Range that cannot be read"
                                                              : mismatch};
        }
        // The body is still read, since its bytes can be used; just the following requests change.
        if (ranges.size() > 1)
            useSingleRanges("answered several ranges with a single one");
    }
    // Cleared before reading, so that a result left by an earlier answer is not taken for this
    // one's.
    writerResult = RebuildWriter::Result::Ok;
    const BodyRead read = readBody(feed);
    // A body may end inside a chunk, which cannot be checked against its hash; the next request
    // starts again at the writer's position.
    writer.dropPartial();
    if (!read.refused)
        return read.ending;
    // Tested before the writer's result, because a refused part leaves that at Ok and would
    // otherwise be reported as a malformed body.
    if (!mismatch.empty())
        return Outcome{Ending::FallBack, mismatch};
    // A gap can come from parts sent in another order, which single ranges avoid. Once single
    // ranges are in use, it falls through to writerFailed and ends the run.
    if (writerResult == RebuildWriter::Result::Gap && !singleRanges)
    {
        useSingleRanges("answered several ranges out of order");
        return std::nullopt;
    }
    if (writerResult != RebuildWriter::Result::Ok)
        return writerFailed(writerResult);
    // Here neither the length nor the writer objected, so the multipart parser refused the bytes.
    const std::string malformed = parts ? parts->error() : std::string("its bytes were refused");
    if (!singleRanges)
    {
        useSingleRanges("answered several ranges with a malformed multipart body (" + malformed + ")");
        return std::nullopt;
    }
    return Outcome{Ending::FallBack, "the server's multipart answer is malformed (" + malformed + ")"};
}

DifferentialDownload::BodyRead DifferentialDownload::readBody(const std::function<bool(const char*, std::size_t)>& feed)
{
    FeedBuffer buffer(feed);
    std::ostream out(&buffer);
    BodyRead read;
    while (!transfer.BodyEnded())
    {
        transfer.ReadChunk(out);
        // Looked at before progress is reported or a stop is honoured, so that the caller learns
        // why the bytes were refused.
        if (buffer.refused())
        {
            transfer.CloseConnection();
            read.refused = true;
            break;
        }
        reportMade();
        if (hooks.stopped && hooks.stopped())
        {
            transfer.CloseConnection();
            read.ending = Outcome{Ending::Paused, {}};
            break;
        }
    }
    // Counts what was received even when the answer was refused or paused, as those bytes crossed
    // the network too.
    fetched += static_cast<std::uint64_t>(transfer.GetReceived());
    if (read.refused || read.ending)
        return read;
    // The loop also ends when the connection breaks, so the status must tell a complete body from
    // a cut one. Chunks made before the break stay made.
    if (transfer.GetStatus() != TransferStatus::BodyComplete)
        read.ending = Outcome{Ending::Interrupted, transfer.GetFailureReason()};
    return read;
}

} // namespace Corvane::UpdateManager
