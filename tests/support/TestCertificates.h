#pragma once

#include "tests/common/TempFolder.h"
#include "tools/resources-server/ResourcesServer.h"

#include <string>

namespace Corvane::Testing {

// A throw-away certificate authority and server certificates, made with the openssl command in a fresh
// temporary folder that is removed at destruction:
// - `caFile`: the test CA (CA:TRUE);
// - `serverCertificate`/`serverKey`: signed by it, for IP 127.0.0.1 and DNS localhost;
// - `otherHostCertificate`/`otherHostKey`: signed by it, for the host name other.invalid only;
// - `untrustedCertificate`/`untrustedKey`: for 127.0.0.1, signed by a second CA that nobody trusts.
class TestCertificates
{
public:
    TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::string& folder() const { return folder_; }
    std::string caFile() const { return folder_ + "/ca.pem"; }
    std::string serverCertificate() const { return folder_ + "/server.pem"; }
    std::string serverKey() const { return folder_ + "/server.key"; }
    std::string otherHostCertificate() const { return folder_ + "/other.pem"; }
    std::string otherHostKey() const { return folder_ + "/other.key"; }
    std::string untrustedCertificate() const { return folder_ + "/untrusted.pem"; }
    std::string untrustedKey() const { return folder_ + "/untrusted.key"; }

    // Makes OpenSSL's default locations (SSL_CERT_FILE, SSL_CERT_DIR) trust the test CA alone. Call it
    // before the TLS client set-up.
    void trustTestCaOnly() const;

    // Options of an HTTPS server presenting the certificate for 127.0.0.1 signed by the test CA.
    Corvane::Tools::ResourcesServerOptions secureServerOptions() const;

private:
    void run(const std::string& arguments) const;
    void makeAuthority(const std::string& name, const std::string& subject) const;
    void makeLeaf(const std::string& name, const std::string& authority, const std::string& subject,
                  const std::string& altNames) const;

    TempFolder temp_;
    std::string folder_ = temp_.path().string();
};

} // namespace Corvane::Testing
