/*
 * Plays the faults set for a path on top of the normal resources server. The handler passed to the
 * base class calls State::answer for an exchange: it returns false when the path has no Behaviour,
 * which leaves the normal answer to the base, and otherwise copies the Behaviour and acts on the
 * copy. The handler and the server object share one State, whose mutex guards the map and whose
 * two events wake answers that wait. The destructor sets both events before the base class is
 * destroyed, since a waiting answer would otherwise keep its thread from ending.
 */
#include "tests/support/TestHttpServer.h"

#include "tools/resources-server/Exchange.h"

#include <Poco/Event.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Thread.h>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

namespace Corvane::Testing {

using Corvane::Tools::AnswerBody;
using Corvane::Tools::Exchange;
using Corvane::Tools::ServedContent;
using Poco::Net::HTTPResponse;

struct TestHttpServer::State
{
    // Manual reset keeps an event set once it is signalled, so one set() wakes all the answers
    // waiting on it and lets later ones through.
    Poco::Event stopping{Poco::Event::EVENT_MANUALRESET};
    Poco::Event released{Poco::Event::EVENT_MANUALRESET};
    // Guards behaviours, including the cutTimes and stallTimes that count down inside its entries.
    std::mutex mutex;
    std::map<std::string, Behaviour> behaviours;

    // Answers an exchange whose path has a Behaviour; false for the normal answer.
    bool answer(Exchange& exchange);
    // Sends the head and the body chosen, with the faults of `behaviour` that concern the body.
    void sendBody(Exchange& exchange, const Behaviour& behaviour, const AnswerBody& body);
    // Sends a whole 200 answer (head and file, the byte at corruptAt changed) one byte at a time,
    // dripMilliseconds apart, until the stop.
    void dripWhole(Exchange& exchange, const Behaviour& behaviour);
};

namespace {

// Bytes in the socket's send queue that the peer has not acknowledged yet. A failed query counts
// as none, which ends the wait in endCut.
int unacknowledgedBytes(Poco::Net::StreamSocket& socket)
{
    int pending = 0;
    if (::ioctl(socket.impl()->sockfd(), SIOCOUTQ, &pending) != 0)
        return 0;
    return pending;
}

// The first knob that applies wins: chunked, then noLength, then a contentLength text, then the
// true length. It must run before the head is sent.
void setLength(Poco::Net::HTTPServerResponse& response, const Behaviour& behaviour, std::int64_t length)
{
    if (behaviour.chunked)
        response.setChunkedTransferEncoding(true);
    else if (behaviour.noLength)
    {
        response.setChunkedTransferEncoding(false);
        response.setContentLength(HTTPResponse::UNKNOWN_CONTENT_LENGTH);
    }
    else if (!behaviour.contentLength.empty())
        response.set("Content-Length", behaviour.contentLength);
    else
        response.setContentLength64(length);
}

// The file's byte at `offset` changed, or nothing past the end of the file.
std::optional<char> corrupted(const ServedContent& content, std::int64_t offset)
{
    // The default corruptAt of -1 ends here, so nothing is changed.
    if (offset < 0 || offset >= content.size())
        return std::nullopt;
    std::ostringstream original;
    content.write(original, offset, 1);
    if (original.str().size() != 1)
        return std::nullopt;
    // Flipping all eight bits guarantees a different byte: 0x41 becomes 0xBE.
    return static_cast<char>(original.str()[0] ^ 0xFF);
}

// Writes slices of an answer's body with the file's byte at Behaviour::corruptAt changed wherever the body
// holds it.
class BodyWriter
{
public:
    // Keeps a reference to the body, which must outlive the writer.
    BodyWriter(const AnswerBody& body_, const ServedContent& content, std::int64_t corruptAt)
        : body(body_), changed(corrupted(content, corruptAt))
    {
        // One file byte can have several places in a body, as when ranges overlap.
        if (changed)
            places = body.placesOf(corruptAt);
    }

