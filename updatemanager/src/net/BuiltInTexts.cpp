/*
 * Enciphers two configured texts at compile time under the build stamp and deciphers them anew on
 * each call; both directions must use the same stamp, or the result is not the original text.
 */
#include "updatemanager/src/net/BuiltInTexts.h"

#include "updatemanager/BuiltInTextValues.h"
#include "updatemanager/src/net/TextCipher.h"

namespace Corvane::UpdateManager {

namespace {

constexpr char stamp[] = __DATE__ __TIME__;
static_assert(sizeof(stamp) == TextCipher::KeyLength + 1, "the build stamp must be 19 characters");

constexpr auto serverUrl = TextCipher::encipher(UPDATER_DEFAULT_SERVER_URL, stamp);
constexpr auto headerName = TextCipher::encipher(UPDATER_AFFINITY_HEADER, stamp);

} // namespace

std::string defaultServerUrl()
{
    return TextCipher::decipher(serverUrl, stamp);
}

std::string affinityHeaderName()
{
    return TextCipher::decipher(headerName, stamp);
}

} // namespace Corvane::UpdateManager
