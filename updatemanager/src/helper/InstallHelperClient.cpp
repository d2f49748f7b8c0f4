#include "updatemanager/src/helper/InstallHelperClient.h"

#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "basictools/PlistDictionary.h"
#include "ipc/IPCClient.h"
#include "platform/BundleResourceService.h"
#include "platform/HelperBlessService.h"
#include "platform/PlatformService.h"
#include "updatemanager/src/scanner/BundleVersion.h"

#include <chrono>
#include <optional>
#include <thread>

namespace Corvane::UpdateManager {
namespace {

const char* const clientName = "updater";
const char* const serviceName = "InstallHelper";
const char* const helperLabel = "com.Corvane.InstallHelper";
const char* const helperPlistResource = "InstallHelper-Info.plist";
const char* const versionRequest = "GETVERSION";
const char* const successReply = "ok";
const std::string refusalPrefix = "refused: ";
const char* const blessRight = "com.apple.ServiceManagement.blesshelper";
constexpr int attemptsPerExchange = 5;
constexpr auto pauseAfterAttempt = std::chrono::milliseconds(100);
constexpr std::uint32_t versionTimeoutMs = 30;
constexpr std::uint32_t commandTimeoutMs = 0; // wait until the helper answers
constexpr std::size_t plistPathBuffer = 256;

// One exchange with the helper: up to five attempts of request and reply, with a pause after each. The
// last attempt's code is returned and the reply of a successful one stored in `reply`.
IPC::IPCErrorCode exchange(std::uint32_t timeoutMs, const std::string& message, std::string& reply)
{
    IPC::IPCClient client(clientName, serviceName, IPC::TransportKind::Xpc, nullptr, timeoutMs, true, true);
    IPC::IPCErrorCode code(IPC::IPCErrorCode::ConnectionError);
    for (int attempt = 0; attempt < attemptsPerExchange; ++attempt)
    {
        code = client.request(message, true);
        if (!code)
            code = client.receiveReply(reply);
        std::this_thread::sleep_for(pauseAfterAttempt);
        if (!code)
            break;
    }
    return code;
}

// The normalised version of the helper's property list that the application carries; nullopt when that
// resource cannot be found or its path does not fit the buffer.
std::optional<std::string> carriedHelperVersion()
{
    const std::optional<std::string> path =
        Platform::PlatformService<Platform::BundleResourceService>::get().resourcePath(helperPlistResource,
                                                                                        plistPathBuffer);
    if (!path)
        return std::nullopt;
    PlistDictionary plist;
    if (!plist.load(*path))
        return std::string();
    return BundleVersion(plist);
}

// Asks for the right to bless and installs the helper; false when the user declined or the system refused.
bool installHelper()
{
    auto& blessing = Platform::PlatformService<Platform::HelperBlessService>::get();
    const std::unique_ptr<Platform::HelperBlessService::Authorization> authorization = blessing.createAuthorization();
    return authorization
           && blessing.copyRight(*authorization, blessRight,
                                 Platform::HelperBlessService::interactionAllowed
                                     | Platform::HelperBlessService::extendRights
                                     | Platform::HelperBlessService::preAuthorize)
           && blessing.blessJob(helperLabel, *authorization);
}

} // namespace

bool SendHelperCommand(const std::string& command)
{
    std::string ignored;
    return AskHelper(command, ignored) == HelperAnswer::Done;
}

HelperAnswer AskHelper(const std::string& command, std::string& why)
{
    std::string runningVersion;
    const IPC::IPCErrorCode versionCode = exchange(versionTimeoutMs, versionRequest, runningVersion);
    const std::optional<std::string> carriedVersion = carriedHelperVersion();
    if (versionCode || !carriedVersion || runningVersion != *carriedVersion)
    {
        logLine(LogCategory::Install, LogLevel::Warning, "Need to InstallHelper");
        if (!installHelper())
        {
            logLine(LogCategory::Install, LogLevel::Error, "Failed to InstallHelper");
            return HelperAnswer::Failed;
        }
    }

    std::string reply;
    const IPC::IPCErrorCode commandCode = exchange(commandTimeoutMs, command, reply);
    if (!commandCode && reply.compare(0, refusalPrefix.size(), refusalPrefix) == 0)
    {
        why = reply.substr(refusalPrefix.size());
        logLine(LogCategory::Install, LogLevel::Error, "The install helper refused ", command, ": ", why);
        return HelperAnswer::Refused;
    }
    if (commandCode || reply != successReply)
    {
        logLine(LogCategory::Install, LogLevel::Error, "Failed to execute ", command);
        return HelperAnswer::Failed;
    }
    return HelperAnswer::Done;
}

bool EnsureProductFolder() { return SendHelperCommand("CREAKVT"); }

} // namespace Corvane::UpdateManager