    void write(std::ostream& out, std::int64_t from, std::int64_t count) const
    {
        const std::int64_t end = from + count;
        // Copies up to each place, puts the changed byte and goes on behind it. With from 0, count
        // 10 and a place at 4, it writes bytes 0 to 3, the changed byte, then 5 to 9. This works
        // only because the places are in increasing order.
        for (const std::int64_t place : places)
            if (place >= from && place < end)
            {
                body.write(out, from, place - from);
                out.put(*changed);
                from = place + 1;
            }
        body.write(out, from, end - from);
    }

private:
    const AnswerBody& body;
    std::optional<char> changed;
    std::vector<std::int64_t> places; // in increasing order
};

void endCut(Poco::Net::StreamSocket& socket, bool reset)
{
    if (!reset)
    {
        socket.shutdown();
        return;
    }
    // A reset discards what is still unsent: wait until the peer has everything first.
    for (int tries = 0; tries < 2000 && unacknowledgedBytes(socket) > 0; ++tries)
        Poco::Thread::sleep(1);
    // A linger time of zero makes close() send a reset instead of the orderly end. The wait above
    // is bounded at 2000 pauses of 1 ms, so a peer that stops reading cannot block it for good.
    socket.setLinger(true, 0);
    socket.close();
}

} // namespace

bool TestHttpServer::State::answer(Exchange& exchange)
{
    Behaviour behaviour;
    {
        // The lock covers only the lookup and the copy, so an answer that stalls later blocks
        // neither other requests nor setBehaviour.
        std::lock_guard<std::mutex> lock(mutex);
        const auto found = behaviours.find(exchange.path());
        if (found == behaviours.end())
            return false;
        behaviour = found->second;
        // The count goes down in the stored entry while the copy decides this answer. With
        // cutTimes 1, the first answer is cut and leaves 0; the second finds 0 and goes out uncut.
        // A negative count is never lowered, so the cut applies to every answer.
        if (behaviour.cutAfter >= 0 && behaviour.cutTimes >= 0)
        {
            if (found->second.cutTimes == 0)
                behaviour.cutAfter = -1;
            else
                --found->second.cutTimes;
        }
        if (behaviour.stallAfter >= 0 && behaviour.stallTimes >= 0)
        {
            if (found->second.stallTimes == 0)
                behaviour.stallAfter = -1;
            else
                --found->second.stallTimes;
        }
    }
    Poco::Net::HTTPServerResponse& response = exchange.response();
    Poco::Net::StreamSocket& socket = exchange.socket();

    // Not an HTTP answer: no body bytes are counted.
    if (!behaviour.rawReply.empty())
    {
        socket.sendBytes(behaviour.rawReply.data(), static_cast<int>(behaviour.rawReply.size()));
        socket.shutdown();
        return true;
    }
    if (behaviour.stallBeforeHead)
    {
        stopping.wait();
        return true;
    }
    // Comes before the header and status knobs, which therefore have no effect on a dripped head.
    if (behaviour.dripHead && exchange.content().found())
    {
        dripWhole(exchange, behaviour);
        return true;
    }
    // Set first, so that contentDisposition and contentRange replace an entry of the same name.
    for (const auto& [name, value] : behaviour.headers)
        response.set(name, value);
    if (!behaviour.contentDisposition.empty())
        response.set("Content-Disposition", behaviour.contentDisposition);
    if (!behaviour.contentRange.empty())
        response.set("Content-Range", behaviour.contentRange);

    // A path without content can still have a Behaviour; it gets 404 unless a status is given.
    if (behaviour.status != 0 || !exchange.content().found())
    {
        exchange.answerStatus(behaviour.status != 0 ? behaviour.status : HTTPResponse::HTTP_NOT_FOUND);
        return true;
    }
    const std::optional<AnswerBody> body = exchange.selectBody(!behaviour.refuseRanges, behaviour.multiRange);
    if (body)
        sendBody(exchange, behaviour, *body);
    return true;
}

void TestHttpServer::State::sendBody(Exchange& exchange, const Behaviour& behaviour, const AnswerBody& body)
{
    const BodyWriter writer(body, exchange.content(), behaviour.corruptAt);
    std::int64_t start = 0;
    std::int64_t length = body.length();
    // Announces the full length even if the body will be cut or stalled, so that the client can
    // tell that bytes are lacking.
    setLength(exchange.response(), behaviour, length);

    std::ostream& out = exchange.send();
    // A body no longer than holdAfter is not held. For 100 bytes and holdAfter 40, the first 40
    // are flushed, and after the release start is 40 and length 60.
    if (behaviour.holdAfter >= 0 && behaviour.holdAfter < length)
    {
        writer.write(out, start, behaviour.holdAfter);
        out.flush();
        released.wait();
        start += behaviour.holdAfter;
        length -= behaviour.holdAfter;
    }
    if (behaviour.dripMilliseconds > 0)
    {
        // tryWait is both the pause between bytes and the check for the stop. The loop also ends
        // when the stream fails because the client has left.
        for (std::int64_t i = 0; i < length && out.good() && !stopping.tryWait(behaviour.dripMilliseconds); ++i)
        {
            writer.write(out, start + i, 1);
            out.flush();
        }
        return;
    }
    std::int64_t toSend = length;
    if (behaviour.cutAfter >= 0)
        toSend = std::min(toSend, behaviour.cutAfter);
    if (behaviour.stallAfter >= 0)
        toSend = std::min(toSend, behaviour.stallAfter);
    writer.write(out, start, toSend);
    out.flush();
    // A limit equal to the length changes nothing: the body is complete and the answer ends
    // normally.
    if (behaviour.stallAfter >= 0 && behaviour.stallAfter < length)
        stopping.wait();
    else if (behaviour.cutAfter >= 0 && behaviour.cutAfter < length)
        endCut(exchange.socket(), behaviour.resetOnCut);
}

// Writes to the socket directly, since the exchange's stream would send the head in its own way.
// The body bytes must therefore be counted here, while those of the head are left out.
void TestHttpServer::State::dripWhole(Exchange& exchange, const Behaviour& behaviour)
{
    const AnswerBody body(exchange.content(), Corvane::Tools::ByteRange::whole(exchange.content().size()));
    std::ostringstream bodyBytes;
    BodyWriter(body, exchange.content(), behaviour.corruptAt).write(bodyBytes, 0, body.length());
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.length()) + "\r\n\r\n";
    const std::string bytes = head + bodyBytes.str();
    Poco::Net::StreamSocket& socket = exchange.socket();
    try
    {
        for (std::size_t i = 0; i < bytes.size() && !stopping.tryWait(behaviour.dripMilliseconds); ++i)
        {
            if (i >= head.size())
                exchange.countBodyBytes(1);
            socket.sendBytes(bytes.data() + i, 1);
        }
    }
    catch (const Poco::Exception&)
    {
        // The client went away.
    }
}

TestHttpServer::TestHttpServer() : TestHttpServer(Options()) {}

TestHttpServer::TestHttpServer(const Options& options) : TestHttpServer(options, std::make_shared<State>()) {}

// The base class is built before the state member, so the handler captures the parameter. Its own
// copy of the pointer keeps State alive for as long as the handler exists.
TestHttpServer::TestHttpServer(const Options& options, std::shared_ptr<State> faults)
    : ResourcesServer(options, [faults](Exchange& exchange) { return faults->answer(exchange); }),
      state(std::move(faults))
{
}

TestHttpServer::~TestHttpServer()
{
    // Answers that stall or wait for a release end now; the resources server then stops and joins them.
    state->stopping.set();
    state->released.set();
}

// Replaces the whole entry, so the cut and stall counts start afresh. Answers already under way
// keep their copy.
void TestHttpServer::setBehaviour(const std::string& path, const Behaviour& behaviour)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->behaviours[path] = behaviour;
}

void TestHttpServer::releaseHeld()
{
    state->released.set();
}

} // namespace Corvane::Testing
