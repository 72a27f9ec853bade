// Deferring the interrupt signals while a step holds something that must not be left behind: an
// outside tool that runs (the step kills it and removes its temporary files), or the results file's
// temporary copy (renamed over the target or removed) before the process ends as the signal asks.
#pragma once

#include <csignal>

// While alive, SIGINT, SIGTERM, SIGHUP and SIGQUIT only note that they arrived. When it ends, the
// earlier dispositions come back and a noted signal is raised again, so the process ends with the
// signal's own status after its scope has cleaned up.
class InterruptDeferral {
public:
    InterruptDeferral();
    ~InterruptDeferral();
    InterruptDeferral(const InterruptDeferral&) = delete;
    InterruptDeferral& operator=(const InterruptDeferral&) = delete;

private:
    struct sigaction previous_[4];
};

// Whether a deferred signal has arrived: a tool being waited on should be stopped.
bool interrupt_pending();
