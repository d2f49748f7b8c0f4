/*
 * Keeps one test server alive for the whole process, registers its files on the first call and
 * gives every caller the same address.
 */
#include "tests/app/FailingServer.h"

#include "tests/support/TestHttpServer.h"

namespace Corvane::Testing {

std::string failingServer()
{
    static TestHttpServer server;
    // A static's initializer runs once, even with concurrent callers, so the files are added a
    // single time; the server must be declared above it.
    static const bool published = [] {
        server.addFile("/files/A.zip", "not what the description says");
        server.addFile("/api/resources/soft/A/mac/latest",
                       "{\"resources\": [{\"product_sku\": \"A\", \"permalink\": \"" + server.url("/files/A.zip") +
                           "\", \"version\": \"2.0\", \"resources_site_link\": \"http://example.invalid/\", "
                           "\"checksum\": \"00000000000000000000000000000000\"}]}");
        return true;
    }();
    (void)published;
    return server.baseUrl();
}

} // namespace Corvane::Testing
