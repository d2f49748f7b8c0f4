#pragma once

#include <string>

namespace Corvane::Platform {

// The system's atomic exchange of two entries of one file system: after it, each name holds what the other
// held, and at no instant does either name hold nothing or a mix. Folders are exchanged whole.
enum class ExchangeResult
{
    Exchanged,
    Unsupported, // the file system (or the system) cannot exchange entries: errno tells which
    Failed       // errno tells why
};

// Exchanges `name` in the open folder `folder` with `otherName` in the open folder `otherFolder`.
ExchangeResult exchangeEntries(int folder, const std::string& name, int otherFolder, const std::string& otherName);

} // namespace Corvane::Platform
