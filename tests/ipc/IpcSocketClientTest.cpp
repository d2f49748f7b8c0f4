// The local-socket message client against a test service that speaks the frame format byte by byte.
#include "ipc/IPCClient.h"
#include "ipc/SocketClient.h"
#include "tests/ipc/IpcPrinters.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using Corvane::IPC::IPCClient;
using Corvane::IPC::IPCErrorCode;
using Corvane::IPC::SocketClient;
using Corvane::IPC::TransportKind;

namespace {

// Joins the process id and a running counter: in process 812 the first name is "ipctest-812-0",
// the next "ipctest-812-1". The process id keeps test programs that run side by side apart, and
// the atomic increment keeps two threads from getting the same number.
std::string uniqueServerName()
{
    static std::atomic<int> counter{0};
    return "ipctest-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// Puts a signed 32-bit length in host byte order before the body. The length counts the body
// alone: "fire" becomes 4 + 4 = 8 bytes with the length 4 in front.
std::string withLength(const std::string& body)
{
    const std::int32_t length = static_cast<std::int32_t>(body.size());
    std::string bytes(sizeof length, '\0');
    std::memcpy(bytes.data(), &length, sizeof length);
    return bytes + body;
}

// A service at a socket path: accepts connections and reads and writes raw frames. Every wait is bounded
// so that a faulty client fails the test instead of hanging it.
class FrameServer
{
public:
    // The socket is listening when the constructor returns, so the kernel queues a client's
    // connection and its first bytes before accept() is called. That lets a test run the client
    // and the service in turn on one thread.
    explicit FrameServer(std::string socketPath) : path(std::move(socketPath))
    {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The array must also hold the terminating zero, so a path exactly as long as the array is
        // already too long. The copy below takes size() + 1 bytes.
        if (path.size() >= sizeof address.sun_path)
            throw std::runtime_error("path too long");
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ::unlink(path.c_str());
        // bind fails on a path that already exists, so a socket file left by an earlier run has to
        // be unlinked first.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 4) != 0)
            throw std::runtime_error("cannot listen at " + path);
    }
    ~FrameServer()
    {
        // The descriptors handed out by accept() belong to this object. A test may shut one down
        // but must not close it, or the number would be closed twice.
        for (int descriptor : accepted)
            ::close(descriptor);
        ::close(listener);
        ::unlink(path.c_str());
    }

    // Gives -1 when no client connects within the time of waitFor. poll ignores a negative
    // descriptor, so a readFrame(-1) that follows waits out its time and returns an empty string,
    // and the test fails at its comparison instead of hanging.
    int accept()
    {
        if (!waitFor(listener, POLLIN))
            return -1;
        const int descriptor = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        accepted.push_back(descriptor);
        return descriptor;
    }

    // The body of the next frame; empty when none came.
    std::string readFrame(int descriptor)
    {
        std::int32_t length = 0;
        // A length of zero passes, and readExactly then succeeds without waiting. An empty string
        // therefore stands for an empty frame as well as for a missing, cut off or negative-length
        // one.
        if (!readExactly(descriptor, reinterpret_cast<char*>(&length), sizeof length) || length < 0)
            return {};
        std::string body(static_cast<std::size_t>(length), '\0');
        return readExactly(descriptor, body.data(), body.size()) ? body : std::string();
    }

    // Sends the bytes without adding a length, which lets a test deliver a frame in pieces or
    // leave it unfinished.
    static void writeRaw(int descriptor, const std::string& bytes)
    {
        // A failed ASSERT_EQ leaves this helper but not the test that called it. MSG_NOSIGNAL
        // makes writing to a closed connection an error return; the default SIGPIPE would end the
        // whole test program. A partial send counts as a failure too.
        ASSERT_EQ(::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    static void writeFrame(int descriptor, const std::string& body) { writeRaw(descriptor, withLength(body)); }

    // Whether the client closed its end (end of stream).
    static bool peerClosed(int descriptor)
    {
        char byte;
        // Unread bytes hide the end of the stream: recv then returns 1 and the answer is false. A
        // test has to read the client's frames before it asks.
        return waitFor(descriptor, POLLIN) && ::recv(descriptor, &byte, 1, 0) == 0;
    }

private:
    static bool waitFor(int descriptor, short events)
    {
        pollfd wait{descriptor, events, 0};
        // The limit is 10000 milliseconds. poll also reports hang-ups and errors that were not
        // asked for, so true means that the next call will not block, not that data is there. A
        // time-out (0) and a failed poll (-1) both give false.
        return ::poll(&wait, 1, 10000) > 0;
    }
    static bool readExactly(int descriptor, char* buffer, std::size_t size)
    {
        // A stream socket may deliver a frame in several pieces, so the loop goes on from the
        // bytes already there. The time limit starts anew for each piece.
        for (std::size_t got = 0; got < size;)
        {
            if (!waitFor(descriptor, POLLIN))
                return false;
            const ssize_t n = ::recv(descriptor, buffer + got, size - got, 0);
            // Zero means the client closed its end and a negative value means an error. Either way
            // the frame cannot be completed, and readFrame drops what had arrived.
            if (n <= 0)
                return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::string path;
    int listener = -1;
    std::vector<int> accepted;
};

// Collects the notifications a client passes on.
struct Notifications
{
    // The client calls this from its reader thread while the test thread may be inside waitFor, so
    // the list is touched only under the mutex.
    void operator()(const std::string& payload)
    {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(payload);
        changed.notify_all();
    }
    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before the first wait, so notifications that came earlier count.
        // After ten seconds the function returns whatever is there, and the caller's comparison
        // then shows what is missing.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return received.size() >= count; });
        return received;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> received;
};

class IpcSocketClient : public ::testing::Test
{
protected:
    // Must stay before the service, whose path is worked out from this name: members are
    // initialized in the order of their declaration.
    std::string server = uniqueServerName();
    FrameServer service{SocketClient::socketPathFor(server)};
};

} // namespace

// Everything runs on one thread: request() returns before the service has accepted the connection,
// and the reply is collected later by receiveReply(). The plain send is read from the same
// descriptor, which shows that the client keeps its connection after a reply.
TEST_F(IpcSocketClient, RequestSendsTheFrameFormatAndReceivesTheReply)
{
    IPCClient client("tester", server, TransportKind::Socket, nullptr, 2000, false, true);
    ASSERT_EQ(client.request("hello there", true), IPCErrorCode(IPCErrorCode::NoError));
    const int peer = service.accept();
    EXPECT_EQ(service.readFrame(peer), "source:tester\nreply:1\nmessage:hello there");
    FrameServer::writeFrame(peer, "source:svc\nreply:0\nmessage:world");
    std::string reply;
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(reply, "world");

    // A plain send carries "reply:0" and completes once the frame is out.
    EXPECT_EQ(client.send("fire", true), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(service.readFrame(peer), "source:tester\nreply:0\nmessage:fire");
}

// The new name is set after construction and before the first message, so the source line must be
// made from the current name, not from the one given to the constructor.
TEST_F(IpcSocketClient, RenamedClientSendsItsNewName)
{
    IPCClient client("first", server, TransportKind::Socket, nullptr, 2000, false, true);
    client.setName("second");
    ASSERT_EQ(client.send("x", true), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(service.readFrame(service.accept()), "source:second\nreply:0\nmessage:x");
}

// A reply frame, and what the client makes of it: its payload, or BadMessage and an empty text.
struct ReplyCase
{
    // Becomes part of the test's name, so it must be unique in the list and made of letters,
    // digits or underscores.
    const char* label;
    std::string body;
    IPCErrorCode::Code result;
    std::string payload;
};

ReplyCase wellFormed(const char* label, const std::string& body, const std::string& payload)
{
    return ReplyCase{label, body, IPCErrorCode::NoError, payload};
}

ReplyCase malformed(const char* label, const std::string& body)
{
    return ReplyCase{label, body, IPCErrorCode::BadMessage, ""};
}

// GoogleTest finds this function through the namespace of ReplyCase, so the two must stay in the
// same one. Without it a failure would show the raw bytes of the struct.
void PrintTo(const ReplyCase& entry, std::ostream* out) { *out << entry.label; }

class IpcSocketClientReplies : public IpcSocketClient, public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P(IpcSocketClientReplies, FrameGivesItsPayloadOrBadMessage)
{
    SocketClient client("tester", server, nullptr, 2000, true);
    ASSERT_EQ(client.request("q", true), IPCErrorCode(IPCErrorCode::NoError));
    const int peer = service.accept();
    service.readFrame(peer);
    FrameServer::writeFrame(peer, GetParam().body);
    // Starts with a text that no case expects, so a BadMessage that left the old reply in place
    // would be noticed.
    std::string reply = "stale";
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(GetParam().result));
    EXPECT_EQ(reply, GetParam().payload);
}

// The accepted cases fix the limits of the parser. In "a\n\nb:c\n" the payload runs over several
// lines: the empty line stays, "b:c" is not taken as a key, and one final line feed goes. An empty
// payload is a success, while an empty body is a BadMessage, though both leave an empty text.
// Among the rejected ones, "messages" shows that a key must match whole and "10" that a valid
// first digit is not enough.
INSTANTIATE_TEST_SUITE_P(
    IpcFrames, IpcSocketClientReplies,
    ::testing::Values(wellFormed("WithReplyLine", "source:svc\nreply:0\nmessage:ok", "ok"),
                      wellFormed("WithoutReplyLine", "source:svc\nmessage:ok", "ok"),
                      wellFormed("ReplyOne", "source:svc\nreply:1\nmessage:ok", "ok"),
                      wellFormed("EmptyPayload", "source:svc\nmessage:", ""),
                      wellFormed("LinesJoinedFinalFeedDropped", "source:svc\nmessage:a\n\nb:c\n", "a\n\nb:c"),
                      wellFormed("LongerThanOnePiece", "source:svc\nmessage:" + std::string(5000, 'z'),
                                 std::string(5000, 'z')),
                      malformed("SecondKeyUnknown", "source:svc\nreply:0\npayload:x"),
                      malformed("KeyUnknownWithoutReplyLine", "source:svc\nmessages:x"),
                      malformed("ReplyValueTwo", "source:svc\nreply:2\nmessage:x"),
                      malformed("ReplyValueLong", "source:svc\nreply:10\nmessage:x"),
                      malformed("FirstLineOnlySource", "source\nmessage:x"),
                      malformed("FirstLineNotSource", "sender:svc\nmessage:x"),
                      malformed("NoColonAfterSource", "source:svc\nmessage"),
                      malformed("OneLineOnly", "source:svc"), malformed("EmptyBody", "")),
    [](const ::testing::TestParamInfo<ReplyCase>& entry) { return std::string(entry.param.label); });

TEST_F(IpcSocketClient, NotificationsDuringARequestReachTheCallbackAndDoNotEndTheWait)
{
    Notifications notifications;
    // std::ref is needed because the collector holds a mutex and cannot be copied into a callback.
    // It is declared before the client so that it outlives the client's reader thread.
    SocketClient client("tester", server, std::ref(notifications), 5000, true);
    ASSERT_EQ(client.request("q", true), IPCErrorCode(IPCErrorCode::NoError));
    const int peer = service.accept();
    service.readFrame(peer);
    // Notifications come both with and without the reply line. Both are sent ahead of the answer,
    // so receiveReply() must pass over two frames before it returns the third.
    FrameServer::writeFrame(peer, "source:svc\nreply:0\nnotif:first");
    FrameServer::writeFrame(peer, "source:svc\nnotif:second");
    FrameServer::writeFrame(peer, "source:svc\nreply:0\nmessage:answer");
    std::string reply;
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(reply, "answer");
    EXPECT_EQ(notifications.waitFor(2), (std::vector<std::string>{"first", "second"}));

    // While no request waits, the reader thread still passes notifications on.
    FrameServer::writeFrame(peer, "source:svc\nnotif:idle");
    // If the third notification does not come, the last entry is still "second" and the comparison
    // fails.
    EXPECT_EQ(notifications.waitFor(3).back(), "idle");
}

TEST_F(IpcSocketClient, FrameArrivingInPiecesIsPutTogether)
{
    SocketClient client("tester", server, nullptr, 5000, true);
    ASSERT_EQ(client.request("q", true), IPCErrorCode(IPCErrorCode::NoError));
    const int peer = service.accept();
    service.readFrame(peer);
    const std::string bytes = withLength("source:svc\nmessage:" + std::string(3000, 'p'));
    // The cuts fall inside the length and inside the body. The frame has 4 + 19 + 3000 = 3023
    // bytes and goes out as bytes 0-1 (half the length), 2-6 (the other half and three body
    // bytes), 7-1499 and 1500-3022.
    for (std::size_t at : {std::size_t(0), std::size_t(2), std::size_t(7), std::size_t(1500)})
    {
        const std::size_t end = at == 1500 ? bytes.size() : (at == 0 ? 2 : at == 2 ? 7 : 1500);
        FrameServer::writeRaw(peer, bytes.substr(at, end - at));
        // The pause gives the client time to take up one piece before the next is sent; otherwise
        // the kernel could hand over several at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string reply;
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(reply, std::string(3000, 'p'));
}

TEST_F(IpcSocketClient, IncompleteFrameTimesOutAndClosesTheSocket)
{
    // The first text is the length 100 with 60 of the 100 bytes, the second just two of the four
    // length bytes. Its size is given explicitly because a zero byte would end the literal early.
    for (const std::string& partial : {withLength(std::string(100, 'x')).substr(0, 4 + 60), std::string("\x64\x00", 2)})
    {
        SocketClient client("tester", server, nullptr, 200, true);
        ASSERT_EQ(client.request("q", true), IPCErrorCode(IPCErrorCode::NoError));
        const int peer = service.accept();
        service.readFrame(peer);
        FrameServer::writeRaw(peer, partial);
        std::string reply;
        EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::Timeout)) << partial.size() << " bytes";
        // The socket cannot be kept: if the rest of the frame came later, its bytes would be read
        // as the length of the next one.
        EXPECT_FALSE(client.isOpen());
        EXPECT_TRUE(FrameServer::peerClosed(peer));
    }
}

// Differs from an incomplete frame: here not one byte of a reply has arrived, so the stream is
// still at a frame boundary. The call succeeds with an empty text and the connection stays open.
TEST_F(IpcSocketClient, RequestWithoutReplyInTimeCompletesEmpty)
{
    SocketClient client("tester", server, nullptr, 100, true);
    ASSERT_EQ(client.request("q", true), IPCErrorCode(IPCErrorCode::NoError));
    const int peer = service.accept();
    service.readFrame(peer);
    std::string reply = "stale";
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(client.isOpen());
}

TEST_F(IpcSocketClient, LostConnectionFailsTheRequestAndTheNextCallConnectsAgain)
{
    // The time-out is far longer than the loss of the connection takes to show, and a plain
    // time-out would give NoError, so ConnectionError comes from the closed stream.
    SocketClient client("tester", server, nullptr, 5000, true);
    ASSERT_EQ(client.request("q", true), IPCErrorCode(IPCErrorCode::NoError));
    const int first = service.accept();
    service.readFrame(first);
    ::shutdown(first, SHUT_RDWR);
    std::string reply;
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::ConnectionError));
    EXPECT_FALSE(client.isOpen());

    ASSERT_EQ(client.request("again", true), IPCErrorCode(IPCErrorCode::NoError));
    const int second = service.accept();
    EXPECT_EQ(service.readFrame(second), "source:tester\nreply:1\nmessage:again");
    FrameServer::writeFrame(second, "source:svc\nmessage:back");
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(reply, "back");
}

TEST_F(IpcSocketClient, OneOutstandingRequestAtATime)
{
    // Built with false as its last argument, the client has no connection yet. The first connect()
    // therefore reports a new one and the second finds it in place.
    SocketClient client("tester", server, nullptr, 2000, false);
    std::string reply;
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoPendingRequest));
    const auto connected = client.connect();
    EXPECT_EQ(connected.error, IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_TRUE(connected.newlyConnected);
    EXPECT_FALSE(client.connect().newlyConnected);

    ASSERT_EQ(client.request("one", false), IPCErrorCode(IPCErrorCode::NoError));
    // A pending request blocks plain sends as well as further requests. Fetching the reply ends
    // that state, so the second receiveReply() below finds nothing to wait for.
    EXPECT_EQ(client.request("two", false), IPCErrorCode(IPCErrorCode::Busy));
    EXPECT_EQ(client.send("three", false), IPCErrorCode(IPCErrorCode::Busy));
    const int peer = service.accept();
    EXPECT_EQ(service.readFrame(peer), "source:tester\nreply:1\nmessage:one");
    FrameServer::writeFrame(peer, "source:svc\nmessage:1");
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoPendingRequest));
}

