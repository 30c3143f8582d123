// The station's journal on the command line (station_journal_setup.h).
#include "cli/station_journal_setup.h"

namespace halyard::cli {

std::optional<std::string> pendingLine(std::uint64_t before, std::uint64_t now)
{
    // Only a step away from zero or back to it gives a line: 0 to 3 says "3 boards wait", 3 to 4
    // falls through to nothing, 4 to 0 says every board is forwarded.
    if (before == 0 && now > 0)
        return "record: " + std::to_string(now) + (now == 1 ? " board waits" : " boards wait") + " to be forwarded";
    if (before > 0 && now == 0)
        return std::string("record: every board is forwarded");
    return std::nullopt;
}

QJsonObject recordStateEvent(const RecordLocation& record, const StationRecordState& state)
{
    QJsonObject o;
    o.insert(QStringLiteral("event"), QStringLiteral("record"));
    o.insert(QStringLiteral("record"), QString::fromStdString(record.displayText()));
    // qint64 is the 64-bit integer type QJsonValue takes, so the count is cast to it.
    o.insert(QStringLiteral("pending"), static_cast<qint64>(state.pendingBoards));
    o.insert(QStringLiteral("answering"), state.answering);
    // The key is present either way, null standing for no error.
    o.insert(QStringLiteral("error"), state.lastError.failed()
                                          ? QJsonValue(QString::fromStdString(recordErrorText(state.lastError)))
                                          : QJsonValue());
    return o;
}

}  // namespace halyard::cli
