#pragma once

#include <Poco/Timespan.h>

#include <cstdint>

namespace Corvane::UpdateManager {

// Time-outs and limits of every HTTP(S) session: built-in defaults (30 s to connect, 60 s for each send and
// receive, 30 s for a whole description request, and a body that brings fewer than 1024 bytes in 30 s is
// given up), overridable at run time with CORVANE_HTTP_CONNECT_TIMEOUT, CORVANE_HTTP_TIMEOUT,
// CORVANE_HTTP_DESCRIPTION_DEADLINE, CORVANE_HTTP_LOW_SPEED_TIME (whole seconds) and
// CORVANE_HTTP_LOW_SPEED_LIMIT (bytes).
struct HttpTimeouts
{
    Poco::Timespan connect;
    Poco::Timespan sendReceive;
    // The longest one description request may take, from its connection to the last byte of its answer.
    Poco::Timespan descriptionDeadline;
    // The low-speed floor of a body: at least `lowSpeedBytes` in every `lowSpeedTime`.
    std::int64_t lowSpeedBytes = 0;
    Poco::Timespan lowSpeedTime;

    // Read from the environment every time, so that each new session sees the current values.
    static HttpTimeouts current();
};

} // namespace Corvane::UpdateManager
