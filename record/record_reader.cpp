// The record read with read rights only (record_reader.h).
#include "record/record_reader.h"

#include "production/board_columns.h"
#include "production/utc_time.h"
#include "record/board_table.h"
#include "record/board_tallies.h"
#include "record/field_rows.h"
#include "record/identity_ledger.h"
#include "record/record_connection.h"
#include "record/record_session.h"
#include "record/statements.h"
#include "record/board_pages.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

namespace halyard {

namespace {

using Kind = RecordError::Kind;

// The first version with the ledger, the tallies and the sessions.
constexpr int kCountedSince = 3;

// The hour is the first 13 characters of a UTC text, so "2024-05-01T09" becomes
// "2024-05-01T09:00:00.000Z". tallies() compares the result with the window's bounds as text, so
// it must have exactly the form in which those bounds are written.
std::string hourStart(const std::string& hour)
{
    return hour + ":00:00.000Z";
}

// Goes through milliseconds so that the end of a day or month carries over: "2024-05-31T23" gives
// "2024-06-01T00". An hour that cannot be parsed comes back unchanged.
std::string nextHour(const std::string& hour)
{
    const std::optional<std::int64_t> ms = parseUtcText(hourStart(hour));
    return ms ? utcText(*ms + 3'600'000).substr(0, 13) : hour;
}

// Where boardSelect() puts the session id: after the id and the stored columns.
int sessionColumnOf()
{
    // The id is column 0 and the stored columns follow from 1, so with 20 of them the session is
    // column 21 and the fields column 22. Columns newer than the open record are counted too,
    // because boardSelect() selects NULL in their place. The two functions must change together.
    int stored = 0;
    for (const BoardColumn& column : boardColumns())
        stored += column.stored() ? 1 : 0;
    return stored + 1;
}

// " AND started_utc >= ? ..." with its values, for [since, until) at a station.
struct Where {
    // Begins with " AND " unless it is empty, so it can only follow a condition that is already
    // there; statements without one of their own write WHERE 1 = 1 first.
    QString sql;
    QVariantList values;

    // The condition and its value are added together, which keeps the placeholders and the values
    // in the same order. The condition becomes part of the SQL text; only the value is bound.
    void add(const QString& condition, const QVariant& value)
    {
        sql += QStringLiteral(" AND ") + condition;
        values << value;
    }
    // Binds by position, so these placeholders must come in the statement in the order in which
    // they were added, before any bound later.
    void bind(QSqlQuery& query) const
    {
        for (const QVariant& value : values)
            query.addBindValue(value);
    }
};

// An empty argument sets no bound. The times are compared as text, which follows the order of time
// while they all have the same form. The end is left out, so two windows that meet at 10:00 do not
// both count a board started at 10:00 exactly. The name of the time column is put into the SQL as
// it is.
Where window(const std::string& since, const std::string& until, const std::string& station, const QString& time)
{
    Where where;
    if (!since.empty())
        where.add(time + QStringLiteral(" >= ?"), QString::fromStdString(since));
    if (!until.empty())
        where.add(time + QStringLiteral(" < ?"), QString::fromStdString(until));
    if (!station.empty())
        where.add(QStringLiteral("station = ?"), QString::fromStdString(station));
    return where;
}

}  // namespace

// Only keeps the location; nothing is connected until open().
SqlRecordReader::SqlRecordReader(RecordLocation location)
    : m_location(std::move(location))
{
}

SqlRecordReader::~SqlRecordReader()
{
    close();
}

QSqlDatabase SqlRecordReader::database() const
{
    return connectionNamed(m_connectionName);
}

// Replaces the last error and returns false, so a caller can fail in one return statement. Methods
// that return an optional call it and then return nullopt themselves.
bool SqlRecordReader::fail(Kind kind, std::string detail)
{
    m_error = RecordError{kind, m_location.displayText(), std::move(detail)};
    return false;
}

// Takes the words from the query's last error, so it must be called before the query is run or
// prepared again.
bool SqlRecordReader::failQuery(Kind kind, const QSqlQuery& query)
{
    return fail(kind, databaseWords(query.lastError()));
}

// Each public read starts here: on a closed reader it sets NotOpen and returns false before any
// SQL is run.
bool SqlRecordReader::requireOpen()
{
    return m_open || fail(Kind::NotOpen, "read");
}

// The reader counts as open only after the file, the connection and the schema version have all
// been accepted. On each failure the connection name is empty again, m_open is false and m_error
// says why.
bool SqlRecordReader::open()
{
    // A second open() drops the earlier connection first, since the new name below would otherwise
    // replace the only handle to it.
    close();
    m_error = {};
    // With an error code given, exists() does not throw; a path that cannot be examined counts as
    // absent and gives the same error.
    std::error_code missing;
    if (m_location.kind == RecordLocation::Kind::SqliteFile &&
        !std::filesystem::exists(m_location.path, missing))
        return fail(Kind::Open, "there is no such file");
    m_connectionName = newConnectionName();
    m_error = openConnection(m_location, m_connectionName, RecordAccess::ReadOnly);
    if (m_error.failed()) {
        m_connectionName.clear();
        return false;
    }
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version")) || !query.next()) {
        // The words are taken before close() ends the connection they came from. They may be
        // empty, as when the table is there but has no row, and then the brackets are left out.
        const std::string words = databaseWords(query.lastError());
        close();
        return fail(Kind::Open, "it holds no production record" + (words.empty() ? std::string() : " (" + words + ")"));
    }
    m_version = query.value(0).toInt();
    // Ends the SELECT now, so that it does not stay active on the connection while the later reads
    // run.
    query.finish();
    // Only a newer schema is refused. An older one is opened as it is, and the methods below
    // choose their SQL by m_version, since a reader without write rights cannot upgrade the
    // record.
    if (m_version > kRecordSchemaVersion) {
        const int version = m_version;
        close();
        return fail(Kind::SchemaTooNew, std::to_string(version));
    }
    m_open = true;
    return true;
}

