// The cause codes and the one-line wording of a run's failure.
#include "operation/run_report.h"

#include "operation/run_messages.h"

#include <cstdio>

namespace halyard {
namespace {

// Turns the values of a failed run into a short code and one line of text. The two code functions
// walk kFailureCauses in opposite directions, so a new row there is enough for both.
// failureSummary joins what the operator saw first, from failureHeadline, with the account of the
// last exchange, from failureDetail, which formats addresses and bytes with the small helpers
// here. Nothing is kept between calls.
std::string hex32(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

// "5a 00 ff"
std::string bytesText(const std::vector<std::uint8_t>& bytes)
{
    // The separator goes in only once the text holds something, so no space leads or trails; no
    // bytes give an empty text.
    std::string text;
    for (const std::uint8_t b : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(b));
        text += (text.empty() ? "" : " ") + std::string(hex);
    }
    return text;
}

}  // namespace

// The table has no row for None, so the search falls through to "".
const char* failureCauseCode(FailureCause cause)
{
    for (const FailureCauseInfo& info : kFailureCauses)
        if (info.cause == cause)
            return info.code;
    return "";
}

std::optional<FailureCause> failureCauseFromCode(std::string_view code)
{
    // None has no row to match, so without this test the "" that failureCauseCode gives for it
    // would come back as an unknown code.
    if (code.empty())
        return FailureCause::None;
    for (const FailureCauseInfo& info : kFailureCauses)
        if (code == info.code)
            return info.cause;
    // Kept apart from None so that a caller can tell a bad code from no failure; the record's
    // cause column folds both into None.
    return std::nullopt;
}

std::string failureDetail(const RunFailure& failure)
{
    // Tested first, so whatever the exchange or flashVerified still holds does not reach the text.
    if (failure.cause == FailureCause::Cancelled)
        return "cancelled";
    const ExchangeFailure& e = failure.exchange;
    // " for ProgramData at 0x00001500 after 3 attempts": as much as is known.
    const auto exchangeText = [&e](const char* preposition) {
        // Each part brings its own leading space, so the result can follow any wording directly
        // and is empty when nothing is known.
        std::string text;
        if (e.command)
            text += std::string(" ") + preposition + " " + ispCommandName(*e.command);
        if (e.address)
            text += " at " + hex32(*e.address);
        if (e.attempts > 0)
            text += " after " + std::to_string(e.attempts) + (e.attempts == 1 ? " attempt" : " attempts");
        return text;
    };
    const std::string exchange = exchangeText("for");

    std::string text;
    switch (e.seen) {
    case LastSeen::Nothing:
        // An awaited status of 0 means no particular one was expected.
        text = (e.awaitedStatus ? "no status " + std::to_string(e.awaitedStatus) : std::string("no response")) +
               exchange;
        break;
    case LastSeen::WrongStatus:
        text = "status " + std::to_string(e.statusSeen.value_or(0)) + " instead of " +
               std::to_string(e.awaitedStatus) + exchange;
        break;
    case LastSeen::BadFrame:
        text = "a bad response frame (CRC or length)" + exchange;
        break;
    case LastSeen::PortClosed:
        // Without a command nothing had been sent yet, so it is told as a port that never opened.
        if (!e.command)
            text = "the port did not open" + (e.note.empty() ? std::string() : ": " + e.note);
        else
            text = "the port closed" + exchangeText("during");
        break;
    case LastSeen::Refused:
        text = e.command ? std::string(ispCommandName(*e.command)) + " not sent" +
                               (e.note.empty() ? std::string() : ": " + e.note)
                         : (e.note.empty() ? std::string("refused") : e.note);
        break;
    case LastSeen::Differs:
        text = "the bytes read back differ from those written";
        if (e.address)
            text += " at " + hex32(*e.address);
        else if (e.offset)
            text += " at offset " + hex32(*e.offset);
        // Both byte runs hang on expected: when it is empty, found is not shown either.
        if (!e.expected.empty())
            text += ": expected " + bytesText(e.expected) + ", found " + bytesText(e.found);
        break;
    case LastSeen::FileFailed:
        text = e.note.empty() ? std::string("a file the run needed could not be read") : e.note;
        break;
    case LastSeen::Unusable:
        text = "an unusable answer" + (e.note.empty() ? std::string() : " (" + e.note + ")") + exchange;
        break;
    }
    if (failure.flashVerified)
        text += "; the flash was programmed and verified";
    return text;
}

std::string failureHeadline(const RunReport& report)
{
    std::string text = report.firstMessage ? report.firstMessage->text : std::string(texts::kOperationFailed);
    // The empty test must come first, since back() on an empty string is undefined.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string failureSummary(const RunReport& report)
{
    if (!report.failure)
        return {};
    return failureHeadline(report) + ": " + failureDetail(*report.failure);
}

}  // namespace halyard
