/*
 * Turns what happens at one fixture into output through a shared OutputWriter. Each handler here
 * writes a prefixed text line, then with m_json set an event object that carries the port. A stop
 * without a reason is the exception: it has no line, only the event. The handlers change no
 * member, so what they write depends only on their arguments and the constructor's. The writer is
 * held by reference and must outlive the observer.
 */
#include "cli/station_observer.h"

#include "cli/json_events.h"
#include "production/record_export.h"
#include "station/record_wait.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <string>
#include <vector>

namespace halyard::cli {
namespace {

const char* stopName(FixtureStop why)
{
    // Without a default case a compiler can warn about an enumerator that is not handled; a value
    // outside the list reaches the last return.
    switch (why) {
    case FixtureStop::Finished:
        return "finished";
    case FixtureStop::PoolExhausted:
        return "pool-exhausted";
    case FixtureStop::RecordFailed:
        return "record-failed";
    case FixtureStop::RecordConflict:
        return "record-conflict";
    }
    return "finished";
}

}  // namespace

std::string boardLine(const BoardRecord& record)
{
    const std::string result = boardResultName(record.result);
    std::string text = "board " + std::to_string(record.board) + " " + result;
    // The cause's code, where it says more than the result does.
    if (const std::string cause = failureCauseCode(record.cause); !cause.empty() && cause != result)
        text += " (" + cause + ")";
    // Two hex digits per byte, so a width of 3 asks for six, as in 0x000003. The loop below
    // compares field values with this same text.
    const std::string identity = record.identity ? hexText(*record.identity, 2 * record.identityWidth) : std::string();
    if (record.identity)
        text += ", identity " + identity;
    // The values the board was given besides its identity (the derived ones
    // are in the record), and whether it kept what it came back with.
    for (const BoardFieldValue& field : record.fields) {
        if (field.given == BoardFieldValue::Given::Derived)
            continue;
        const char* kept = field.given == BoardFieldValue::Given::Kept ? " (kept)" : "";
        // A field that holds the identity itself, in the same space, is not printed a second time.
        // Only its mark is added, so a kept identity as first field reads "identity 0x000003
        // (kept)".
        if (record.identity && field.value == identity && field.space == record.identitySpace)
            text += kept;
        else
            text += ", " + field.field + " " + field.value + kept;
    }
    if (!record.message.empty())
        text += ": " + record.message;
    if (const std::string seconds = recordSeconds(record); !seconds.empty())
        text += " (" + seconds + " s)";
    return text;
}

// Members are initialised in the order the class declares them. m_run must stay ahead of m_prefix
// there, since it needs linePrefix before the move empties it.
StationObserver::StationObserver(OutputWriter& writer, std::string port, std::string linePrefix, std::size_t slot,
                                 bool json)
    : m_writer(writer),
      m_run(writer, port, linePrefix, slot, json),
      m_prefix(std::move(linePrefix)),
      m_jsonPort(QString::fromStdString(port)),
      m_json(json)
{
}

void StationObserver::line(const std::string& text)
{
    m_writer.writeTexts(m_prefix, {text});
}

void StationObserver::waitingForBoard(std::uint32_t board)
{
    line("waiting for board " + std::to_string(board));
    if (m_json) {
        QJsonObject o = event(m_jsonPort, "waiting");
        // The wider signed type keeps board numbers above 2147483647 positive.
        o.insert(QStringLiteral("board"), static_cast<qint64>(board));
        m_writer.writeJson(o);
    }
}

void StationObserver::portGone(const std::string& reason)
{
    line("waiting for the port" + (reason.empty() ? std::string{} : ": " + reason));
    if (m_json) {
        QJsonObject o = event(m_jsonPort, "port");
        o.insert(QStringLiteral("state"), QStringLiteral("gone"));
        // Present even when empty, while the text line then drops its colon.
        o.insert(QStringLiteral("reason"), QString::fromStdString(reason));
        m_writer.writeJson(o);
    }
}

void StationObserver::portBack()
{
    line("port found");
    if (m_json) {
        QJsonObject o = event(m_jsonPort, "port");
        o.insert(QStringLiteral("state"), QStringLiteral("back"));
        m_writer.writeJson(o);
    }
}

void StationObserver::recordWaiting(const RecordError& error)
{
    const std::string text = recordWaitingText(error);
    line(text);
    // The pointer tells the two record events apart: an error here, null in recordBack.
    if (m_json)
        m_writer.writeJson(recordWaitEvent(m_jsonPort, &error));
}

void StationObserver::recordBack()
{
    line("the record answers again");
    if (m_json)
        m_writer.writeJson(recordWaitEvent(m_jsonPort, nullptr));
}

void StationObserver::boardEnded(const BoardRecord& record)
{
    line(boardLine(record));
    if (m_json) {
        // Every column of the record, and the board's own data fields as the export has them.
        std::vector<std::string> fields;
        // The record's own field names are passed on, so boards with different data fields give
        // events with different keys.
        for (const BoardFieldValue& field : record.fields)
            fields.push_back(field.field);
        // recordJson gives text, so it is parsed back into an object to which keys can be added.
        QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(recordJson(record, fields))).object();
        // insert replaces an existing key, so the event name and port set here win over record
        // entries of the same name.
        o.insert(QStringLiteral("event"), QStringLiteral("board"));
        o.insert(QStringLiteral("port"), m_jsonPort);
        m_writer.writeJson(o);
    }
}

void StationObserver::fixtureStopped(FixtureStop why, const std::string& reason)
{
    if (!reason.empty())
        line("stopped: " + reason);
    if (m_json) {
        QJsonObject o = event(m_jsonPort, "stopped");
        // A fixed word for programs to test, next to the free text of the reason. QLatin1String
        // does not own its characters, which is fine for the literals stopName returns.
        o.insert(QStringLiteral("why"), QLatin1String(stopName(why)));
        o.insert(QStringLiteral("reason"), QString::fromStdString(reason));
        m_writer.writeJson(o);
    }
}

}  // namespace halyard::cli