// Leaves m_error alone, so the reason for a failure can still be read afterwards. The name is
// cleared after closeConnection() has used it.
void SqlRecordReader::close()
{
    m_open = false;
    closeConnection(m_connectionName);
    m_connectionName.clear();
}

// Builds the column list that readBoard() and the page readers take apart by position: id, stored
// columns, session, fields. What the open version does not have is selected as NULL instead of
// being left out, so the positions are the same for each version. A column with since 3 is NULL in
// a record of version 2. The prefix, such as "b.", is needed when a join makes bare names
// ambiguous.
QString SqlRecordReader::boardSelect(const QString& prefix) const
{
    QString list = prefix + QStringLiteral("id");
    for (const BoardColumn& column : boardColumns())
        if (column.stored())
            list += QStringLiteral(", ") +
                    (column.since > m_version
                         ? QStringLiteral("NULL")
                         : prefix + QString::fromLatin1(column.sqlName.data(), static_cast<qsizetype>(column.sqlName.size())));
    list += QStringLiteral(", ") + (m_version >= kCountedSince ? prefix + QStringLiteral("session_id") : QStringLiteral("NULL"));
    // The board's fields, after the session.
    list += QStringLiteral(", ") +
            (m_version >= kFieldsSince
                 ? fieldsColumn(isPostgres() ? SqlDialect::Postgres : SqlDialect::Sqlite,
                                prefix.isEmpty() ? QStringLiteral("boards.id") : prefix + QStringLiteral("id"))
                 : QStringLiteral("NULL"));
    return list;
}

// Gives the earliest beat that still counts as live. The time comes from the database and not from
// this machine, so a wrong clock here does not make sessions look dead. If the database says
// 1,000,000 and the allowed silence is 60,000 ms, the limit is 940,000. On failure it returns
// nullopt with the error set.
std::optional<qlonglong> SqlRecordReader::liveSince()
{
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("SELECT %1").arg(databaseNowMs(isPostgres() ? SqlDialect::Postgres : SqlDialect::Sqlite))) ||
        !query.next()) {
        failQuery(Kind::Read, query);
        return std::nullopt;
    }
    return query.value(0).toLongLong() - sessionTiming().silenceMs;
}

QString SqlRecordReader::resultRead(const QString&) const
{
    return {};
}

// The sessions that beat lately (none in a record before sessions).
class RecordReaderAccess {
public:
    // nullopt means the read failed, while an empty set means no session is live. Callers must
    // keep the two apart: with an empty set each board still started is reported as interrupted.
    static std::optional<std::set<qlonglong>> liveSessions(SqlRecordReader& reader)
    {
        std::set<qlonglong> live;
        if (reader.m_version < kCountedSince)
            return live;
        const std::optional<qlonglong> since = reader.liveSince();
        if (!since)
            return std::nullopt;
        QSqlQuery query(reader.database());
        query.prepare(QStringLiteral("SELECT id FROM sessions WHERE beat_ms >= ?"));
        query.addBindValue(*since);
        if (!query.exec()) {
            reader.failQuery(Kind::Read, query);
            return std::nullopt;
        }
        while (query.next())
            live.insert(query.value(0).toLongLong());
        return live;
    }

    // The finished boards of [since, until) counted from their rows.
    static bool countRows(SqlRecordReader& reader, const std::string& since, const std::string& until,
                          const std::string& station, const TallyGrouping& grouping, std::vector<BoardTally>& out)
    {
        // Counts only rows whose result is no longer 'started'; countStarted() covers the others,
        // so calling both for the same window counts no board twice.
        const Where where = window(since, until, station, QStringLiteral("started_utc"));
        // Records of version 1 have no cause to group by, and the key helpers must be told so in
        // both the select list and the GROUP BY, or the two would disagree.
        const bool hasCause = reader.m_version >= 2;
        QSqlQuery query(reader.database());
        query.setForwardOnly(true);
        // readTally() reads by position, so the order here is fixed: the keys, then the count, the
        // total time, the first start and the last end. A board without an end time counts with
        // its start, and a group without times gives a total of 0 instead of NULL.
        query.prepare(QStringLiteral("SELECT %1, COUNT(*), COALESCE(SUM(total_ms), 0), MIN(started_utc),"
                                     " MAX(COALESCE(ended_utc, started_utc)) FROM boards WHERE result <> 'started'%2"
                                     " GROUP BY %3")
                          .arg(tallyKeySelect(grouping, true, hasCause), where.sql,
                               tallyGroupBy(grouping, true, hasCause)));
        where.bind(query);
        if (!query.exec())
            return reader.failQuery(Kind::Read, query);
        while (query.next())
            out.push_back(readTally(query));
        // next() returns false both at the end of the rows and on an error, so the last error
        // decides whether the tallies are complete.
        return !query.lastError().isValid() || reader.failQuery(Kind::Read, query);
    }

