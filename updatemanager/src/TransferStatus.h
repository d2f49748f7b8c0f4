#pragma once

#include <cstdint>

namespace Corvane::UpdateManager {

// Outcome of one HTTP GET (the value 2 is never produced).
enum class TransferStatus : std::int32_t
{
    NotStarted = 0,
    BodyComplete = 1,
    RequestError = 3,
    BodyInterrupted = 4,
    ConnectionFailed = 5,
};

} // namespace Corvane::UpdateManager
