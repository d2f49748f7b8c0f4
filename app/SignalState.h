#pragma once

#include <signal.h>

namespace Corvane::Updater {

// The signal mask of the calling thread and the disposition of every signal, as a value that can be put back.
// A product that the updater relaunches must start with the state the updater itself was started with, not
// with what the libraries changed since (one of them blocks SIGPIPE while it loads).
struct SignalState
{
    sigset_t mask;
    struct sigaction actions[NSIG];
    bool known[NSIG];

    static SignalState ofThisThread();

    // Discards pending signals, then sets every disposition and the calling thread's mask as recorded.
    void restore() const;

    bool blocks(int signal) const;
    bool ignores(int signal) const;
};

// Records the state the process was started with, once. Where the executable format allows it this has
// already happened before any library was initialised; otherwise the first call (first thing in main) records.
void rememberStartupSignals();

// The recorded start-up state (recorded now if nothing was).
const SignalState& startupSignalState();

} // namespace Corvane::Updater
