// The one retry loop of the command layer and the programming run: an
// exchange is tried a bounded number of times, with whatever has to go out
// again before an attempt (an address, a discard of a late answer) kept
// beside it at the call site.
#pragma once

namespace halyard {

// Every exchange is tried at most this often.
inline constexpr int kMaxAttempts = 3;

struct AttemptOutcome {
    bool succeeded = false;
    int failedAttempts = 0;  // attempts that failed before the one that succeeded
    explicit operator bool() const { return succeeded; }
};

// For attempt 0, 1, ... up to `attempts` - 1: prepare(attempt), then
// tryOnce(). The first tryOnce() that returns true ends with success. A
// prepare() that returns false ends at once with failure and no further
// attempt: a re-sent address the target does not take means it is gone.
template <typename Prepare, typename TryOnce>
AttemptOutcome withAttempts(int attempts, Prepare&& prepare, TryOnce&& tryOnce)
{
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!prepare(attempt))
            return {false, attempt};
        if (tryOnce())
            return {true, attempt};
    }
    return {false, attempts};
}

// Attempts with nothing sent between them.
template <typename TryOnce>
AttemptOutcome withAttempts(int attempts, TryOnce&& tryOnce)
{
    return withAttempts(attempts, [](int) { return true; }, tryOnce);
}

// A prepare step that runs resend() before every attempt but the first.
template <typename Resend>
auto beforeRepeat(Resend resend)
{
    return [resend](int attempt) mutable { return attempt == 0 || resend(); };
}

}  // namespace halyard
