#include "tests/common/TempFolder.h"
#include "updatemanager/src/net/BuiltInCertificates.h"
#include "updatemanager/src/net/BuiltInTexts.h"
#include "updatemanager/src/net/TextCipher.h"

#include <gtest/gtest.h>



namespace Corvane::UpdateManager {
namespace {

std::string hex(const char* bytes, std::size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

constexpr char vectorKey[] = "Dec 15 202601:39:46";
constexpr char vectorPlain[] = "https://resources.corvane.com";
constexpr char vectorCipher[] = "7ae959949438e1935feec47957fbf00f8d7f68b50722df4b819d3c5e58";

TEST(TextCipher, KnownVectorAtCompileTimeAndAtRunTime)
{
    constexpr auto enciphered = TextCipher::encipher(vectorPlain, vectorKey);
    EXPECT_EQ(hex(enciphered.bytes.data(), enciphered.size()), vectorCipher);
    EXPECT_EQ(TextCipher::decipher(enciphered, vectorKey), vectorPlain);

    std::string runTime(sizeof(vectorPlain) - 1, '\0');
    TextCipher::apply(vectorPlain, runTime.size(), vectorKey, runTime.data());
    EXPECT_EQ(hex(runTime.data(), runTime.size()), vectorCipher);
}

TEST(TextCipher, RoundTripPastOneStateCycleAndDependsOnKey)
{
    std::string plain;
    for (int i = 0; i < 1000; ++i)
        plain += static_cast<char>(i * 7);
    std::string stored(plain.size(), '\0');
    TextCipher::apply(plain.data(), plain.size(), vectorKey, stored.data());
    EXPECT_NE(stored, plain);
    EXPECT_EQ(TextCipher::decipher(stored.data(), stored.size(), vectorKey), plain);
    EXPECT_NE(TextCipher::decipher(stored.data(), stored.size(), "Dec 15 202601:39:47"), plain);
}

TEST(BuiltInTexts, DecipherToTheConfiguredValues)
{
    EXPECT_EQ(defaultServerUrl(), EXPECTED_SERVER_URL);
    EXPECT_EQ(affinityHeaderName(), EXPECTED_AFFINITY_HEADER);
}

TEST(BuiltInTexts, LibraryHoldsNoPlainText)
{
    const std::string library = Corvane::Testing::readWholeFile(UM_NET_LIBRARY_FILE);
    ASSERT_FALSE(library.empty());
    for (const std::string& plain : {std::string(EXPECTED_SERVER_URL), std::string(EXPECTED_AFFINITY_HEADER),
                                    std::string("Secure client context ready"), std::string("Certificate refused"),
                                    std::string("ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH")})
        EXPECT_EQ(library.find(plain), std::string::npos) << plain;
}

TEST(BuiltInCertificates, FillingTwiceGivesTheSameList)
{
    Poco::Corvane::fillBuiltInCertificates();
    const std::vector<std::string> first = Poco::Corvane::builtInCertificates();
    Poco::Corvane::fillBuiltInCertificates();
    EXPECT_EQ(Poco::Corvane::builtInCertificates(), first);
    for (const std::string& certificate : first)
        EXPECT_EQ(certificate.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
}

} // namespace
} // namespace Corvane::UpdateManager
