/*
 * Gives the result of a download request a fixed number and a short readable text.
 */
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

inline const char* TransferStatusName(TransferStatus status)
{
    // Without a default case, compilers can warn about an enumerator left out here. A number
    // outside the list, such as 2, reaches the final return.
    switch (status)
    {
    case TransferStatus::NotStarted: return "not started";
    case TransferStatus::BodyComplete: return "body complete";
    case TransferStatus::RequestError: return "request error";
    case TransferStatus::BodyInterrupted: return "body interrupted";
    case TransferStatus::ConnectionFailed: return "connection failed";
    }
    return "<unknown transfer status>";
}

} // namespace Corvane::UpdateManager
