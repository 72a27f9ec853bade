/*
 * Holds four signals as one noted number from constructor to destructor, while interrupt_pending
 * lets a wait loop look at it.
 */
#include "support/interrupts.hpp"

namespace {

constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
volatile std::sig_atomic_t pending = 0;

extern "C" void note_signal(int signal) {
    pending = signal;
}

}  // namespace

InterruptDeferral::InterruptDeferral() {
    struct sigaction noting {};
    noting.sa_handler = note_signal;
    sigemptyset(&noting.sa_mask);
    noting.sa_flags = 0;  // no SA_RESTART: a wait for the tool returns at once
    for (int i = 0; i < 4; ++i) {
        sigaction(SIGNALS[i], &noting, &previous_[i]);
    }
}

InterruptDeferral::~InterruptDeferral() {
    // Restored before the raise, or note_signal would catch the signal again and only note it.
    for (int i = 0; i < 4; ++i) {
        sigaction(SIGNALS[i], &previous_[i], nullptr);
    }
    if (const int signal = pending; signal != 0) {
        pending = 0;
        std::raise(signal);
    }
}

bool interrupt_pending() {
    return pending != 0;
}
