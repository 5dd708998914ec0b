#include "platform/stop_signals.h"

#include <csignal>
#include <unistd.h>

namespace platform {
namespace {
volatile std::sig_atomic_t caught = 0;

void OnStopSignal(int signal)
{
    // A second one forces a stop that hangs, still with the status the
    // programs document for a signal (a supervisor often sends two).
    if (caught == signal)
        _exit(128 + signal);
    caught = signal;
}
} // namespace

void CatchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A closed terminal must not cost the work since the last save.
    sigaction(SIGHUP, &action, nullptr);
}

int StopSignalCaught()
{
    return caught;
}

} // namespace platform
