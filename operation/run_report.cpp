// The cause codes and the one-line wording of a run's failure.
#include "operation/run_report.h"

#include <cstdio>

namespace halyard {

const char* failureCauseCode(FailureCause cause)
{
    for (const FailureCauseInfo& info : kFailureCauses)
        if (info.cause == cause)
            return info.code;
    return "";
}

std::optional<FailureCause> failureCauseFromCode(std::string_view code)
{
    if (code.empty())
        return FailureCause::None;
    for (const FailureCauseInfo& info : kFailureCauses)
        if (code == info.code)
            return info.cause;
    return std::nullopt;
}

std::string failureDetail(const RunFailure& failure)
{
    // A first wording; the run's steps fill in what they know.
    const ExchangeFailure& e = failure.exchange;
    std::string text;
    switch (e.seen) {
    case LastSeen::Nothing:
        text = e.awaitedStatus ? "no status " + std::to_string(e.awaitedStatus) : std::string("no response");
        break;
    case LastSeen::WrongStatus:
        text = "status " + std::to_string(e.statusSeen.value_or(0)) + " instead of " +
               std::to_string(e.awaitedStatus);
        break;
    case LastSeen::BadFrame:
        text = "a bad response frame";
        break;
    case LastSeen::PortClosed:
        text = "the port closed";
        break;
    case LastSeen::Refused:
        text = "refused" + (e.note.empty() ? std::string() : ": " + e.note);
        break;
    case LastSeen::Differs:
        text = "the bytes read back differ";
        break;
    case LastSeen::FileFailed:
        text = "cannot read " + e.note;
        break;
    }
    if (e.command)
        text += " for " + std::string(ispCommandName(*e.command));
    if (e.address) {
        char address[16];
        std::snprintf(address, sizeof address, "0x%08x", static_cast<unsigned>(*e.address));
        text += std::string(" at ") + address;
    }
    if (e.attempts > 0)
        text += " after " + std::to_string(e.attempts) + (e.attempts == 1 ? " attempt" : " attempts");
    if (failure.flashVerified)
        text += "; the flash was programmed and verified";
    return text;
}

}  // namespace halyard
