// The XPC message client against this machine's stand-in of the system message service.
#include "ipc/IPCClient.h"
#include "ipc/XPCClient.h"
#include "platform/linux/LocalXpcListener.h"
#include "tests/common/Unprivileged.h"
#include "tests/ipc/IpcPrinters.h"
#include "tests/ipc/ServiceFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

using Corvane::IPC::IPCClient;
using Corvane::IPC::IPCErrorCode;
using Corvane::IPC::TransportKind;
using Corvane::IPC::XPCClient;
using Corvane::Platform::LocalXpcListener;
using Corvane::Platform::PeerCredentials;
using Corvane::Platform::XpcDictionary;

namespace {

// The service calls answer() outside the test's own flow, so the flags and the list of seen
// messages are shared under the mutex. A test may set a flag without the lock only before its
// client has sent anything.
class IpcXpcClient : public ::testing::Test
{
protected:
    // A service "com.Corvane.Echo" that answers every message with its text and "!", unless told otherwise.
    std::optional<XpcDictionary> answer(const XpcDictionary& message)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string* source = message.string("source");
        const std::string* payload = message.data("message");
        // Recorded before the silent check, so a test can see that a message arrived even when it
        // gets no answer. A missing entry comes back as a null pointer and is noted as "?": a
        // message "q" without a source gives "?|q".
        seen.push_back((source ? *source : "?") + "|" + (payload ? *payload : "?"));
        if (silent)
            return std::nullopt;
        XpcDictionary reply;
        if (withMessage)
            reply.setData("message", (payload ? *payload : std::string()) + "!");
        else
            reply.setString("note", "no message entry");
        return reply;
    }

    // Starting happens here and not in a constructor because ASSERT_TRUE returns from its
    // function, which a constructor does not allow. A failed start also keeps the test body from
    // running.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(service.start(error)) << error;
    }

    // The folder comes first so that it exists before the listener is made and is removed after
    // the listener is gone.
    Corvane::Testing::ServiceFolder folder;
    std::mutex mutex;
    std::vector<std::string> seen;
    bool silent = false;
    bool withMessage = true;
    // Declared last and so destroyed first: its handler uses the mutex, the list and the flags
    // above through this.
    LocalXpcListener service{"com.Corvane.Echo",
                             [this](const XpcDictionary& message, const PeerCredentials&) { return answer(message); }};
};

} // namespace

TEST_F(IpcXpcClient, RequestCarriesSourceAndMessageAndGetsTheReply)
{
    IPCClient client("updater", "Echo", TransportKind::Xpc, nullptr, 0, true, true);
    ASSERT_EQ(client.request("GETVERSION", true), IPCErrorCode(IPCErrorCode::NoError));
    std::string reply;
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(reply, "GETVERSION!");

    // The service answers this plain send with "fire!" too. The request that follows must still
    // get "second!", so the answer to a send may not be taken for the reply to a later request.
    EXPECT_EQ(client.send("fire", true), IPCErrorCode(IPCErrorCode::NoError));
    ASSERT_EQ(client.request("second", true), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(reply, "second!");
    std::lock_guard<std::mutex> lock(mutex);
    // The client is given the short name "Echo" and reaches "com.Corvane.Echo". The list also
    // shows that the messages arrive in the order in which they were sent.
    EXPECT_EQ(seen, (std::vector<std::string>{"updater|GETVERSION", "updater|fire", "updater|second"}));
}

TEST_F(IpcXpcClient, ReplyWithoutMessageEntryIsAnEmptySuccess)
{
    // The service now answers with a "note" entry only. An answer did come, so the request
    // succeeds, and the old text in the reply must be cleared.
    withMessage = false;
    XPCClient client("updater", "Echo", nullptr, 0, false, true);
    ASSERT_EQ(client.request("q", true), IPCErrorCode(IPCErrorCode::NoError));
    std::string reply = "stale";
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(reply, "");
}

// The pending state lasts until receiveReply() has fetched the answer, even if the service has
// long since sent it. Until then both request() and send() are refused with Busy, and afterwards a
// further receiveReply() has nothing to wait for.
TEST_F(IpcXpcClient, OneOutstandingRequestAtATime)
{
    XPCClient client("updater", "Echo", nullptr, 0, true, true);
    std::string reply;
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoPendingRequest));
    ASSERT_EQ(client.request("one", true), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(client.request("two", true), IPCErrorCode(IPCErrorCode::Busy));
    EXPECT_EQ(client.send("three", true), IPCErrorCode(IPCErrorCode::Busy));
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(reply, "one!");
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoPendingRequest));
}

