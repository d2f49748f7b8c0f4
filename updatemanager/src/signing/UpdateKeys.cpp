/*
 * Decides whether updates must be signed, from the built-in keys and an optional key file. The
 * built-in text is read first, then the file adds to the same list. A source that is present but
 * unusable ends loading as Refused instead of falling back to the other source or to unsigned
 * updates.
 */
#include "updatemanager/src/signing/UpdateKeys.h"

#include "updatemanager/src/signing/BuiltInKeys.h"

namespace Corvane::UpdateManager {

UpdateKeys UpdateKeys::load(const std::string& keyFile)
{
    return load(builtInKeysPem, keyFile);
}

UpdateKeys UpdateKeys::load(const std::string& builtInPem, const std::string& keyFile)
{
    UpdateKeys loaded;
    std::string why;
    if (!builtInPem.empty() && !loaded.trusted.addPem(builtInPem, why))
    {
        loaded.current = State::Refused;
        loaded.said = "The built-in update keys cannot be used (" + why + "): no update is installed";
        return loaded;
    }
    const TrustedKeys::FileResult fromFile =
        keyFile.empty() ? TrustedKeys::FileResult::Missing : loaded.trusted.addFile(keyFile, why);
    if (fromFile == TrustedKeys::FileResult::Refused)
    {
        // Built-in keys may already be in `trusted` here, so callers must go by state(), not by
        // whether keys() is empty.
        loaded.current = State::Refused;
        loaded.said = "The update key file cannot be used (" + why + "): no update is installed";
        return loaded;
    }
    if (loaded.trusted.empty())
    {
        // `current` keeps its initial value, Unsigned.
        loaded.said = "No update keys: releases are not signature-checked";
        return loaded;
    }
    loaded.current = State::Trusted;
    // One built-in key and two from the file give "one of 3 trusted keys (built in, " followed by
    // the file's path.
    loaded.said = "Releases are installed only when signed by one of " + std::to_string(loaded.trusted.size())
        + " trusted keys (" + (builtInPem.empty() ? std::string() : "built in")
        + (builtInPem.empty() || fromFile != TrustedKeys::FileResult::Added ? "" : ", ")
        + (fromFile == TrustedKeys::FileResult::Added ? keyFile : std::string()) + ")";
    return loaded;
}

} // namespace Corvane::UpdateManager
