#pragma once

#include <string>
#include <vector>

namespace Poco::Corvane {

// The certificate authorities this build trusts besides the system's default locations, as PEM texts.
// Empty until filled; filled once by the TLS set-up and never emptied afterwards.
std::vector<std::string>& builtInCertificates();

// Empties the list, then appends every built-in certificate text, deciphered, in its fixed order.
void fillBuiltInCertificates();

} // namespace Poco::Corvane
