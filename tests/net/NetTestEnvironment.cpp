#include "tests/net/NetTestEnvironment.h"

#include "updatemanager/src/net/SSLContextInitializer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>

namespace Corvane::Testing {

namespace {

std::unique_ptr<TestCertificates>& certificates()
{
    static std::unique_ptr<TestCertificates> instance;
    return instance;
}

class NetEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        certificates() = std::make_unique<TestCertificates>();
        certificates()->trustTestCaOnly();
        // Short time-outs keep the tests of stalled servers quick (ctest sets the same).
        ::setenv("CORVANE_HTTP_CONNECT_TIMEOUT", "5", 0);
        ::setenv("CORVANE_HTTP_TIMEOUT", "2", 0);
        // The tests talk to servers on loopback; a proxy of the machine must not stand in between. The
        // tests of proxies set what they need.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"})
            ::unsetenv(name);
    }
    void TearDown() override { certificates().reset(); }
};

} // namespace

const TestCertificates& testCertificates()
{
    return *certificates();
}

void releaseTestCertificates() { certificates().reset(); }

void ensureTlsClientSetUp()
{
    static Poco::Corvane::SSLContextInitializer initializer;
}

TestHttpServer::Options secureServerOptions()
{
    return testCertificates().secureServerOptions();
}

std::string patternBytes(std::size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(generator() & 0xFFu);
    return bytes;
}

} // namespace Corvane::Testing

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ::testing::AddGlobalTestEnvironment(new Corvane::Testing::NetEnvironment);
    return RUN_ALL_TESTS();
}
