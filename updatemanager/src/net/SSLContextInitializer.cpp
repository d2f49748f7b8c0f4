/*
 * Sets up Poco's process-wide TLS client: the constructor installs the passphrase and certificate
 * handlers, then builds a client context that verifies servers. It tries three folders in turn for
 * a temporary file of the built-in certificate authorities, logs what fails, and stops at the
 * first context that can be built. The passphrase factory registered under its name marks the
 * set-up as begun, so a later construction returns at once. The message texts are kept enciphered
 * under the build stamp and deciphered for use.
 */
#include "updatemanager/src/net/SSLContextInitializer.h"
#include "platform/UniqueDescriptor.h"
#include "platform/WriteAll.h"

#include "basictools/CSingleton.h"
#include "basictools/LogCategory.h"
#include "basictools/LogLine.h"
#include "basictools/Resources.h"
#include "basictools/StandardFolder.h"
#include "updatemanager/src/net/BuiltInCertificates.h"
#include "updatemanager/src/net/MyEmptyPassphraseHandler.h"
#include "updatemanager/src/net/MyRejectCertificateHandler.h"
#include "updatemanager/src/net/TextCipher.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/PrivateKeyFactory.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/SharedPtr.h>
#include <Poco/TemporaryFile.h>

#include <fcntl.h>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace Poco::Corvane {

namespace {

using namespace ::Corvane::UpdateManager;
using ::Corvane::LogLevel;

// __DATE__ gives 11 characters and __TIME__ gives 8, together the 19 of the key; the array has one
// more for the closing null character.
constexpr char stamp[] = __DATE__ __TIME__;
static_assert(sizeof(stamp) == TextCipher::KeyLength + 1, "the build stamp must be 19 characters");

constexpr auto factoryName = TextCipher::encipher("MyEmptyPassphraseHandler", stamp);
constexpr auto startMessage = TextCipher::encipher("Setting up the secure client context", stamp);
constexpr auto writingMessage = TextCipher::encipher("Writing the certificate authorities to ", stamp);
constexpr auto openFailedMessage = TextCipher::encipher("Cannot open the certificate file ", stamp);
constexpr auto readyMessage = TextCipher::encipher("Secure client context ready", stamp);
constexpr auto writeFailedMessage = TextCipher::encipher("Cannot write the certificate file: ", stamp);
constexpr auto writeFailedUnknownMessage = TextCipher::encipher("Cannot write the certificate file.", stamp);
constexpr auto contextFailedPrefix = TextCipher::encipher("Failed to create a TLS context: ", stamp);
static_assert(contextFailedPrefix.size() == 32, "the context failure prefix has 32 characters");
constexpr auto unknownException = TextCipher::encipher("unknown exception", stamp);
// An OpenSSL cipher list: all suites except those with anonymous Diffie-Hellman, low or export
// strength or MD5, the strongest first.
constexpr auto cipherList = TextCipher::encipher("ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH", stamp);

constexpr std::string_view category = ::Corvane::LogCategory::Init;

template <std::size_t N>
std::string text(const TextCipher::Enciphered<N>& hidden)
{
    // Works only with the stamp the text was enciphered with, so both sides use the one constant
    // of this file.
    return TextCipher::decipher(hidden, stamp);
}

// For log lines: deciphered only when the line is written.
template <std::size_t N>
TextCipher::DecipheredOnOutput<N> shown(const TextCipher::Enciphered<N>& hidden)
{
    return {hidden, stamp};
}

// Writes the built-in certificates into `path`; raises a runtime error when the file cannot be opened or
// written whole.
void writeCertificateFile(const std::string& path)
{
    // O_TRUNC drops any earlier content, and O_CLOEXEC keeps the descriptor from being inherited
    // by programs started meanwhile.
    const ::Corvane::Platform::UniqueDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file)
        throw std::runtime_error(text(openFailedMessage) + path);
    // The list is shared and filled on first need. The constructor reads it again to choose the CA
    // location, so this function has to run before that.
    if (builtInCertificates().empty())
        fillBuiltInCertificates();
    std::string all;
    // The newline keeps the end of one certificate and the start of the next on separate lines.
    for (const std::string& certificate : builtInCertificates())
        all += certificate + "\n";
    if (!::Corvane::Platform::writeAll(file.get(), all.data(), all.size()))
        throw std::runtime_error(path + ": " + std::strerror(errno));
}

} // namespace

