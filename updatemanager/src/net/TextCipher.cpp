/*
 * Recovers a hidden text into a new string, which apply fills in place.
 */
#include "updatemanager/src/net/TextCipher.h"

namespace Corvane::UpdateManager::TextCipher {

std::string decipher(const char* bytes, std::size_t length, const char* key)
{
    std::string plain(length, '\0');
    apply(bytes, length, key, plain.data());
    return plain;
}

} // namespace Corvane::UpdateManager::TextCipher
