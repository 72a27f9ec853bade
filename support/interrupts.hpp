// Deferring the interrupt signals while an outside tool runs, so that the step can kill the tool
// and remove its temporary files before the process ends as the signal asks.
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
