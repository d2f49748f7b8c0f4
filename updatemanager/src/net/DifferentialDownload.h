#pragma once

#include "updatemanager/src/blockmap/BlockMap.h"
#include "updatemanager/src/blockmap/RebuildPlan.h"
#include "updatemanager/src/net/RebuildWriter.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Corvane::UpdateManager {

class HttpTransfer;

// Makes a file from a base file and byte ranges of its URL, as a rebuild plan says (RebuildWriter writes it,
// in order, chunk after checked chunk). One request at a time, through the transfer of every download
// (redirects, proxy, TLS and credentials as there). Up to MaxRangesPerRequest ranges go in one request; a
// server that does not answer them as "multipart/byteranges" (501, 206 with the first range only, 200 with
// the whole file, parts out of order) gets one range per request from then on, decided once per server
// for the life of the process, and an unwanted body is left unread. What cannot be made this way (a server
// that ignores ranges, bytes whose hash differs, a base changed on disk) ends in a fall-back with a reason.
class DifferentialDownload
{
public:
    static constexpr std::size_t MaxRangesPerRequest = 64;

    enum class Ending
    {
        Made,        // the whole file is written
        Paused,      // stopped by its owner
        Interrupted, // a request failed or broke off: what is written stays, and a later run goes on from it
        FallBack,    // this way cannot make the file (see `reason`)
        WriteFailed
    };
    struct Outcome
    {
        Ending ending = Ending::FallBack;
        std::string reason;
    };
    struct Hooks
    {
        std::function<bool()> stopped;                 // asked between pieces of work
        std::function<void(std::uint64_t made)> made;  // told how many bytes of the file are written
    };

    DifferentialDownload(HttpTransfer& transfer, std::string url, const BlockMap& wanted, const RebuildPlan& plan,
                         int baseFd, std::ostream& out, std::size_t fromChunk, Hooks hooks);

    Outcome run();

    // The body bytes received for ranges (multipart heads included) and the requests sent.
    std::uint64_t fetchedBytes() const { return fetched; }
    int requests() const { return requestCount; }
    std::uint64_t copiedBytes() const { return writer.copiedBytes(); }

    // Whether the server of `url` was found to take one range per request only; for tests.
    static bool SingleRangesOnly(const std::string& url);
    static void ForgetServers();

private:
    // The ranges of the next request: those still wanted from the position on, as many as the server takes.
    std::vector<FetchRange> nextRanges() const;
    // Copies the base's chunks from the position on, up to the first that must be fetched.
    Outcome copyBase();
    // Sends one request for `ranges` and writes what its answer holds; nothing while the work goes on.
    std::optional<Outcome> fetch(const std::vector<FetchRange>& ranges);
    std::optional<Outcome> refused(const std::vector<FetchRange>& ranges);
    std::optional<Outcome> readParts(const std::vector<FetchRange>& ranges);
    // How reading an answer's body ended: `feed` refused its bytes, or the work ends (`ending`), or neither.
    struct BodyRead
    {
        bool refused = false;
        std::optional<Outcome> ending;
    };
    BodyRead readBody(const std::function<bool(const char*, std::size_t)>& feed);
    std::optional<Outcome> writerFailed(RebuildWriter::Result result);
    void useSingleRanges(const std::string& why);
    void reportMade();

    HttpTransfer& transfer;
    std::string url;
    const BlockMap& wanted;
    const RebuildPlan& plan;
    RebuildWriter writer;
    Hooks hooks;
    bool singleRanges = false;
    std::uint64_t fetched = 0;
    int requestCount = 0;
    RebuildWriter::Result writerResult = RebuildWriter::Result::Ok;
};

} // namespace Corvane::UpdateManager