    // The boards still started: under way while their session beats.
    static bool countStarted(SqlRecordReader& reader, const RecordFilter& filter, const TallyGrouping& grouping,
                             const std::set<qlonglong>& live, std::vector<BoardTally>& out)
    {
        const Where where = window(filter.sinceUtc, filter.untilUtc, filter.station, QStringLiteral("started_utc"));
        const bool hasCause = reader.m_version >= 2;
        // An older record has no session column. The NULL in its place makes each of its started
        // boards interrupted below.
        const QString session = reader.m_version >= kCountedSince ? QStringLiteral("session_id") : QStringLiteral("NULL");
        QSqlQuery query(reader.database());
        query.setForwardOnly(true);
        // Groups by the session as well as by the key, because whether a board is under way
        // depends on its session. One key can therefore give several tallies: 3 boards of a live
        // session and 2 of a silent one come out as two entries. The time is 0 and the last moment
        // is the start, since these boards have no end yet.
        query.prepare(QStringLiteral("SELECT %1, COUNT(*), 0, MIN(started_utc), MAX(started_utc), %3 FROM boards"
                                     " WHERE result = 'started'%2 GROUP BY %4, %3")
                          .arg(tallyKeySelect(grouping, true, hasCause), where.sql, session,
                               tallyGroupBy(grouping, true, hasCause)));
        where.bind(query);
        if (!query.exec())
            return reader.failQuery(Kind::Read, query);
        while (query.next()) {
            BoardTally tally = readTally(query);
            // The session comes after the keys and the four values, which stand at 11 to 14. The
            // index is right only while tallyKeySelect() gives eleven columns, so a new key column
            // moves it.
            const QVariant id = query.value(15);
            tally.result = !id.isNull() && live.count(id.toLongLong()) ? BoardResult::Started : BoardResult::Interrupted;
            out.push_back(std::move(tally));
        }
        return !query.lastError().isValid() || reader.failQuery(Kind::Read, query);
    }
};

// Visits the boards by start and then by id. It returns true when the window is finished or when
// the visitor stops it by returning false; false means a failed read, with the error set. Boards
// visited before a failure have already been handed out.
bool SqlRecordReader::forEachBoard(const RecordFilter& filter, const std::function<bool(const BoardRecord&)>& visit)
{
    if (!requireOpen())
        return false;
    // Read once for the whole walk, so the boards are all judged against the same set of live
    // sessions, however long the walk takes.
    const std::optional<std::set<qlonglong>> live = RecordReaderAccess::liveSessions(*this);
    if (!live)
        return false;
    const Where where = window(filter.sinceUtc, filter.untilUtc, filter.station, QStringLiteral("started_utc"));
    std::optional<std::pair<QString, qlonglong>> after;  // the last row read
    bool stopped = false;
    // Both database paths pass their rows through here. It settles the result and the identity
    // space before the visitor sees the board, and notes the row's place so that the next page can
    // begin after it.
    const BoardRowVisit take = [&](BoardRecord& board, std::optional<qlonglong> session) {
        // A stored 'started' is only a claim that work goes on. Without a session, or with one
        // that is silent, the board is shown as interrupted; the record itself is not changed.
        if (board.result == BoardResult::Started && (!session || !live->count(*session)))
            board.result = BoardResult::Interrupted;
        if (board.identity && board.identitySpace.empty())
            board.identitySpace = kDefaultIdentitySpace;
        after = std::pair{QString::fromStdString(board.startedUtc), static_cast<qlonglong>(board.id)};
        // The return value tells the reader whether to go on, and the flag tells the loop below,
        // which otherwise sees only a number of rows and could not tell a stop from a short page.
        stopped = !visit(board);
        return !stopped;
    };
    // Pages along the index of the start, each costing its rows, not the
    // record's: first the rest of the rows that started at the same moment
    // as the last one read (by id), then those that started later. (A
    // comparison of (started_utc, id) pairs would seek on the time alone,
    // and rescan every row of that moment for each page.)
    auto page = [&](const QString& condition, const QVariantList& bound, const QString& order, int limit) {
        // The limit goes in by a separate arg() because the call with several arguments takes only
        // strings.
        const QString sql = QStringLiteral("SELECT %1 FROM boards WHERE 1 = 1%2%3 ORDER BY %4 LIMIT %5")
                                .arg(boardSelect(), where.sql, condition, order)
                                .arg(limit);
        // The window's values come first because its conditions stand before the page's condition
        // in the SQL; the other way round, the values would meet the wrong placeholders.
        QVariantList values = where.values;
        values << bound;
        std::string error;
        const std::optional<int> rows = readSqliteBoards(database(), sql, values, take, error);
        if (!rows)
            fail(Kind::Read, error);
        return rows;
    };
    if (isPostgres()) {
        // The server streams the whole window in one statement.
        std::string error;
        const QString sql = QStringLiteral("SELECT %1 FROM boards WHERE 1 = 1%2 ORDER BY started_utc, id")
                                .arg(boardSelect(), where.sql);
        return readPostgresBoards(database(), sql, where.values, take, error).has_value() || fail(Kind::Read, error);
    }
    // Suppose a page holds 4 rows and the last row read was id 4 at 10:00. If one more row has
    // that time, it is read first, and the second statement then asks for 3 rows later than 10:00.
    // Three rows mean another round; fewer mean the end of the window.
    for (;;) {
        int read = 0;
        if (after) {
            // Taken as copies, because take() moves the stored place on while the page is being
            // read.
            const auto [time, id] = *after;
            const std::optional<int> same = page(QStringLiteral(" AND started_utc = ? AND id > ?"), {time, id},
                                                 QStringLiteral("id"), kRecordPageRows);
            if (!same)
                return false;
            read = *same;
            if (stopped)
                return true;
            // A full page may have left more rows of the same moment unread. Going on to later
            // times now would skip them, so the loop asks for this moment again, from the new last
            // id.
            if (read == kRecordPageRows)
                continue;
        }
        // The time is still the one used above, since the rows just read share it. On the first
        // round there is no place yet, and the page starts at the beginning of the window.
        const QVariantList bound = after ? QVariantList{after->first} : QVariantList{};
        const int wanted = kRecordPageRows - read;
        const std::optional<int> later = page(after ? QStringLiteral(" AND started_utc > ?") : QString(), bound,
                                              QStringLiteral("started_utc, id"), wanted);
        if (!later)
            return false;
        // Fewer rows than asked for means nothing is left. If the window ends exactly with a full
        // page, one more round finds no rows and ends here.
        if (stopped || *later < wanted)
            return true;
    }
}

