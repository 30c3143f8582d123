// Signal handlers that only touch lock-free atomics (async-signal-safe).
#include "cli/interrupt.h"

#include "cli/outcome.h"

#include <csignal>
#include <unistd.h>

namespace halyard::cli {
namespace {

// Turns signals into a flag that is polled: the handler and requestCancel() both store to
// g_cancelRequested, which installInterruptHandler() hands out read-only. g_interrupts counts
// signals alone, so a requestCancel() beforehand does not turn the first signal into the one that
// exits.
std::atomic<bool> g_cancelRequested{false};
std::atomic<int> g_interrupts{0};

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

extern "C" void onInterrupt(int)
{
    // fetch_add returns the count before this signal: 0 for the first, which goes on to set the
    // flag, 1 for the second, which exits. _exit skips the atexit handlers and stdio flushing,
    // which may not run inside a signal handler.
    if (g_interrupts.fetch_add(1) > 0)
        ::_exit(kExitInterrupted);
    g_cancelRequested.store(true, std::memory_order_release);
}

}  // namespace

const std::atomic<bool>& installInterruptHandler()
{
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        // Restartable system calls go on after the signal instead of failing with EINTR, so a
        // cancel is noticed by polling the flag.
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGHUP, &action, nullptr);
        return true;
    }();
    (void)installed;
    return g_cancelRequested;
}

void requestCancel()
{
    g_cancelRequested.store(true, std::memory_order_release);
}

void ignoreBrokenPipes()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace halyard::cli