TEST_F(IpcXpcClient, UnansweredRequestEndsWithConnectionErrorAfterTheTimeoutAndTheNextCallConnectsAgain)
{
    silent = true;
    // After 50 milliseconds without an answer this client gives ConnectionError, leaves the reply
    // text alone and drops the connection. The socket client differs: it reports NoError with an
    // empty text and stays open.
    XPCClient client("updater", "Echo", nullptr, 50, true, true);
    ASSERT_EQ(client.request("q", true), IPCErrorCode(IPCErrorCode::NoError));
    std::string reply = "untouched";
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::ConnectionError));
    EXPECT_EQ(reply, "untouched");
    EXPECT_FALSE(client.isConnected());

    {
        // The lock is needed here because the service is running and its handler reads the flag
        // under the same mutex.
        std::lock_guard<std::mutex> lock(mutex);
        silent = false;
    }
    // The true allows the client to connect again first. The reply must be "again!", so nothing of
    // the abandoned request may carry over to the new connection.
    ASSERT_EQ(client.request("again", true), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(reply, "again!");
}

TEST_F(IpcXpcClient, ServiceGoingAwayAnswersTheRequestWithConnectionError)
{
    // Keeps the service from answering, so no reply can arrive before it is stopped and the result
    // can only come from its going away.
    silent = true;
    XPCClient client("updater", "Echo", nullptr, 0, true, true);
    ASSERT_EQ(client.request("q", true), IPCErrorCode(IPCErrorCode::NoError));
    // Wait until the service has the message, then take it away.
    for (int i = 0; i < 1000; ++i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!seen.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    service.stop();
    std::string reply;
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::ConnectionError));
}

TEST_F(IpcXpcClient, MessagesFromTheServiceReachTheCallback)
{
    // These three are declared before the client because its callback refers to them and may run
    // until the client is destroyed. They have a mutex of their own; the one in the fixture guards
    // the service's side.
    std::mutex received;
    std::condition_variable arrived;
    std::vector<std::string> messages;
    XPCClient client("updater", "Echo",
                     [&](const std::string& text) {
                         std::lock_guard<std::mutex> lock(received);
                         messages.push_back(text);
                         arrived.notify_all();
                     },
                     0, true, true);
    // A full exchange first proves that the service has accepted this connection, so the
    // broadcasts below have a client to reach.
    ASSERT_EQ(client.request("hello", true), IPCErrorCode(IPCErrorCode::NoError));
    std::string reply;
    ASSERT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoError));

    XpcDictionary note;
    note.setData("message", "progress 50");
    service.broadcast(note);
    XpcDictionary noPayload;
    noPayload.setString("message", "a text entry, not data: not passed on");
    service.broadcast(noPayload);
    // Sending the valid note again marks the end of the sequence. Once two messages have arrived,
    // the entry without data that was sent between them has been dealt with, and if it had been
    // passed on it would stand in the list. The test need not wait for something that does not
    // happen.
    service.broadcast(note);
    std::unique_lock<std::mutex> lock(received);
    arrived.wait_for(lock, std::chrono::seconds(10), [&] { return messages.size() >= 2; });
    EXPECT_EQ(messages, (std::vector<std::string>{"progress 50", "progress 50"}));
}

// No listener is started in the new service folder. The request itself is still accepted, and the
// missing service shows only when the reply is fetched; from then on the client counts as
// disconnected.
TEST(IpcXpcClientWithoutService, RequestFailsWithConnectionErrorAndTheClientIsDisconnected)
{
    Corvane::Testing::ServiceFolder folder;
    XPCClient client("updater", "InstallHelper", nullptr, 30, true, true);
    EXPECT_TRUE(client.isConnected()); // the system connects lazily
    ASSERT_EQ(client.request("GETVERSION", true), IPCErrorCode(IPCErrorCode::NoError));
    std::string reply = "untouched";
    EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::ConnectionError));
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.send("x", false), IPCErrorCode(IPCErrorCode::NoError)); // sent into the dead connection
}

TEST(IpcXpcClientUnconnected, SendingBeforeAnyConnectionFails)
{
    Corvane::Testing::ServiceFolder folder;
    // The last argument false leaves the client without a connection, and the false in the calls
    // below keeps them from making one. They fail at once, whereas a client that has connected
    // accepts messages even when no service is there.
    XPCClient client("updater", "Nothing", nullptr, 30, true, false);
    EXPECT_EQ(client.send("x", false), IPCErrorCode(IPCErrorCode::ConnectionError));
    EXPECT_EQ(client.request("x", false), IPCErrorCode(IPCErrorCode::ConnectionError));
}