std::optional<std::vector<BoardTally>> SqlRecordReader::tallies(const RecordFilter& filter,
                                                                const TallyGrouping& grouping)
{
    if (!requireOpen())
        return std::nullopt;
    const std::optional<std::set<qlonglong>> live = RecordReaderAccess::liveSessions(*this);
    if (!live)
        return std::nullopt;
    // The parts below are appended without being merged, so one key can appear in several entries,
    // for example from the stored tallies, from a part of an hour and from the started boards.
    // Totals come from adding the entries up.
    std::vector<BoardTally> out;
    if (m_version < kCountedSince) {
        // An earlier version kept no tallies: its rows are counted.
        if (!RecordReaderAccess::countRows(*this, filter.sinceUtc, filter.untilUtc, filter.station, grouping, out))
            return std::nullopt;
    } else {
        // Whole hours from the tallies, the parts of an hour at either end
        // of the window from the rows (their index on the start).
        std::string fromHour, toHour;  // tallies of hours in [fromHour, toHour); empty: no bound
        // For a window from 09:20 to 12:10, fromHour is 10 and toHour is 12, so the tallies give
        // hours 10 and 11. The rows give 09:20 to 10:00 and 12:00 to 12:10. The pieces meet
        // without overlapping, so no board is counted twice.
        std::string headUntil, tailSince;  // rows of [since, headUntil) and [tailSince, until)
        if (!filter.sinceUtc.empty()) {
            const std::string hour = filter.sinceUtc.substr(0, 13);
            // A start exactly on the hour keeps that hour, since all of it lies in the window;
            // otherwise the first whole hour is the next one.
            fromHour = filter.sinceUtc == hourStart(hour) ? hour : nextHour(hour);
            if (filter.sinceUtc != hourStart(fromHour))
                headUntil = hourStart(fromHour);
        }
        if (!filter.untilUtc.empty()) {
            toHour = filter.untilUtc.substr(0, 13);
            // An end exactly on the hour leaves no tail: the tallies stop before toHour, which is
            // where the window ends.
            if (filter.untilUtc != hourStart(toHour))
                tailSince = hourStart(toHour);
        }
        // The totals have no hours, so they serve only when there is no time bound and no grouping
        // by hour. A station can still be chosen.
        const bool whole = filter.sinceUtc.empty() && filter.untilUtc.empty() && !grouping.hour;
        // From 09:10 to 09:40, fromHour is 10 and toHour is 09, and the head and the tail would
        // both reach outside the window. From 09:10 to 10:05 both are 10: the tallies then give
        // nothing, and the head and the tail meet at 10:00.
        if (!fromHour.empty() && !toHour.empty() && fromHour > toHour) {
            // The window lies within one hour.
            if (!RecordReaderAccess::countRows(*this, filter.sinceUtc, filter.untilUtc, filter.station, grouping, out))
                return std::nullopt;
        } else {
            Where where;
            if (!fromHour.empty())
                where.add(QStringLiteral("hour >= ?"), QString::fromStdString(fromHour));
            if (!toHour.empty())
                where.add(QStringLiteral("hour < ?"), QString::fromStdString(toHour));
            if (!filter.station.empty())
                where.add(QStringLiteral("station = ?"), QString::fromStdString(filter.station));
            QSqlQuery query(database());
            query.setForwardOnly(true);
            // The whole record without hours: its totals, a row per key.
            query.prepare(QStringLiteral("SELECT %1, SUM(boards), SUM(total_ms), MIN(first_started_utc),"
                                         " MAX(last_ended_utc) FROM %4 WHERE boards > 0%2 GROUP BY %3")
                              .arg(tallyKeySelect(grouping, false), where.sql, tallyGroupBy(grouping, false),
                                   whole ? QStringLiteral("board_totals") : QStringLiteral("board_tallies")));
            where.bind(query);
            if (!query.exec()) {
                failQuery(Kind::Read, query);
                return std::nullopt;
            }
            while (query.next())
                out.push_back(readTally(query));
            if (query.lastError().isValid()) {
                failQuery(Kind::Read, query);
                return std::nullopt;
            }
            if (!headUntil.empty() &&
                !RecordReaderAccess::countRows(*this, filter.sinceUtc, headUntil, filter.station, grouping, out))
                return std::nullopt;
            if (!tailSince.empty() &&
                !RecordReaderAccess::countRows(*this, tailSince, filter.untilUtc, filter.station, grouping, out))
                return std::nullopt;
        }
    }
    // Needed for each version, because countRows() leaves out the boards still started. It takes
    // the filter's own bounds, not whole hours, since it reads the rows.
    if (!RecordReaderAccess::countStarted(*this, filter, grouping, *live, out))
        return std::nullopt;
    return out;
}

