#pragma once

#include "updatemanager/src/signing/TrustedKeys.h"

#include <string>

namespace Corvane::UpdateManager {

// The keys an updater trusts come from two places: a list built into it (the build setting
// UPDATER_TRUSTED_KEYS_FILE names a PEM file of public keys) and the file "update-keys.pem" of its bundle's
// resources. With no key at all, releases are installed as the description's checksums allow; with any
// key, only signed releases are.
class UpdateKeys
{
public:
    enum class State
    {
        Unsigned, // no key built in, no key file: releases are not signature-checked
        Trusted,  // at least one key: only releases signed by one of them are installed
        Refused   // a key source exists but cannot be used: nothing is installed
    };

    static constexpr const char* fileName = "update-keys.pem";

    // Reads the built-in list and the key file at `keyFile` (empty: the bundle has none).
    static UpdateKeys load(const std::string& keyFile);
    // The same with another built-in list; for tests.
    static UpdateKeys load(const std::string& builtInPem, const std::string& keyFile);

    State state() const { return current; }
    const TrustedKeys& keys() const { return trusted; }
    // Why the keys are refused, or where they came from: the text of one log line.
    const std::string& description() const { return said; }

private:
    State current = State::Unsigned;
    TrustedKeys trusted;
    std::string said;
};

} // namespace Corvane::UpdateManager
