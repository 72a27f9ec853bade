// Deferring interrupts around a step that must clean up: a tool run, the results file's rename.
#include "support/interrupts.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace {

volatile std::sig_atomic_t handled = 0;
extern "C" void count_signal(int) {
    handled = handled + 1;
}

// Each of the four signals is held while the deferral lives, seen as pending, and given to the
// handler that was there before once it ends: catches a signal missing from the list (SIGHUP when
// the terminal goes), the earlier handler not put back, and a pending signal left noted for later.
TEST(InterruptDeferral, HoldsEachSignalUntilItEndsThenGivesItToTheEarlierHandler) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction counting {};
        counting.sa_handler = count_signal;
        sigemptyset(&counting.sa_mask);
        struct sigaction before {};
        ASSERT_EQ(sigaction(signal, &counting, &before), 0);
        handled = 0;
        {
            const InterruptDeferral deferral;
            EXPECT_FALSE(interrupt_pending()) << "signal " << signal;
            std::raise(signal);
            EXPECT_TRUE(interrupt_pending()) << "signal " << signal;
            EXPECT_EQ(handled, 0) << "signal " << signal << " reached its handler inside the deferral";
        }
        EXPECT_EQ(handled, 1) << "signal " << signal << " after the deferral";
        EXPECT_FALSE(interrupt_pending()) << "signal " << signal;
        sigaction(signal, &before, nullptr);
    }
}

struct Cleanup {
    ~Cleanup() { std::fprintf(stderr, "temporary file removed\n"); }
};

// With the default disposition the process still ends by the signal, after what the scope cleans up:
// catches an interrupt swallowed (the run going on after ^C) or acted on before the cleanup.
TEST(InterruptDeferral, EndsTheProcessByTheSignalAfterTheCleanup) {
    EXPECT_EXIT(
        {
            std::signal(SIGINT, SIG_DFL);
            const InterruptDeferral deferral;
            const Cleanup cleanup;
            std::raise(SIGINT);
        },
        ::testing::KilledBySignal(SIGINT), "temporary file removed");
}

}  // namespace