std::optional<std::vector<RecordSpace>> SqlRecordReader::spaces()
{
    if (!requireOpen())
        return std::nullopt;
    const SqlDialect dialect = isPostgres() ? SqlDialect::Postgres : SqlDialect::Sqlite;
    // Keyed by name, so that the queries below fill the same entry for a space whichever of them
    // names it first, and the result comes out in the order of the names.
    std::map<std::string, RecordSpace> spaces;
    QSqlQuery query(database());
    query.setForwardOnly(true);
    const bool counted = m_version >= kCountedSince;
    // Records of version 1 have no space column; the constant puts all their identities into one
    // space. Grouping by position works for the column and for the constant alike.
    const QString spaceColumn = m_version >= 2 ? QStringLiteral("space") : QStringLiteral("'identity'");
    const QString ofSpaces = counted ? QStringLiteral("SELECT space, given FROM identity_spaces")
                                     : QStringLiteral("SELECT %1, COUNT(*) FROM identities GROUP BY 1").arg(spaceColumn);
    if (!query.exec(ofSpaces)) {
        failQuery(Kind::Read, query);
        return std::nullopt;
    }
    while (query.next()) {
        RecordSpace& space = spaces[query.value(0).toString().toStdString()];
        space.space = query.value(0).toString().toStdString();
        space.given = static_cast<std::uint64_t>(query.value(1).toLongLong());
    }
    const QString ofPools = counted ? QStringLiteral("SELECT space, pool, given FROM identity_pools")
                                    : QStringLiteral("SELECT %1, pool, COUNT(*) FROM identities GROUP BY 1, 2").arg(spaceColumn);
    if (!query.exec(ofPools)) {
        failQuery(Kind::Read, query);
        return std::nullopt;
    }
    while (query.next()) {
        RecordSpaceDefinition definition;
        definition.pool = query.value(1).toString().toStdString();
        definition.given = static_cast<std::uint64_t>(query.value(2).toLongLong());
        // The range is read from the text of the pool key. Where it gives none, first and last
        // stay unset and no count within the range is made.
        definition.step = poolStepOfKey(definition.pool);
        if (const auto range = poolRangeOfKey(definition.pool)) {
            definition.first = range->first;
            definition.last = range->second;
        }
        RecordSpace& space = spaces[query.value(0).toString().toStdString()];
        space.space = query.value(0).toString().toStdString();
        space.definitions.push_back(std::move(definition));
    }
    query.finish();
    // Fills in what needs a query for each space: the highest value, and for each definition with
    // a range how much of it has been given.
    for (auto& [name, space] : spaces) {
        const QString qname = QString::fromStdString(name);
        if (counted) {
            query.prepare(QStringLiteral("SELECT MAX(last_key) FROM identity_runs WHERE space = ?"));
            query.addBindValue(qname);
        } else if (m_version >= 2) {
            query.prepare(QStringLiteral("SELECT MAX(value_key) FROM identities WHERE space = ?"));
            query.addBindValue(qname);
        } else {
            // Version 1 has neither runs nor value keys, so highest stays unset. This also passes
            // over the loop on the definitions, which needs the later tables.
            continue;
        }
        if (!query.exec()) {
            failQuery(Kind::Read, query);
            return std::nullopt;
        }
        // MAX over no rows still returns one row, holding NULL. Without this test an empty space
        // would appear to have a highest value.
        if (query.next() && !query.value(0).isNull())
            space.highest = identityFromKey(query.value(0).toLongLong());
        query.finish();
        for (RecordSpaceDefinition& definition : space.definitions) {
            if (!definition.first || !counted)
                continue;
            Statements ranges(database());
            if (definition.step != 1 && m_version >= kFieldsSince) {
                // What the definition's cursor has passed (given_cursors.h).
                if (!ranges.run(QStringLiteral("SELECT taken FROM given_cursors WHERE space = ? AND pool = ?"),
                                {qname, QString::fromStdString(definition.pool)})) {
                    fail(Kind::Read, databaseWords(ranges.lastError()));
                    return std::nullopt;
                }
                // No cursor row means nothing has been taken. A negative number is raised to 0
                // before the cast, which would otherwise turn -1 into 18446744073709551615.
                definition.givenInRange =
                    ranges.last().next() ? static_cast<std::uint64_t>(std::max<qlonglong>(ranges.last().value(0).toLongLong(), 0)) : 0;
                continue;
            }
            // For the remaining definitions the ledger is asked how many identities between the
            // two ends have been given, both ends being turned into stored keys first.
            if (!identitiesGivenIn(ranges, dialect, qname, identityKey(*definition.first), identityKey(*definition.last),
                                   definition.givenInRange)) {
                fail(Kind::Read, databaseWords(ranges.lastError()));
                return std::nullopt;
            }
        }
    }
    // Must come after the counters' spaces are in the map: it adds to those entries and checks
    // their names against the lists'.
    if (m_version >= kFieldsSince && !readFieldSpaces(spaces))
        return std::nullopt;
    std::vector<RecordSpace> out;
    for (auto& [name, space] : spaces) {
        std::sort(space.definitions.begin(), space.definitions.end(),
                  [](const RecordSpaceDefinition& a, const RecordSpaceDefinition& b) { return a.pool < b.pool; });
        out.push_back(std::move(space));
    }
    return out;
}

