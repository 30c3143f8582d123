// The finished boards counted (board_tallies.h).
#include "record/board_tallies.h"

#include <QSqlQuery>
#include <QVariant>

namespace halyard {

namespace {

// The order is shared: kKeyParts, the key list in addTally and the reads in readTally follow it
// position by position, so a new column has to go into each of them at the same place.
const char* const kKeyColumns[] = {"station",   "port",       "hour",      "app_file", "app_crc16", "nvds_file",
                                   "nvds_crc16", "data_file", "data_crc16", "result",   "cause"};

// Without an image the text is '' rather than NULL: the key columns are NOT NULL, and '' is also
// what kKeyParts makes of a NULL file name in boards, so both ways of counting reach the same row.
QVariant fileOf(const std::optional<ImageFacts>& image)
{
    return QString::fromStdString(image ? image->fileName : std::string());
}

// -1 lies outside the 0 to 65535 of a CRC-16, so a real CRC of 0 is not mistaken for a missing
// image.
QVariant crcOf(const std::optional<ImageFacts>& image)
{
    return image ? QVariant(static_cast<qlonglong>(image->crc16)) : QVariant(qlonglong{-1});
}

// The CRC alone tells whether there is an image: ("app.bin", 4660) gives that name and 4660, while
// ("", -1), which is also what a dropped image part reads, leaves the key as constructed.
ImageKey imageKey(const QSqlQuery& query, int at)
{
    ImageKey key;
    const qlonglong crc = query.value(at + 1).toLongLong();
    if (crc >= 0) {
        key.fileName = query.value(at).toString().toStdString();
        key.crc16 = static_cast<std::uint16_t>(crc);
    }
    return key;
}

// One part of the key: as board_tallies holds it, as boards make it, and what
// it reads when dropped.
struct KeyPart {
    const char* tallies;
    const char* boards;
    const char* dropped;
    bool TallyGrouping::*kept;  // null: always kept
};

const KeyPart kKeyParts[] = {
    {"station", "station", "''", &TallyGrouping::station},
    {"port", "port", "''", &TallyGrouping::port},
    {"hour", "substr(started_utc, 1, 13)", "''", &TallyGrouping::hour},
    {"app_file", "COALESCE(app_file, '')", "''", &TallyGrouping::images},
    {"app_crc16", "COALESCE(app_crc16, -1)", "-1", &TallyGrouping::images},
    {"nvds_file", "COALESCE(nvds_file, '')", "''", &TallyGrouping::images},
    {"nvds_crc16", "COALESCE(nvds_crc16, -1)", "-1", &TallyGrouping::images},
    {"data_file", "COALESCE(data_file, '')", "''", &TallyGrouping::images},
    {"data_crc16", "COALESCE(data_crc16, -1)", "-1", &TallyGrouping::images},
    {"result", "result", "''", nullptr},
    {"cause", "COALESCE(cause, '')", "''", &TallyGrouping::cause},
};

QString partOf(const KeyPart& part, bool ofBoards, bool hasCause)
{
    if (ofBoards && !hasCause && part.kept == &TallyGrouping::cause)
        return QStringLiteral("''");
    return QLatin1String(ofBoards ? part.boards : part.tallies);
}

}  // namespace

QString tallyKeySelect(const TallyGrouping& grouping, bool ofBoards, bool hasCause)
{
    QString list;
    // A dropped part still takes its place, so the list has eleven columns for any grouping and
    // readTally can count on fixed positions. Without hour and images a query of board_tallies
    // selects: station, port, '', '', -1, '', -1, '', -1, result, cause.
    for (const KeyPart& part : kKeyParts) {
        const bool kept = !part.kept || grouping.*part.kept;
        list += (list.isEmpty() ? QString() : QStringLiteral(", ")) +
                (kept ? partOf(part, ofBoards, hasCause) : QLatin1String(part.dropped));
    }
    return list;
}

QString tallyGroupBy(const TallyGrouping& grouping, bool ofBoards, bool hasCause)
{
    QString list;
    // Dropped parts are constants in the SELECT and need no grouping. The result has no flag to
    // drop it, so the list is never empty.
    for (const KeyPart& part : kKeyParts)
        if (!part.kept || grouping.*part.kept)
            list += (list.isEmpty() ? QString() : QStringLiteral(", ")) + partOf(part, ofBoards, hasCause);
    return list;
}

QString tallyKeyColumns(bool withHour)
{
    QString list;
    for (const char* column : kKeyColumns)
        if (withHour || qstrcmp(column, "hour") != 0)
            list += (list.isEmpty() ? QString() : QStringLiteral(", ")) + QLatin1String(column);
    return list;
}

QString tallyKeyOfBoards()
{
    return tallyKeySelect({}, true);
}

// Writes to two tables, so the caller's transaction has to cover the call: after false,
// board_tallies may have been changed and board_totals not.
bool addTally(Statements& sql, SqlDialect dialect, const BoardRecord& board, int delta)
{
    if (board.result == BoardResult::Started)
        return true;
    const QString least = dialect == SqlDialect::Postgres ? QStringLiteral("LEAST") : QStringLiteral("MIN");
    const QString greatest = dialect == SqlDialect::Postgres ? QStringLiteral("GREATEST") : QStringLiteral("MAX");
    const QVariantList key{QString::fromStdString(board.station), QString::fromStdString(board.port),
                           fileOf(board.app),  crcOf(board.app),
                           fileOf(board.nvds), crcOf(board.nvds),
                           fileOf(board.data), crcOf(board.data),
                           QLatin1String(boardResultName(board.result)), QLatin1String(failureCauseCode(board.cause))};
    // Multiplying by delta lets one statement both count and take out: a board of 42000 ms gives 1
    // and 42000, or -1 and -42000. A missing run time counts as 0 and a missing end as the start,
    // as fillBoardTallies has it.
    const QVariantList counts{delta, static_cast<qlonglong>(board.totalMs.value_or(0)) * delta,
                              QString::fromStdString(board.startedUtc),
                              QString::fromStdString(board.endedUtc.empty() ? board.startedUtc : board.endedUtc)};
    // The hour's count and the whole record's, alike.
    for (const bool hourly : {true, false}) {
        const QString table = hourly ? QStringLiteral("board_tallies") : QStringLiteral("board_totals");
        // Taking a board out leaves the times as they are: they stay true
        // of the boards counted before, if not as tight.
        const QString times = delta > 0 ? QStringLiteral(", first_started_utc = %1(%3.first_started_utc,"
                                                         " excluded.first_started_utc), last_ended_utc ="
                                                         " %2(%3.last_ended_utc, excluded.last_ended_utc)")
                                              .arg(least, greatest, table)
                                        : QString();
        QVariantList values = key;
        // The key is built without the hour; index 2 puts it behind station and port, where
        // tallyKeyColumns(true) names it. The first 13 characters of "2026-12-31T08:15:00Z" are
        // "2026-12-31T08".
        if (hourly)
            values.insert(2, QString::fromStdString(board.startedUtc.substr(0, 13)));
        values << counts;
        QString marks;
        // One mark for each value: 15 with the hour (11 key columns and 4 counts), 14 without.
        for (int i = 0; i < values.size(); ++i)
            marks += i ? QStringLiteral(", ?") : QStringLiteral("?");
        // The conflict target has to be the table's whole primary key, as boardTalliesTables
        // declares it. On a conflict, excluded holds the values that could not be inserted; the
        // table name before boards and total_ms marks the stored figures they are added to.
        if (!sql.run(QStringLiteral("INSERT INTO %1 (%2, boards, total_ms, first_started_utc, last_ended_utc)"
                                    " VALUES (%3) ON CONFLICT (%2) DO UPDATE SET boards = %1.boards + excluded.boards,"
                                    " total_ms = %1.total_ms + excluded.total_ms%4")
                         .arg(table, tallyKeyColumns(hourly), marks, times),
                     values))
            return false;
    }
    return true;
}

QStringList boardTalliesTables()
{
    QStringList tables;
    for (const bool hourly : {true, false})
        tables << QStringLiteral("CREATE TABLE %1 (station TEXT NOT NULL, port TEXT NOT NULL,%2"
                                 " app_file TEXT NOT NULL, app_crc16 INTEGER NOT NULL, nvds_file TEXT NOT NULL,"
                                 " nvds_crc16 INTEGER NOT NULL, data_file TEXT NOT NULL, data_crc16 INTEGER NOT NULL,"
                                 " result TEXT NOT NULL, cause TEXT NOT NULL, boards BIGINT NOT NULL,"
                                 " total_ms BIGINT NOT NULL, first_started_utc TEXT NOT NULL,"
                                 " last_ended_utc TEXT NOT NULL, CONSTRAINT %1_key PRIMARY KEY (%3))")
                      .arg(hourly ? QStringLiteral("board_tallies") : QStringLiteral("board_totals"),
                           hourly ? QStringLiteral(" hour TEXT NOT NULL,") : QString(), tallyKeyColumns(hourly));
    return tables;
}

QStringList fillBoardTallies()
{
    QStringList fills;
    for (const bool hourly : {true, false}) {
        TallyGrouping grouping;
        // Only the hour is set here; the select below takes the other parts regardless, so
        // TallyGrouping's defaults have to keep them for the GROUP BY to match.
        grouping.hour = hourly;
        // The key's columns as the table has them: board_totals has no hour.
        QString select;
        for (const KeyPart& part : kKeyParts)
            if (hourly || part.kept != &TallyGrouping::hour)
                select += (select.isEmpty() ? QString() : QStringLiteral(", ")) + QLatin1String(part.boards);
        // A plain INSERT without a conflict clause, so the tables must be empty. Boards still
        // started are left out as in addTally, and COALESCE turns the NULL that SUM gives when no
        // board of a group has a total_ms into 0, as the column is NOT NULL.
        fills << QStringLiteral("INSERT INTO %1 (%2, boards, total_ms, first_started_utc, last_ended_utc)"
                                " SELECT %3, COUNT(*), COALESCE(SUM(total_ms), 0), MIN(started_utc),"
                                " MAX(COALESCE(ended_utc, started_utc)) FROM boards WHERE result <> 'started'"
                                " GROUP BY %4")
                     .arg(hourly ? QStringLiteral("board_tallies") : QStringLiteral("board_totals"),
                          tallyKeyColumns(hourly), select, tallyGroupBy(grouping, true));
    }
    return fills;
}

BoardTally readTally(const QSqlQuery& query, int first)
{
    BoardTally tally;
    int at = first;
    tally.station = query.value(at++).toString().toStdString();
    tally.port = query.value(at++).toString().toStdString();
    tally.hour = query.value(at++).toString().toStdString();
    tally.app = imageKey(query, at);
    at += 2;
    tally.nvds = imageKey(query, at);
    at += 2;
    tally.data = imageKey(query, at);
    at += 2;
    // A name or code that is not recognised does not fail the row: the result becomes Interrupted,
    // the cause None.
    tally.result = boardResultFromName(query.value(at++).toString().toStdString()).value_or(BoardResult::Interrupted);
    tally.cause = failureCauseFromCode(query.value(at++).toString().toStdString()).value_or(FailureCause::None);
    tally.boards = static_cast<std::uint64_t>(query.value(at++).toLongLong());
    tally.totalMs = static_cast<std::uint64_t>(query.value(at++).toLongLong());
    tally.firstStartedUtc = query.value(at++).toString().toStdString();
    tally.lastEndedUtc = query.value(at++).toString().toStdString();
    return tally;
}

}  // namespace halyard
