#include "app/SignalState.h"

#include <pthread.h>

namespace Corvane::Updater {

SignalState SignalState::ofThisThread()
{
    SignalState state;
    sigemptyset(&state.mask);
    ::pthread_sigmask(SIG_BLOCK, nullptr, &state.mask);
    for (int signal = 1; signal < NSIG; ++signal)
        state.known[signal] = ::sigaction(signal, nullptr, &state.actions[signal]) == 0;
    state.known[0] = false;
    return state;
}

void SignalState::restore() const
{
    // A signal left pending while it was blocked here must not reach the product (or end this process when
    // the mask opens): setting it to be ignored discards it.
    sigset_t pending;
    sigemptyset(&pending);
    if (::sigpending(&pending) == 0)
    {
        struct sigaction ignore{};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        for (int signal = 1; signal < NSIG; ++signal)
            if (signal != SIGKILL && signal != SIGSTOP && sigismember(&pending, signal) == 1)
                ::sigaction(signal, &ignore, nullptr);
    }
    for (int signal = 1; signal < NSIG; ++signal)
        if (known[signal] && signal != SIGKILL && signal != SIGSTOP)
            ::sigaction(signal, &actions[signal], nullptr);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

bool SignalState::blocks(int signal) const { return sigismember(&mask, signal) == 1; }

bool SignalState::ignores(int signal) const
{
    return signal > 0 && signal < NSIG && known[signal] && actions[signal].sa_handler == SIG_IGN;
}

namespace {

// Plain static storage, zero before any initialiser runs, so that the early recording below is never undone.
SignalState recorded;
bool isRecorded;

#if defined(__ELF__)
// Runs before the initialisers of every shared library (the pre-initialisation functions of the executable).
void recordBeforeLibraries(int, char**, char**) { rememberStartupSignals(); }
__attribute__((section(".preinit_array"), used)) void (*const recordEarly)(int, char**, char**) =
    &recordBeforeLibraries;
#endif

} // namespace

void rememberStartupSignals()
{
    if (isRecorded)
        return;
    recorded = SignalState::ofThisThread();
    isRecorded = true;
}

const SignalState& startupSignalState()
{
    rememberStartupSignals();
    return recorded;
}

} // namespace Corvane::Updater