// Adds to the map that spaces() has filled. On failure the map may be partly changed, and spaces()
// then returns nothing from it.
bool SqlRecordReader::readFieldSpaces(std::map<std::string, RecordSpace>& spaces)
{
    QSqlQuery query(database());
    query.setForwardOnly(true);
    // Kept values of the counters' spaces, then the lists' spaces: given
    // and kept, each list with what its cursor has passed.
    if (!query.exec(QStringLiteral("SELECT space, kept FROM identity_spaces")))
        return failQuery(Kind::Read, query);
    // Looks names up with find() and not with [], so a space that the first queries did not return
    // is passed over instead of being added half filled.
    while (query.next())
        if (const auto found = spaces.find(query.value(0).toString().toStdString()); found != spaces.end())
            found->second.kept = static_cast<std::uint64_t>(query.value(1).toLongLong());
    // Held apart until the end, so that the cursors can be matched to lists alone. When a name is
    // already taken, " (list)" is added to the map's key only; the space itself keeps its plain
    // name.
    std::map<std::string, RecordSpace> lists;
    if (!query.exec(QStringLiteral("SELECT space, given, kept FROM list_spaces")))
        return failQuery(Kind::Read, query);
    while (query.next()) {
        RecordSpace& space = lists[query.value(0).toString().toStdString()];
        space.space = query.value(0).toString().toStdString();
        space.given = static_cast<std::uint64_t>(query.value(1).toLongLong());
        space.kept = static_cast<std::uint64_t>(query.value(2).toLongLong());
        space.list = true;
    }
    if (!query.exec(QStringLiteral("SELECT space, pool, taken FROM given_cursors")))
        return failQuery(Kind::Read, query);
    while (query.next()) {
        const auto found = lists.find(query.value(0).toString().toStdString());
        if (found == lists.end())
            continue;  // a counter's with a step
        RecordSpaceDefinition definition;
        definition.pool = query.value(1).toString().toStdString();
        definition.given = static_cast<std::uint64_t>(std::max<qlonglong>(query.value(2).toLongLong(), 0));
        found->second.definitions.push_back(std::move(definition));
    }
    // A space of both kinds is listed twice, the lists' after the counters'.
    for (auto& [name, space] : lists)
        spaces.emplace(spaces.contains(name) ? name + " (list)" : name, std::move(space));
    return true;
}

