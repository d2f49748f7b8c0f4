#pragma once

#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpServer.h"

#include <string>

namespace Corvane::Testing {

// The certificates of this test process; OpenSSL's default locations trust their test CA alone.
const TestCertificates& testCertificates();

// Removes the test certificates early: for a death-test child, which ends without the environment's tear-down.
void releaseTestCertificates();

// Sets up the process's TLS client once (the program's own set-up); HTTPS tests call it first.
void ensureTlsClientSetUp();

// Options of an HTTPS test server presenting the certificate for 127.0.0.1 signed by the test CA.
TestHttpServer::Options secureServerOptions();

// `size` bytes that differ from one offset to the next (a pseudo-random sequence from `seed`).
std::string patternBytes(std::size_t size, unsigned seed = 1);

} // namespace Corvane::Testing
