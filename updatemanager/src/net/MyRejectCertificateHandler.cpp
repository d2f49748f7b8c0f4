/*
 * Writes one error line about a certificate that failed verification, then tells Poco not to
 * ignore the error. The label texts are enciphered at compile time with the build stamp as key and
 * deciphered with the same stamp when the line is made. The code sits in Poco::Corvane, so names
 * from the outer Corvane namespace need the leading "::".
 */
#include "updatemanager/src/net/MyRejectCertificateHandler.h"

#include "basictools/LogLine.h"
#include "updatemanager/src/net/TextCipher.h"

#include <Poco/DateTime.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Net/VerificationErrorArgs.h>
#include <Poco/Net/X509Certificate.h>

#include <sstream>

namespace Poco::Corvane {

namespace {

using namespace ::Corvane::UpdateManager;

constexpr char stamp[] = __DATE__ __TIME__;
// __DATE__ gives 11 characters and __TIME__ 8, which makes 19; sizeof also counts the terminating
// zero.
static_assert(sizeof(stamp) == TextCipher::KeyLength + 1, "the build stamp must be 19 characters");

constexpr auto category = TextCipher::encipher("ssl", stamp);
constexpr auto prefix = TextCipher::encipher("Certificate refused: ", stamp);
constexpr auto errorNumberLabel = TextCipher::encipher(", error number: ", stamp);
constexpr auto depthLabel = TextCipher::encipher(", depth: ", stamp);
constexpr auto issuerLabel = TextCipher::encipher(", issuer: ", stamp);
constexpr auto subjectLabel = TextCipher::encipher(", subject: ", stamp);
constexpr auto commonNameLabel = TextCipher::encipher(", common name: ", stamp);
constexpr auto validFromLabel = TextCipher::encipher(", valid from: ", stamp);
constexpr auto expiresOnLabel = TextCipher::encipher(", expires on: ", stamp);
constexpr auto nowLabel = TextCipher::encipher(", now: ", stamp);

// The formatter is called without a time zone differential, so it assumes UTC and %Z prints GMT.
constexpr const char* dateFormat = "%w, %d %b %Y %H:%M:%S %Z";

// N is deduced from each label, so labels of different lengths share this helper.
template <std::size_t N>
TextCipher::DecipheredOnOutput<N> shown(const TextCipher::Enciphered<N>& hidden)
{
    return {hidden, stamp};
}

// A date in the HTTP format, formatted only when the line is written.
struct FormattedDate
{
    Poco::DateTime date;
};

// Declared beside FormattedDate so that argument-dependent lookup finds it from code in other
// namespaces.
std::ostream& operator<<(std::ostream& out, const FormattedDate& shownDate)
{
    return out << Poco::DateTimeFormatter::format(shownDate.date, dateFormat);
}

} // namespace

MyRejectCertificateHandler::MyRejectCertificateHandler(bool handleErrorsOnServerSide)
    : Poco::Net::InvalidCertificateHandler(handleErrorsOnServerSide)
{
}

MyRejectCertificateHandler::~MyRejectCertificateHandler() = default;

void MyRejectCertificateHandler::onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs& errorCert)
{
    // The handler's category is a built-in name of its own, hidden like its texts.
    const std::string logCategory = TextCipher::decipher(category, stamp);
    // This is the certificate the check failed on, which need not be the peer's own: depth 0 is
    // the peer's, higher depths are its issuers.
    const Poco::Net::X509Certificate& certificate = errorCert.certificate();
    ::Corvane::logLine(logCategory, ::Corvane::LogLevel::Error, shown(prefix), errorCert.errorMessage(),
                       shown(errorNumberLabel), errorCert.errorNumber(), shown(depthLabel), errorCert.errorDepth(),
                       shown(issuerLabel), certificate.issuerName(), shown(subjectLabel), certificate.subjectName(),
                       shown(commonNameLabel), certificate.commonName(), shown(validFromLabel),
                       FormattedDate{certificate.validFrom()}, shown(expiresOnLabel),
                       FormattedDate{certificate.expiresOn()}, shown(nowLabel), FormattedDate{Poco::DateTime()});
    // Poco reads this answer from the arguments after the handler returns; false lets the
    // verification fail.
    errorCert.setIgnoreError(false);
}

} // namespace Poco::Corvane