SSLContextInitializer::SSLContextInitializer()
{
    using ::Corvane::logLine;
    Poco::Net::SSLManager& manager = Poco::Net::SSLManager::instance();
    const std::string handlerName = text(factoryName);
    // getFactory gives null for an unknown name, which is the case until the registration below
    // has run.
    if (manager.privateKeyFactoryMgr().getFactory(handlerName) != nullptr)
        return;

    logLine(category, LogLevel::Debug, shown(startMessage));

    Poco::SharedPtr<Poco::Net::PrivateKeyPassphraseHandler> passphraseHandler(new MyEmptyPassphraseHandler(false));
    Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> certificateHandler(new MyRejectCertificateHandler(false));
    // The null context installs the handlers alone. The context follows in the loop, through a
    // second call that passes the same two handlers.
    manager.initializeClient(passphraseHandler, certificateHandler, Poco::Net::Context::Ptr());
    // The manager takes ownership of the factory, so it is not deleted here.
    manager.privateKeyFactoryMgr().setFactory(handlerName,
                                              new Poco::Net::PrivateKeyFactoryImpl<MyEmptyPassphraseHandler>());

    std::vector<std::string> folders;
    folders.emplace_back();
    folders.push_back(::Corvane::CSingleton<::Corvane::Resources>::getInstance().getResourcesFolder());
    std::string home = "~/";
    ::Corvane::getStandardFolder(::Corvane::StandardFolder::Home, home);
    folders.push_back(home);

    for (const std::string& folder : folders)
    {
        // TemporaryFile chooses a name in the folder and removes the file when this pass of the
        // loop ends. OpenSSL reads the file while the context is built, so it is not needed after
        // that.
        Poco::TemporaryFile caFile(folder);
        try
        {
            logLine(category, LogLevel::Debug, shown(writingMessage), caFile.path());
            writeCertificateFile(caFile.path());
        }
        catch (const std::exception& error)
        {
            logLine(category, LogLevel::Error, shown(writeFailedMessage), error.what());
            // A folder that cannot be written to is no reason to give up: the next one is tried.
            continue;
        }
        catch (...)
        {
            logLine(category, LogLevel::Error, shown(writeFailedUnknownMessage));
            continue;
        }

        try
        {
            // OpenSSL refuses a CA file without any certificate: with no built-in authority the context
            // trusts the default locations alone.
            const std::string caLocation = builtInCertificates().empty() ? std::string() : caFile.path();
            // The 9 is the greatest depth of a certificate chain, and the true after it loads the
            // default authorities in addition to the file.
            Poco::Net::Context::Ptr context(new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "", "", caLocation,
                                                                   Poco::Net::Context::VERIFY_STRICT, 9, true,
                                                                   text(cipherList)));
            manager.initializeClient(passphraseHandler, certificateHandler, context);
            logLine(category, LogLevel::Info, shown(readyMessage));
            // The first context that could be built is kept, and the remaining folders are not
            // touched.
            return;
        }
        catch (const Poco::Exception& error)
        {
            // Poco::Exception derives from std::exception, so this handler must come first for
            // displayText(), which gives more than what(), to be logged.
            logLine(category, LogLevel::Error, shown(contextFailedPrefix), error.displayText());
        }
        catch (const std::exception& error)
        {
            logLine(category, LogLevel::Error, shown(contextFailedPrefix), error.what());
        }
        catch (...)
        {
            logLine(category, LogLevel::Error, shown(contextFailedPrefix), shown(unknownException));
        }
    }
}

// The handlers, the factory and the context are held by SSLManager, so the set-up outlasts this
// object.
SSLContextInitializer::~SSLContextInitializer() = default;

} // namespace Poco::Corvane