TEST(IpcSocketClientWithoutService, EveryCallFailsWithConnectionError)
{
    // No FrameServer is made for this name, so nothing listens at its path. The socket client
    // reports that at the call itself, unlike the XPC client, whose request succeeds and whose
    // receiveReply() fails.
    SocketClient client("tester", uniqueServerName(), nullptr, 200, false);
    EXPECT_EQ(client.request("q", true), IPCErrorCode(IPCErrorCode::ConnectionError));
    EXPECT_EQ(client.send("q", true), IPCErrorCode(IPCErrorCode::ConnectionError));
    // Without connecting first there is no socket to send on: the send fails instead of waiting forever.
    EXPECT_EQ(client.send("q", false), IPCErrorCode(IPCErrorCode::ConnectionError));
    EXPECT_EQ(client.reconnect(), IPCErrorCode(IPCErrorCode::ConnectionError));
}

TEST(IpcSocketClientPath, PathOf103CharactersIsUsedWholeALongerOneIsCut)
{
    const std::string prefix = SocketClient::socketPathFor("");
    std::string exact = uniqueServerName();
    // Fills the name up so that prefix and name make 103 characters: with a prefix of 5 and a name
    // of 17 it adds 81. The two together must not exceed 103, or the unsigned subtraction wraps
    // around.
    exact += std::string(103 - prefix.size() - exact.size(), 'e');
    ASSERT_EQ(SocketClient::socketPathFor(exact), prefix + exact);
    ASSERT_EQ(SocketClient::socketPathFor(exact).size(), 103u);

    const std::string longer = exact + "-beyond";
    EXPECT_EQ(SocketClient::socketPathFor(longer), prefix + exact);

    FrameServer service(prefix + exact);
    // The longer name gives 110 characters and is cut to the same 103, so both clients reach the
    // one service. Names that differ only after the cut share a socket.
    for (const std::string& name : {exact, longer})
    {
        SocketClient client("tester", name, nullptr, 2000, true);
        ASSERT_EQ(client.send("hi", true), IPCErrorCode(IPCErrorCode::NoError)) << name;
        EXPECT_EQ(service.readFrame(service.accept()), "source:tester\nreply:0\nmessage:hi");
    }
}

TEST_F(IpcSocketClient, DestroyingTheClientEndsAnUnansweredRequest)
{
    // Held by pointer so that the client can be destroyed in the middle of the test, while the
    // service still has its end open to observe the closing.
    auto client = std::make_unique<SocketClient>("tester", server, nullptr, 0, true);
    ASSERT_EQ(client->request("q", true), IPCErrorCode(IPCErrorCode::NoError));
    const int peer = service.accept();
    service.readFrame(peer);
    client.reset(); // must return although the service never answers and there is no time-out
    EXPECT_TRUE(FrameServer::peerClosed(peer));
}

TEST(IpcClient, UnknownTransportIsRejected)
{
    EXPECT_THROW(IPCClient("tester", "x", static_cast<TransportKind>(7), nullptr, 10, false, false),
                 std::invalid_argument);
}
