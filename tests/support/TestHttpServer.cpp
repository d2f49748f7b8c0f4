#include "tests/support/TestHttpServer.h"

#include <Poco/Event.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NumberParser.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <boost/filesystem.hpp>

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace Corvane::Testing {

using Poco::Net::HTTPResponse;

std::string RecordedRequest::header(const std::string& name) const
{
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

struct TestHttpServer::State
{
    bool secure = false;
    Poco::Event stopping{Poco::Event::EVENT_MANUALRESET};
    Poco::Event released{Poco::Event::EVENT_MANUALRESET};
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<const std::string>> files;
    std::string folder;
    std::vector<std::pair<std::string, std::string>> aliases;
    std::map<std::string, Behaviour> behaviours;
    std::vector<RecordedRequest> requests;
};

namespace {

// The body of one answer: a file in memory or on disk.
class Content
{
public:
    bool found() const { return memory != nullptr || !diskPath.empty(); }
    std::int64_t size() const { return memory ? static_cast<std::int64_t>(memory->size()) : diskSize; }

    static Content lookUp(const TestHttpServer::State& state, std::string path)
    {
        for (const auto& [prefix, target] : state.aliases)
            if (path.compare(0, prefix.size(), prefix) == 0)
            {
                path = target;
                break;
            }
        Content content;
        const auto file = state.files.find(path);
        if (file != state.files.end())
        {
            content.memory = file->second;
            return content;
        }
        if (state.folder.empty() || path.find("..") != std::string::npos)
            return content;
        const boost::filesystem::path disk = boost::filesystem::path(state.folder) / path;
        boost::system::error_code error;
        if (boost::filesystem::is_regular_file(disk, error))
        {
            content.diskPath = disk.string();
            content.diskSize = static_cast<std::int64_t>(boost::filesystem::file_size(disk, error));
        }
        return content;
    }

    // Writes bytes [from, from + count) to `out`.
    void write(std::ostream& out, std::int64_t from, std::int64_t count) const
    {
        if (memory)
        {
            out.write(memory->data() + from, static_cast<std::streamsize>(count));
            return;
        }
        std::ifstream in(diskPath, std::ios::binary);
        in.seekg(from);
        std::vector<char> block(256 * 1024);
        while (count > 0 && in && out)
        {
            const std::int64_t wanted = std::min<std::int64_t>(count, static_cast<std::int64_t>(block.size()));
            in.read(block.data(), static_cast<std::streamsize>(wanted));
            const std::streamsize got = in.gcount();
            if (got <= 0)
                break;
            out.write(block.data(), got);
            count -= got;
        }
    }

private:
    std::shared_ptr<const std::string> memory;
    std::string diskPath;
    std::int64_t diskSize = 0;
};

int unacknowledgedBytes(Poco::Net::StreamSocket& socket)
{
    int pending = 0;
    if (::ioctl(socket.impl()->sockfd(), SIOCOUTQ, &pending) != 0)
        return 0;
    return pending;
}

class Handler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit Handler(std::shared_ptr<TestHttpServer::State> state_) : state(std::move(state_)) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        RecordedRequest recorded;
        recorded.method = request.getMethod();
        recorded.uri = request.getURI();
        for (const auto& [name, value] : request)
            recorded.headers[name] = value;
        const std::string path = Poco::URI(request.getURI()).getPath();

        Behaviour behaviour;
        Content content;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->requests.push_back(recorded);
            const auto found = state->behaviours.find(path);
            if (found != state->behaviours.end())
                behaviour = found->second;
            content = Content::lookUp(*state, path);
        }
        response.setKeepAlive(false);
        Poco::Net::StreamSocket& socket = static_cast<Poco::Net::HTTPServerRequestImpl&>(request).socket();

        if (!behaviour.rawReply.empty())
        {
            socket.sendBytes(behaviour.rawReply.data(), static_cast<int>(behaviour.rawReply.size()));
            socket.shutdown();
            return;
        }
        if (behaviour.stallBeforeHead)
        {
            state->stopping.wait();
            return;
        }
        for (const auto& [name, value] : behaviour.headers)
            response.set(name, value);
        if (!behaviour.contentDisposition.empty())
            response.set("Content-Disposition", behaviour.contentDisposition);
        if (!behaviour.contentRange.empty())
            response.set("Content-Range", behaviour.contentRange);

        if (behaviour.status != 0 || !content.found())
        {
            const int code = behaviour.status != 0 ? behaviour.status : 404;
            response.setStatusAndReason(static_cast<HTTPResponse::HTTPStatus>(code));
            const std::string body = "answer " + std::to_string(code) + " for " + path;
            response.setContentLength(static_cast<std::streamsize>(body.size()));
            response.send() << body;
            return;
        }

        const std::int64_t size = content.size();
        std::int64_t start = 0;
        const std::string range = request.get("Range", "");
        if (!behaviour.refuseRanges && range.compare(0, 6, "bytes=") == 0)
        {
            Poco::Int64 first = 0;
            const std::string text = range.substr(6, range.find('-') - 6);
            if (Poco::NumberParser::tryParse64(text, first) && first >= 0)
            {
                start = first;
                if (start >= size)
                {
                    response.setStatusAndReason(HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
                    if (behaviour.contentRange.empty())
                        response.set("Content-Range", "bytes */" + std::to_string(size));
                    response.setContentLength(0);
                    response.send();
                    return;
                }
                response.setStatusAndReason(HTTPResponse::HTTP_PARTIAL_CONTENT);
                if (behaviour.contentRange.empty())
                    response.set("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(size - 1) +
                                                      "/" + std::to_string(size));
            }
        }
        std::int64_t length = size - start;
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

        std::ostream& out = response.send();
        if (behaviour.holdAfter >= 0 && behaviour.holdAfter < length)
        {
            content.write(out, start, behaviour.holdAfter);
            out.flush();
            state->released.wait();
            start += behaviour.holdAfter;
            length -= behaviour.holdAfter;
        }
        std::int64_t toSend = length;
        if (behaviour.cutAfter >= 0)
            toSend = std::min(toSend, behaviour.cutAfter);
        if (behaviour.stallAfter >= 0)
            toSend = std::min(toSend, behaviour.stallAfter);
        content.write(out, start, toSend);
        out.flush();
        if (behaviour.stallAfter >= 0 && behaviour.stallAfter < length)
        {
            state->stopping.wait();
            return;
        }
        if (behaviour.cutAfter >= 0 && behaviour.cutAfter < length)
        {
            if (behaviour.resetOnCut)
            {
                // A reset discards what is still unsent: wait until the peer has everything first.
                for (int tries = 0; tries < 2000 && unacknowledgedBytes(socket) > 0; ++tries)
                    Poco::Thread::sleep(1);
                socket.setLinger(true, 0);
                socket.close();
            }
            else
            {
                socket.shutdown();
            }
        }
    }

private:
    std::shared_ptr<TestHttpServer::State> state;
};

class HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit HandlerFactory(std::shared_ptr<TestHttpServer::State> state_) : state(std::move(state_)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        return new Handler(state);
    }

private:
    std::shared_ptr<TestHttpServer::State> state;
};

