// The station's journal on the command line (station_journal_setup.h).
#include "cli/station_journal_setup.h"

#include "job/sha256.h"
#include "production/sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <span>

namespace halyard::cli {

std::string defaultJournalPath(const std::string& station, const RecordLocation& record)
{
    const std::string shown = record.displayText();
    const Sha256 digest = job::sha256(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(shown.data()), shown.size()));
    std::string name;
    for (const char c : station)
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    if (name.empty() || name == "." || name == "..")
        name = "station";
    const QString folder = QFileInfo(QString::fromStdString(defaultRecordPath())).absolutePath();
    return QDir(folder).filePath(QStringLiteral("journals/%1-%2.journal")
                                     .arg(QString::fromStdString(name),
                                          QString::fromStdString(sha256Text(digest).substr(0, 12))))
        .toStdString();
}

bool prepareJournalFolder(const std::string& journalPath, std::string& error)
{
    const QString folder = QFileInfo(QString::fromStdString(journalPath)).absolutePath();
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder)) {
        error = "cannot make the journal's folder " + folder.toStdString();
        return false;
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

std::optional<std::string> pendingLine(std::uint64_t before, std::uint64_t now)
{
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
    o.insert(QStringLiteral("pending"), static_cast<qint64>(state.pendingBoards));
    o.insert(QStringLiteral("answering"), state.answering);
    o.insert(QStringLiteral("error"), state.lastError.failed()
                                          ? QJsonValue(QString::fromStdString(recordErrorText(state.lastError)))
                                          : QJsonValue());
    return o;
}

}  // namespace halyard::cli