// The service folder lies in a shared temporary folder: one that another user made or can change is not used
// by a service, and its socket is made for everyone to connect without changing anything by its path.
struct HostileServiceFolder
{
    const char* name;
    // Run as the unprivileged user; `services` is the service folder, `elsewhere` a folder beside it.
    std::function<void(const std::string& services, const std::string& elsewhere)> asOtherUser;
    // When set, the test itself makes the folder and opens it to everyone. The owner is then the
    // right one, and only the permissions can be the reason for refusing it.
    bool writableByOthers = false;
};

class IpcHostileServiceFolder : public ::testing::TestWithParam<HostileServiceFolder>
{
};

TEST_P(IpcHostileServiceFolder, IsRefusedAndNothingIsCreatedInIt)
{
    Corvane::Testing::ServiceFolder folder;
    const std::string services = folder.temp().file("services");
    const std::string elsewhere = folder.temp().file("elsewhere");
    // The temporary folder must be open to everyone, or the unprivileged user could not create
    // anything in it.
    boost::filesystem::permissions(folder.temp().path(), boost::filesystem::perms::all_all);
    const auto prepared =
        Corvane::Testing::runUnprivileged([&] { GetParam().asOtherUser(services, elsewhere); });
    // Checked first because the preparation has assertions of its own. If it failed, the listener
    // would meet an ordinary folder and the test would prove nothing.
    ASSERT_TRUE(Corvane::Testing::unprivilegedRunPassed(prepared));
    if (GetParam().writableByOthers)
    {
        boost::filesystem::create_directories(services);
        boost::filesystem::permissions(services, boost::filesystem::perms::all_all);
    }

    LocalXpcListener listener("com.Corvane.Refused", [](const XpcDictionary&, const PeerCredentials&) {
        return std::optional<XpcDictionary>();
    });
    std::string error;
    EXPECT_FALSE(listener.start(error));
    // The text is compared as well, since a start that failed for some other reason would also
    // return false.
    EXPECT_NE(error.find("refused the service folder"), std::string::npos) << error;
    // The second folder is the target of the link, so a socket found there would mean that the
    // link was followed. A place that the case did not create passes the check.
    for (const std::string& place : {services, elsewhere})
        EXPECT_TRUE(!boost::filesystem::is_directory(place) || boost::filesystem::is_empty(place)) << place;
}

// The first case uses the harmless mode 0755, so the owner alone must lead to the refusal. In the
// second the service folder is a link to a folder beside it. In the third the other user does
// nothing and the flag makes the test open its own folder to everyone.
INSTANTIATE_TEST_SUITE_P(
    Cases, IpcHostileServiceFolder,
    ::testing::Values(HostileServiceFolder{"MadeByAnotherUser",
                                           [](const std::string& services, const std::string&) {
                                               ASSERT_EQ(::mkdir(services.c_str(), 0755), 0);
                                           }},
                      HostileServiceFolder{"LinkMadeByAnotherUser",
                                           [](const std::string& services, const std::string& elsewhere) {
                                               ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
                                               ASSERT_EQ(::symlink(elsewhere.c_str(), services.c_str()), 0);
                                           }},
                      HostileServiceFolder{"WritableByOthers", [](const std::string&, const std::string&) {}, true}),
    [](const ::testing::TestParamInfo<HostileServiceFolder>& p) { return std::string(p.param.name); });

