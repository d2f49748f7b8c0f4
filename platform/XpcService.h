#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Corvane::Platform {

// A message of the system's inter-process message service: a dictionary of text and byte entries.
class XpcDictionary
{
public:
    void setString(const std::string& key, const std::string& value) { entries[key] = Entry{false, value}; }
    void setData(const std::string& key, const std::string& bytes) { entries[key] = Entry{true, bytes}; }

    // The entry of that key and type; null when the key is absent or holds the other type.
    const std::string* string(const std::string& key) const { return find(key, false); }
    const std::string* data(const std::string& key) const { return find(key, true); }

    struct Entry
    {
        bool isData = false;
        std::string value;
    };
    const std::map<std::string, Entry>& all() const { return entries; }

private:
    const std::string* find(const std::string& key, bool isData) const
    {
        auto it = entries.find(key);
        return it != entries.end() && it->second.isData == isData ? &it->second.value : nullptr;
    }

    std::map<std::string, Entry> entries;
};

enum class XpcEventType
{
    Dictionary,            // a message (event handler) or a reply (reply handler)
    ConnectionInvalid,     // the service cannot be reached, or the connection was cancelled
    ConnectionInterrupted, // the service went away; the connection may be used again
    TerminationImminent,
    OtherError
};

struct XpcEvent
{
    XpcEventType type = XpcEventType::Dictionary;
    XpcDictionary dictionary; // for XpcEventType::Dictionary
};

// One connection to a named service. Messages are queued until `resume`; handlers run on the
// connection's own queue, one at a time. After `cancel` the event handler receives ConnectionInvalid once,
// and every reply still outstanding is answered with ConnectionInvalid.
class XpcConnection
{
public:
    using Handler = std::function<void(const XpcEvent&)>;

    virtual ~XpcConnection() = default;
    virtual void setEventHandler(Handler handler) = 0;
    virtual void resume() = 0;
    virtual void cancel() = 0;
    virtual void send(const XpcDictionary& message) = 0;
    virtual void sendWithReply(const XpcDictionary& message, Handler replyHandler) = 0;
};

// The system's inter-process message service.
class XpcService
{
public:
    virtual ~XpcService() = default;

    // A connection (not yet resumed) to the service registered under `serviceName`. A privileged
    // connection only talks to a service run by the system administrator.
    virtual std::unique_ptr<XpcConnection> createMachServiceConnection(const std::string& serviceName,
                                                                       bool privileged) = 0;

    static std::unique_ptr<XpcService> createDefault();
};

} // namespace Corvane::Platform
