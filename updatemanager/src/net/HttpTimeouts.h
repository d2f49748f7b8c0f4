#pragma once

#include <Poco/Timespan.h>

namespace Corvane::UpdateManager {

// Time-outs of every HTTP(S) session: built-in defaults (30 s to connect, 60 s for each send and receive),
// overridable at run time with CORVANE_HTTP_CONNECT_TIMEOUT and CORVANE_HTTP_TIMEOUT (whole seconds).
struct HttpTimeouts
{
    Poco::Timespan connect;
    Poco::Timespan sendReceive;

    // Read from the environment every time, so that each new session sees the current values.
    static HttpTimeouts current();
};

} // namespace Corvane::UpdateManager
