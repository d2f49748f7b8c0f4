#include "updatemanager/src/net/MyRejectCertificateHandler.h"

#include "basictools/CLog.h"
#include "basictools/CSingleton.h"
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

constexpr const char* dateFormat = "%w, %d %b %Y %H:%M:%S %Z";

} // namespace

MyRejectCertificateHandler::MyRejectCertificateHandler(bool handleErrorsOnServerSide)
    : Poco::Net::InvalidCertificateHandler(handleErrorsOnServerSide)
{
}

MyRejectCertificateHandler::~MyRejectCertificateHandler() = default;

void MyRejectCertificateHandler::onInvalidCertificate(const void*, Poco::Net::VerificationErrorArgs& errorCert)
{
    auto& log = ::Corvane::CSingleton<::Corvane::CLog>::getInstance();
    const std::string logCategory = TextCipher::decipher(category, stamp);
    if (log.isEnabled(logCategory, ::Corvane::LogLevel::Error))
    {
        const Poco::Net::X509Certificate& certificate = errorCert.certificate();
        std::ostringstream line;
        line << TextCipher::decipher(prefix, stamp) << errorCert.errorMessage()
             << TextCipher::decipher(errorNumberLabel, stamp) << errorCert.errorNumber()
             << TextCipher::decipher(depthLabel, stamp) << errorCert.errorDepth()
             << TextCipher::decipher(issuerLabel, stamp) << certificate.issuerName()
             << TextCipher::decipher(subjectLabel, stamp) << certificate.subjectName()
             << TextCipher::decipher(commonNameLabel, stamp) << certificate.commonName()
             << TextCipher::decipher(validFromLabel, stamp)
             << Poco::DateTimeFormatter::format(certificate.validFrom(), dateFormat)
             << TextCipher::decipher(expiresOnLabel, stamp)
             << Poco::DateTimeFormatter::format(certificate.expiresOn(), dateFormat)
             << TextCipher::decipher(nowLabel, stamp)
             << Poco::DateTimeFormatter::format(Poco::DateTime(), dateFormat);
        log.write(logCategory, ::Corvane::LogLevel::Error, line);
    }
    errorCert.setIgnoreError(false);
}

} // namespace Poco::Corvane