TEST(IpcServiceFolder, SocketIsMadeForEveryoneInAFolderOnlyItsOwnerWrites)
{
    Corvane::Testing::ServiceFolder folder;
    LocalXpcListener listener("com.Corvane.Open", [](const XpcDictionary&, const PeerCredentials&) {
        return std::optional<XpcDictionary>();
    });
    std::string error;
    ASSERT_TRUE(listener.start(error)) << error;
    struct stat info{};
    // lstat does not follow links, so the checks apply to the entry itself and not to something it
    // points to.
    ASSERT_EQ(::lstat(listener.path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Connecting to a local socket on Linux needs write permission on it, hence 0666 for users
    // other than the owner. The folder's 0755 lets them reach the socket but not replace it. Both
    // values are compared exactly, so a umask such as 022 must not take bits away.
    EXPECT_EQ(info.st_mode & 0777, 0666u);
    ASSERT_EQ(::lstat(folder.temp().file("services").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

// A privileged connection talks only to a service run by the administrator or by our own user, in a service
// folder that no other user can have placed or changed.
TEST(IpcXpcClientPrivileged, ServiceOfAnotherUserIsNotTalkedTo)
{
    Corvane::Testing::ServiceFolder folder;
    const std::string services = folder.temp().file("services");
    boost::filesystem::create_directories(services);
    boost::filesystem::permissions(folder.temp().path(), boost::filesystem::perms::all_all);
    // The other user's own folder: the only kind its service starts in.
    ASSERT_EQ(::chown(services.c_str(), Corvane::Testing::unprivilegedUid(), Corvane::Testing::unprivilegedGid()), 0);

    // The pipe tells the test when the service in the child process is ready. The child writes one
    // byte after a successful start, and connecting earlier could fail for the wrong reason.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The service runs as the unprivileged user and answers everything, until it is stopped.
    Corvane::Testing::UnprivilegedChild foreignService([&] {
        ::close(ready[0]);
        LocalXpcListener foreign("com.Corvane.Foreign", [](const XpcDictionary&, const PeerCredentials&) {
            XpcDictionary reply;
            reply.setData("message", "served");
            return std::optional<XpcDictionary>(reply);
        });
        std::string error;
        ASSERT_TRUE(foreign.start(error)) << error;
        [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
        // pause() returns after a handled signal, so it stands in a loop. The child stays until
        // the signal from stop() ends it, which the check for SIGTERM at the end of the test
        // confirms.
        for (;;)
            ::pause();
    });
    ::close(ready[1]);
    char byte = 0;
    // The test has closed its own writing end by now. If the child ends without writing, read
    // returns 0 and the test fails with the child's output; with that end still open it would
    // block forever.
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ASSERT_TRUE(started) << Corvane::Testing::unprivilegedRunPassed(foreignService.wait()).message();

    XPCClient privileged("updater", "Foreign", nullptr, 500, true, true);
    // The refusal does not show here: the request is accepted and the error comes with
    // receiveReply(), as it does for a missing service.
    ASSERT_EQ(privileged.request("GETVERSION", true), IPCErrorCode(IPCErrorCode::NoError));
    std::string reply;
    EXPECT_EQ(privileged.receiveReply(reply), IPCErrorCode(IPCErrorCode::ConnectionError));
    EXPECT_EQ(reply, "");

    // Without the privileged flag the same service is reached: the refusal came from the checks of the
    // privileged connection.
    XPCClient plain("updater", "Foreign", nullptr, 2000, false, true);
    ASSERT_EQ(plain.request("GETVERSION", true), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(plain.receiveReply(reply), IPCErrorCode(IPCErrorCode::NoError));
    EXPECT_EQ(reply, "served");
    const Corvane::Testing::ChildResult ended = foreignService.stop();
    EXPECT_EQ(ended.signal, SIGTERM) << "the service ended before it was stopped: " << ended.output;
}

// A service that answers with bytes that are no message at all: the request ends with a connection error.
TEST(IpcXpcClientLyingService, GarbageAnswerEndsTheRequestWithConnectionError)
{
    Corvane::Testing::ServiceFolder folder;
    const std::string path = LocalXpcListener::socketPathFor("com.Corvane.Liar");
    // No LocalXpcListener runs in this test to create the service folder, so it has to be made
    // before the socket can be bound in it.
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    // Serves exactly one connection. The socket is already listening when the thread starts, so
    // the client can connect before accept() is reached.
    std::thread liar([listener] {
        const int peer = ::accept(listener, nullptr, nullptr);
        char buffer[256];
        [[maybe_unused]] ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        // The explicit size 17 covers the 16 characters written in the literal and its terminating
        // zero.
        const std::string garbage("\xff\xff\xff\x7f not a frame", 17);
        n = ::send(peer, garbage.data(), garbage.size(), MSG_NOSIGNAL);
        // Keeps the service's end open after the answer. The client's error must therefore come
        // from the bytes it received and not from the service hanging up.
        n = ::recv(peer, buffer, sizeof buffer, 0); // until the client lets go
        ::close(peer);
    });
    {
        // The inner block destroys the client before join(). The thread waits in its second recv
        // until the client's end is closed, so joining with a connection still open would not
        // return.
        XPCClient client("updater", "Liar", nullptr, 0, true, true);
        ASSERT_EQ(client.request("GETVERSION", true), IPCErrorCode(IPCErrorCode::NoError));
        std::string reply = "untouched";
        EXPECT_EQ(client.receiveReply(reply), IPCErrorCode(IPCErrorCode::ConnectionError));
        // The text is cleared here, although the result is the same ConnectionError that leaves it
        // unchanged after a time-out. A caller should go by the result, not by the text.
        EXPECT_EQ(reply, "");
    }
    liar.join();
    ::close(listener);
}
