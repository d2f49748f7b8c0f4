/*
 * Keeps the certificate texts enciphered under the build stamp and deciphers them on request into
 * one process-wide list. The macro list is expanded twice: into one constexpr array for each
 * certificate, then into a table of pointers and lengths that the filling loop walks.
 */
#include "updatemanager/src/net/BuiltInCertificates.h"

#include "updatemanager/BuiltInCertificateTexts.h"
#include "updatemanager/src/net/TextCipher.h"

#include <cstddef>

namespace Poco::Corvane {

namespace {

using namespace ::Corvane::UpdateManager;

constexpr char stamp[] = __DATE__ __TIME__;
// sizeof counts the terminating zero: 11 characters of date and 8 of time make 19, so the array
// holds 20.
static_assert(sizeof(stamp) == TextCipher::KeyLength + 1, "the build stamp must be 19 characters");

// Each certificate is enciphered on its own, so each restarts the keystream.
#define UPDATER_HIDE_CERTIFICATE(n, text) constexpr auto certificate##n = TextCipher::encipher(text, stamp);
UPDATER_BUILTIN_CERTIFICATES(UPDATER_HIDE_CERTIFICATE)
#undef UPDATER_HIDE_CERTIFICATE

struct StoredText
{
    const char* bytes;
    std::size_t length;
};

#define UPDATER_LIST_CERTIFICATE(n, text) StoredText{certificate##n.bytes.data(), certificate##n.size()},
const std::vector<StoredText>& storedCertificates()
{
    static const std::vector<StoredText> texts{UPDATER_BUILTIN_CERTIFICATES(UPDATER_LIST_CERTIFICATE)};
    return texts;
}
#undef UPDATER_LIST_CERTIFICATE

} // namespace

std::vector<std::string>& builtInCertificates()
{
    static std::vector<std::string> certificates;
    return certificates;
}

void fillBuiltInCertificates()
{
    std::vector<std::string>& certificates = builtInCertificates();
    // Clearing first lets a repeated call give the same list instead of duplicates.
    certificates.clear();
    for (const StoredText& text : storedCertificates())
        certificates.push_back(TextCipher::decipher(text.bytes, text.length, stamp));
}

} // namespace Poco::Corvane
