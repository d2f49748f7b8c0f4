#pragma once

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

#include <string>

namespace Corvane::Testing {

// The MD5 of a text in lower-case hexadecimal, the form the program writes and compares.
inline std::string Md5Of(const std::string& bytes)
{
    Poco::MD5Engine md5;
    md5.update(bytes);
    return Poco::DigestEngine::digestToHex(md5.digest());
}

} // namespace Corvane::Testing