std::optional<std::vector<FoundIdentity>> SqlRecordReader::find(const IdentityQuery& wanted)
{
    if (!requireOpen())
        return std::nullopt;
    const std::optional<std::set<qlonglong>> live = RecordReaderAccess::liveSessions(*this);
    if (!live)
        return std::nullopt;
    // Values are stored under a signed key. The look-up must use the same conversion, and spaces()
    // turns the highest key back with identityFromKey().
    const qlonglong key = identityKey(wanted.value);
    std::map<std::string, FoundIdentity> found;
    // Makes the entry on first use, so a space appears if either the ledger or a board row has the
    // value. One known only from boards keeps an empty state and pool.
    auto entry = [&](const std::string& space) -> FoundIdentity& {
        FoundIdentity& identity = found[space];
        identity.space = space;
        identity.value = wanted.value;
        return identity;
    };
    QSqlQuery query(database());
    query.setForwardOnly(true);
    // The value's state in each space that holds it: one look-up of the
    // key (space, value_key) per space (the spaces are few; a look-up of the
    // value alone would read every value on a server that cannot skip
    // through the key's first column).
    if (m_version >= 2) {
        std::vector<QString> spaces;
        if (wanted.space) {
            spaces.push_back(QString::fromStdString(*wanted.space));
        } else {
            if (!query.exec(m_version >= kCountedSince ? QStringLiteral("SELECT space FROM identity_spaces")
                                                       : QStringLiteral("SELECT DISTINCT space FROM identities"))) {
                failQuery(Kind::Read, query);
                return std::nullopt;
            }
            // The names are all gathered before the look-ups begin, because those prepare the same
            // query again and would end this result.
            while (query.next())
                spaces.push_back(query.value(0).toString());
        }
        for (const QString& space : spaces) {
            query.prepare(QStringLiteral("SELECT state, pool FROM identities WHERE space = ? AND value_key = ?"));
            query.addBindValue(space);
            query.addBindValue(key);
            if (!query.exec()) {
                failQuery(Kind::Read, query);
                return std::nullopt;
            }
            if (query.next()) {
                FoundIdentity& identity = entry(space.toStdString());
                identity.state = query.value(0).toString().toStdString();
                identity.pool = query.value(1).toString().toStdString();
            }
        }
    }
    // The board rows that name it (a record before spaces: every row with an
    // identity, read here).
    const int sessionColumn = sessionColumnOf();
    // From version 2 the key column lets the database choose the rows. Version 1 has no such
    // column, so its rows with an identity are all read and the comparison in the loop chooses.
    if (m_version >= 2) {
        query.prepare(QStringLiteral("SELECT %1 FROM boards WHERE identity_key = ?%2 ORDER BY started_utc, id")
                          .arg(boardSelect(), wanted.space ? QStringLiteral(" AND identity_space = ?") : QString()));
        query.addBindValue(key);
        if (wanted.space)
            query.addBindValue(QString::fromStdString(*wanted.space));
    } else {
        query.prepare(QStringLiteral("SELECT %1 FROM boards WHERE identity IS NOT NULL ORDER BY started_utc, id")
                          .arg(boardSelect()));
    }
    if (!query.exec()) {
        failQuery(Kind::Read, query);
        return std::nullopt;
    }
    while (query.next()) {
        BoardRecord board = readBoard(query, 0);
        board.fields = fieldsFromColumn(query.value(sessionColumn + 1).toString().toStdString());
        // Must be set before the comparison below; otherwise a row without a space would not match
        // a search that names the default one.
        if (board.identitySpace.empty())
            board.identitySpace = kDefaultIdentitySpace;
        // For version 1 this is the whole selection. For later versions it confirms, on the board
        // as read, what the SQL has chosen.
        if (board.identity != wanted.value || (wanted.space && board.identitySpace != *wanted.space))
            continue;
        if (board.result == BoardResult::Started) {
            const QVariant session = query.value(sessionColumn);
            if (session.isNull() || !live->count(session.toLongLong()))
                board.result = BoardResult::Interrupted;
        }
        entry(board.identitySpace).boards.push_back(std::move(board));
    }
    if (query.lastError().isValid()) {
        failQuery(Kind::Read, query);
        return std::nullopt;
    }
    std::vector<FoundIdentity> out;
    for (auto& [space, identity] : found)
        out.push_back(std::move(identity));
    return out;
}

// Names come in the order of their ids. A record from before the fields gives an empty list, which
// is not an error; nullopt is kept for a closed reader or a failed read.
std::optional<std::vector<std::string>> SqlRecordReader::fieldNames()
{
    if (!requireOpen())
        return std::nullopt;
    std::vector<std::string> names;
    if (m_version < kFieldsSince)
        return names;
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT name FROM field_names ORDER BY id"))) {
        failQuery(Kind::Read, query);
        return std::nullopt;
    }
    while (query.next())
        names.push_back(query.value(0).toString().toStdString());
    return names;
}

