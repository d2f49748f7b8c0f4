#pragma once

#include <Poco/Crypto/OpenSSLInitializer.h>

namespace Poco::Corvane {

// Prepares, once per process, the TLS client configuration every HTTPS request uses: an empty-passphrase
// handler, a certificate handler that logs and refuses, and a default client context that trusts the
// system's default certificate locations plus the built-in certificate authorities, checks the chain to
// depth 9 and always checks the server's host name. Failures only produce log lines.
class SSLContextInitializer : public Poco::Crypto::OpenSSLInitializer
{
public:
    SSLContextInitializer();
    virtual ~SSLContextInitializer();
};

} // namespace Poco::Corvane
