#pragma once

#include <Poco/Net/InvalidCertificateHandler.h>

namespace Poco::Corvane {

// Logs every certificate that fails verification and refuses it (client side by default).
class MyRejectCertificateHandler : public Poco::Net::InvalidCertificateHandler
{
public:
    explicit MyRejectCertificateHandler(bool handleErrorsOnServerSide = false);
    ~MyRejectCertificateHandler() override;

    void onInvalidCertificate(const void* sender, Poco::Net::VerificationErrorArgs& errorCert) override;
};

} // namespace Poco::Corvane
