/*
 * Runs a local HTTP or HTTPS server that records every request it handles and answers from its
 * served files. Poco's server gets a handler per request from the factory, and each handler calls
 * `State::answer`, which records the request, finds the content and lets the hook or the exchange
 * answer. The state is shared between the server object and the answering threads, and a mutex
 * guards its record of requests. `Runner` holds the socket, the thread pool and the Poco server,
 * and starts listening as it is constructed.
 */
#include "tools/resources-server/ResourcesServer.h"

#include "tools/resources-server/ServedFiles.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <atomic>
#include <functional>
#include <mutex>

namespace Corvane::Tools {

struct ResourcesServer::State
{
    bool secure = false;
    Hook hook;
    ServedFiles files;
    mutable std::mutex mutex; // guards `requests` and `bodyBytes`
    // Entry i here belongs to entry i of `bodyBytes`, so the two vectors must grow and be cleared
    // together under one lock.
    std::vector<RecordedRequest> requests;
    // The body bytes sent for each request recorded, counted by its exchange while it answers.
    std::vector<std::shared_ptr<std::atomic<std::int64_t>>> bodyBytes;

    void answer(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
};

namespace {

using Answer = std::function<void(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&)>;

RecordedRequest record(const Poco::Net::HTTPServerRequest& request)
{
    RecordedRequest recorded;
    recorded.method = request.getMethod();
    recorded.uri = request.getURI();
    // A header sent twice under the same spelling keeps only its last value; spellings that differ
    // in case stay separate entries.
    for (const auto& [name, value] : request)
        recorded.headers[name] = value;
    return recorded;
}

class Handler : public Poco::Net::HTTPRequestHandler
{
public:
    explicit Handler(Answer answer_) : answer(std::move(answer_)) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override
    {
        answer(request, response);
    }

private:
    Answer answer;
};

class HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory
{
public:
    explicit HandlerFactory(Answer answer_) : answer(std::move(answer_)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override
    {
        // Poco's server takes ownership of the handler and deletes it after the request.
        return new Handler(answer);
    }

private:
    Answer answer;
};

// Listens on the port of `options` alone: the address may be taken again at once after an earlier server,
// but a port that another server listens on is refused (the library's default would share it with that one).
Poco::Net::ServerSocket openSocket(const ResourcesServerOptions& options)
{
    const Poco::Net::SocketAddress address("127.0.0.1", options.port);
    Poco::Net::ServerSocket socket;
    // Poco sockets are handles to a shared implementation, so assigning the secure socket to the
    // plain type keeps TLS working, and the calls below reach the secure implementation.
    if (options.secure)
        socket = Poco::Net::SecureServerSocket(new Poco::Net::Context(
            Poco::Net::Context::SERVER_USE, options.keyFile, options.certificateFile, "",
            Poco::Net::Context::VERIFY_NONE));
    socket.bind(address, true, false);
    socket.listen(64);
    return socket;
}

Poco::Net::HTTPServerParams::Ptr serverParams()
{
    Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
    params->setMaxThreads(64);
    params->setMaxQueued(128);
    // Each connection carries one request, so an idle client does not hold a thread between
    // requests.
    params->setKeepAlive(false);
    return params;
}

} // namespace

// Records the request before anything is sent, so a client that has its answer finds the request
// in `requests`. The lock covers only the two insertions and not the answering, so a slow hook or
// client does not block other threads or readers of the record.
void ResourcesServer::State::answer(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response)
{
    // Shared by the record and the exchange: if `clearRequests` drops it from the record in the
    // middle of an answer, the exchange can still count into it.
    auto sent = std::make_shared<std::atomic<std::int64_t>>(0);
    {
        RecordedRequest recorded = record(request);
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(std::move(recorded));
        bodyBytes.push_back(sent);
    }
    const Poco::URI uri(request.getURI());
    std::string path = uri.getPath();
    ServedContent content = files.find(path, uri.getRawQuery());
    response.setKeepAlive(false);
    Exchange exchange(request, response, std::move(path), std::move(content), std::move(sent));
    // A hook that returns true has dealt with the exchange itself; after false the normal answer
    // follows, with any headers the hook has set on the response.
    if (hook && hook(exchange))
        return;
    exchange.answer();
}

// The member order matters: the server uses the socket and the pool, so it is declared last, to be
// constructed after them and destroyed before them.
struct ResourcesServer::Runner
{
    // The pool's upper limit of 64 threads equals the server's maximum in `serverParams`; change
    // the two together.
    Runner(const Options& options, Answer answer)
        : socket(openSocket(options)), pool(2, 64),
          server(new HandlerFactory(std::move(answer)), pool, socket, serverParams())
    {
        server.start();
    }

    Poco::Net::ServerSocket socket;
    Poco::ThreadPool pool;
    Poco::Net::HTTPServer server;
};

ResourcesServer::ResourcesServer() : ResourcesServer(Options()) {}

ResourcesServer::ResourcesServer(const Options& options, Hook hook) : state(std::make_shared<State>())
{
    state->secure = options.secure;
    // Set before the runner is made, because requests can arrive as soon as it starts and the
    // threads read the hook without a lock.
    state->hook = std::move(hook);
    // The answering threads share the state: it outlives this object until the last of them has ended.
    runner = std::make_unique<Runner>(options, [shared = state](Poco::Net::HTTPServerRequest& request,
                                                                Poco::Net::HTTPServerResponse& response) {
        shared->answer(request, response);
    });
}

ResourcesServer::~ResourcesServer()
{
    // Stops accepting and aborts the connections still open, then waits for the pool's threads, so
    // that none is running when the runner is destroyed.
    runner->server.stopAll(true);
    runner->pool.joinAll();
}

std::uint16_t ResourcesServer::port() const
{
    // Asked of the bound socket and not of the options, so that port 0, where the system picks a
    // free one, still gives the real number.
    return runner->socket.address().port();
}

std::string ResourcesServer::baseUrl() const
{
    return std::string(state->secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

void ResourcesServer::addFile(const std::string& path, std::string content)
{
    state->files.addFile(path, std::move(content));
}

void ResourcesServer::serveFolder(const std::string& folder)
{
    state->files.serveFolder(folder);
}

void ResourcesServer::addAlias(const std::string& prefix, const std::string& path)
{
    state->files.addAlias(prefix, path);
}

std::vector<RecordedRequest> ResourcesServer::requests() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    std::vector<RecordedRequest> recorded = state->requests;
    // The counters are read at this moment, under the lock that keeps both vectors aligned. An
    // answer still being written shows its count so far, and a later call may return more.
    for (std::size_t i = 0; i < recorded.size(); ++i)
        recorded[i].bodyBytesSent = *state->bodyBytes[i];
    return recorded;
}

void ResourcesServer::clearRequests()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->requests.clear();
    state->bodyBytes.clear();
}

} // namespace Corvane::Tools
