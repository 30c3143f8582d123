// The journal's default place (journal_path.h).
#include "record/journal_path.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cctype>

namespace halyard {

// Derives the journal's path from the station's name and the record's display text, and makes the
// folder for it. The digest keeps apart one station's journals for different records.
// defaultJournalPath only returns the path and makes no folder, so prepareJournalFolder has to run
// before a journal is created there.
std::string defaultJournalPath(const std::string& station, const RecordLocation& record)
{
    const std::string shown = record.displayText();
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(shown), QCryptographicHash::Sha256).toHex();
    std::string name;
    // The cast is needed because isalnum is undefined for negative values other than EOF, which
    // bytes above 127 can be as plain char.
    for (const char c : station)
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
    if (name.empty() || name == "." || name == "..")
        name = "station";
    const QString folder = QFileInfo(QString::fromStdString(defaultRecordPath())).absolutePath();
    return QDir(folder)
        .filePath(QStringLiteral("journals/%1-%2.journal")
                      .arg(QString::fromStdString(name), QString::fromLatin1(digest.left(12))))
        .toStdString();
}

bool prepareJournalFolder(const std::string& journalPath, std::string& error)
{
    const QString folder = QFileInfo(QString::fromStdString(journalPath)).absolutePath();
    // A folder that is there already keeps its permissions.
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder)) {
        error = "cannot make the journal's folder " + folder.toStdString();
        return false;
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

}  // namespace halyard