Poco::Net::ServerSocket openSocket(const TestHttpServer::Options& options)
{
    const Poco::Net::SocketAddress address("127.0.0.1", options.port);
    if (!options.secure)
        return Poco::Net::ServerSocket(address);
    Poco::Net::Context::Ptr context(new Poco::Net::Context(Poco::Net::Context::SERVER_USE, options.keyFile,
                                                           options.certificateFile, "",
                                                           Poco::Net::Context::VERIFY_NONE));
    return Poco::Net::SecureServerSocket(address, 64, context);
}

} // namespace

struct TestHttpServer::Runner
{
    Runner(const Options& options, const std::shared_ptr<State>& state)
        : socket(openSocket(options)), pool(2, 64),
          server(new HandlerFactory(state), pool, socket, makeParams())
    {
        server.start();
    }

    static Poco::Net::HTTPServerParams::Ptr makeParams()
    {
        Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
        params->setMaxThreads(64);
        params->setMaxQueued(128);
        params->setKeepAlive(false);
        return params;
    }

    Poco::Net::ServerSocket socket;
    Poco::ThreadPool pool;
    Poco::Net::HTTPServer server;
};

TestHttpServer::TestHttpServer() : TestHttpServer(Options()) {}

TestHttpServer::TestHttpServer(const Options& options) : state(std::make_shared<State>())
{
    state->secure = options.secure;
    runner = std::make_unique<Runner>(options, state);
}

TestHttpServer::~TestHttpServer()
{
    state->stopping.set();
    state->released.set();
    runner->server.stopAll(true);
    runner->pool.joinAll();
}

std::uint16_t TestHttpServer::port() const
{
    return runner->socket.address().port();
}

std::string TestHttpServer::baseUrl() const
{
    return std::string(state->secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

void TestHttpServer::addFile(const std::string& path, std::string content)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->files[path] = std::make_shared<const std::string>(std::move(content));
}

void TestHttpServer::serveFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->folder = folder;
}

void TestHttpServer::addAlias(const std::string& prefix, const std::string& path)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->aliases.emplace_back(prefix, path);
}

void TestHttpServer::setBehaviour(const std::string& path, const Behaviour& behaviour)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->behaviours[path] = behaviour;
}

void TestHttpServer::releaseHeld()
{
    state->released.set();
}

std::vector<RecordedRequest> TestHttpServer::requests() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->requests;
}

void TestHttpServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->requests.clear();
}

} // namespace Corvane::Testing
