// How a port's run ended, as halyard-cli reports it: the word used in the
// summary and the JSON result, and the exit status.
#pragma once

#include "protocol/observer.h"

namespace halyard::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;  // also a check before the run
inline constexpr int kExitNoConnection = 3;
inline constexpr int kExitPoolExhausted = 4;  // an identity pool ran out
inline constexpr int kExitInterrupted = 130;  // 128 + SIGINT

enum class CliOutcome { Succeeded, Failed, CheckFailed, NotConnected, Cancelled, PoolExhausted };

struct OutcomeInfo {
    const char* name;
    int exitCode;
};

constexpr OutcomeInfo outcomeInfo(CliOutcome outcome)
{
    switch (outcome) {
    case CliOutcome::Succeeded:
        return {"succeeded", kExitOk};
    case CliOutcome::Failed:
        return {"failed", kExitFailed};
    case CliOutcome::CheckFailed:
        return {"check-failed", kExitUsage};
    case CliOutcome::NotConnected:
        return {"not-connected", kExitNoConnection};
    case CliOutcome::Cancelled:
        return {"cancelled", kExitInterrupted};
    case CliOutcome::PoolExhausted:
        return {"pool-exhausted", kExitPoolExhausted};
    }
    return {"failed", kExitFailed};
}

constexpr CliOutcome fromRunOutcome(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Succeeded:
        return CliOutcome::Succeeded;
    case RunOutcome::Failed:
        return CliOutcome::Failed;
    case RunOutcome::NotConnected:
        return CliOutcome::NotConnected;
    case RunOutcome::Cancelled:
        return CliOutcome::Cancelled;
    }
    return CliOutcome::Failed;
}

}  // namespace halyard::cli