// Matches the whole value, in whichever field it stands. The boards come by start and then by id,
// and an older record without fields gives an empty list.
std::optional<std::vector<BoardRecord>> SqlRecordReader::findFieldValue(const std::string& value)
{
    if (!requireOpen())
        return std::nullopt;
    std::vector<BoardRecord> boards;
    if (m_version < kFieldsSince)
        return boards;
    const std::optional<std::set<qlonglong>> live = RecordReaderAccess::liveSessions(*this);
    if (!live)
        return std::nullopt;
    const int sessionColumn = sessionColumnOf();
    QSqlQuery query(database());
    query.setForwardOnly(true);
    // Through the index of the fields' values.
    query.prepare(QStringLiteral("SELECT %1 FROM boards WHERE id IN (SELECT board_id FROM board_fields WHERE value = ?)"
                                 " ORDER BY started_utc, id")
                      .arg(boardSelect()));
    query.addBindValue(QString::fromStdString(value));
    if (!query.exec()) {
        failQuery(Kind::Read, query);
        return std::nullopt;
    }
    while (query.next()) {
        BoardRecord board = readBoard(query, 0);
        board.fields = fieldsFromColumn(query.value(sessionColumn + 1).toString().toStdString());
        if (board.identity && board.identitySpace.empty())
            board.identitySpace = kDefaultIdentitySpace;
        // The same rule as in forEachBoard(): started counts only while the board's session is
        // live.
        if (board.result == BoardResult::Started) {
            const QVariant session = query.value(sessionColumn);
            if (session.isNull() || !live->count(session.toLongLong()))
                board.result = BoardResult::Interrupted;
        }
        boards.push_back(std::move(board));
    }
    if (query.lastError().isValid()) {
        failQuery(Kind::Read, query);
        return std::nullopt;
    }
    return boards;
}

std::optional<std::vector<IdentityDuplicate>> SqlRecordReader::duplicateIdentities()
{
    if (!requireOpen())
        return std::nullopt;
    std::vector<IdentityDuplicate> duplicates;
    const std::optional<std::set<qlonglong>> live = RecordReaderAccess::liveSessions(*this);
    if (!live)
        return std::nullopt;
    const int sessionColumn = sessionColumnOf();
    QSqlQuery query(database());
    query.setForwardOnly(true);
    if (m_version < 2) {
        // Before spaces and keys: every value is of the default space, read
        // here from its text (which two definitions may have written in two
        // widths).
        if (!query.exec(QStringLiteral("SELECT %1 FROM boards WHERE identity IS NOT NULL ORDER BY id").arg(boardSelect()))) {
            failQuery(Kind::Read, query);
            return std::nullopt;
        }
        // Grouped by the number and not by the text, so "0042" and "42" meet under 42. The map
        // also puts the duplicates in the order of their values.
        std::map<std::uint64_t, std::vector<BoardRecord>> byValue;
        while (query.next()) {
            BoardRecord row = readBoard(query, 0);
            row.identitySpace = kDefaultIdentitySpace;
            // There are no sessions in such a record, so no started board can be shown to be under
            // way.
            if (row.result == BoardResult::Started)
                row.result = BoardResult::Interrupted;
            if (row.identity)
                byValue[*row.identity].push_back(std::move(row));
        }
        if (query.lastError().isValid()) {
            failQuery(Kind::Read, query);
            return std::nullopt;
        }
        for (auto& [value, rows] : byValue) {
            if (rows.size() < 2)
                continue;
            // The width is that of the row with the lowest id, as the rows were read in that
            // order.
            IdentityDuplicate duplicate{kDefaultIdentitySpace, value, rows.front().identityWidth, {}, {}};
            for (BoardRecord& row : rows) {
                // The id is copied before the board is moved away on the next line.
                duplicate.boardIds.push_back(row.id);
                duplicate.boards.push_back(std::move(row));
            }
            duplicates.push_back(std::move(duplicate));
        }
        return duplicates;
    }
    // The inner SELECT finds the pairs of space and key held by more than one board, and the join
    // brings back their rows. Boards without a key are left out, as they would otherwise form a
    // group of their own. The order by space and key is needed by the loop below, which compares a
    // row only with the group before it.
    if (!query.exec(QStringLiteral("SELECT %1 FROM boards b JOIN ("
                                   " SELECT identity_space, identity_key FROM boards WHERE identity_key IS NOT NULL"
                                   " GROUP BY identity_space, identity_key HAVING COUNT(*) > 1) d"
                                   " ON b.identity_space = d.identity_space AND b.identity_key = d.identity_key"
                                   " ORDER BY b.identity_space, b.identity_key, b.id")
                        .arg(boardSelect(QStringLiteral("b."))))) {
        failQuery(Kind::Read, query);
        return std::nullopt;
    }
    while (query.next()) {
        BoardRecord row = readBoard(query, 0);
        row.fields = fieldsFromColumn(query.value(sessionColumn + 1).toString().toStdString());
        if (row.result == BoardResult::Started) {
            const QVariant session = query.value(sessionColumn);
            if (session.isNull() || !live->count(session.toLongLong()))
                row.result = BoardResult::Interrupted;
        }
        const std::uint64_t value = row.identity.value_or(0);
        // A new group starts when the space or the value changes. Rows (A, 7), (A, 7), (A, 8), (A,
        // 8) give two duplicates with two boards each; in mixed order they would give more groups
        // with fewer boards.
        if (duplicates.empty() || duplicates.back().space != row.identitySpace || duplicates.back().value != value)
            duplicates.push_back(IdentityDuplicate{row.identitySpace, value, row.identityWidth, {}, {}});
        duplicates.back().boardIds.push_back(row.id);
        duplicates.back().boards.push_back(std::move(row));
    }
    // A read that broke off part way would leave a group short of boards, so the whole result is
    // dropped.
    if (query.lastError().isValid()) {
        failQuery(Kind::Read, query);
        return std::nullopt;
    }
    return duplicates;
}

}  // namespace halyard
