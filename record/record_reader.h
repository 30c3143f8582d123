// The production record opened for reading only: what `record export`,
// `summary`, `report`, `find` and `check` read, with no more than read rights
// (an SQLite file or folder that is read-only, a PostgreSQL role with SELECT
// only). It never creates, upgrades or writes anything; it reads a record of
// this version or of an earlier one as it is.
//
// Every read costs what its answer costs, not what the record holds: boards
// come in pages along the index of their start (bounded memory, whatever the
// size), summaries from the tallies the stations keep as they finish boards,
// an identity through its index.
//
// A `started` row reads Started while its station's session is live (the
// station beats within kSessionSilenceMs, record_sessions.h) and
// Interrupted once it fell silent or ended without finishing the row.
//
// Threads: like SqlRecordStore, one connection of its own, used on the
// thread that opened it.
#pragma once

#include "production/record_error.h"
#include "production/record_location.h"
#include "production/record_query.h"
#include "production/record_store.h"

#include <QString>

#include <functional>
#include <map>
#include <string>
#include <optional>
#include <vector>

class QSqlDatabase;
class QSqlQuery;

namespace halyard {

// How many boards a page of forEachBoard reads at once.
inline constexpr int kRecordPageRows = 2000;

class SqlRecordReader {
public:
    explicit SqlRecordReader(RecordLocation location);
    ~SqlRecordReader();

    SqlRecordReader(const SqlRecordReader&) = delete;
    SqlRecordReader& operator=(const SqlRecordReader&) = delete;

    // Connects read-only and reads the schema's version; fails for a place
    // that holds no record (an SQLite file that is not there, a database
    // without the record's tables) and for a record of a newer program.
    bool open();
    void close();
    RecordError lastError() const { return m_error; }
    std::string errorString() const { return recordErrorText(m_error); }
    int schemaVersion() const { return m_version; }
    const RecordLocation& location() const { return m_location; }

    // Every board the filter takes, oldest first (by start, then id), one
    // page at a time; `visit` returning false stops early (and is no error).
    bool forEachBoard(const RecordFilter& filter, const std::function<bool(const BoardRecord&)>& visit);

    // The boards the filter takes, counted (BoardTally): a handful of rows
    // per station, fixture and hour, or fewer as `grouping` keeps less of
    // the key (counted in the database).
    std::optional<std::vector<BoardTally>> tallies(const RecordFilter& filter, const TallyGrouping& grouping = {});

    // Every identity space with its definitions, by name.
    std::optional<std::vector<RecordSpace>> spaces();

    // Where the value appears, per space that holds it or a board row of
    // which names it (the query's space only, when it names one); empty
    // when it appears nowhere.
    std::optional<std::vector<FoundIdentity>> find(const IdentityQuery& query);

    // The names of the boards' data fields, in the order they first came
    // (empty for a record before fields): an export's columns.
    std::optional<std::vector<std::string>> fieldNames();
    // Every board a field of which holds `value` (its text as the record
    // keeps it), oldest first, through the index of the values.
    std::optional<std::vector<BoardRecord>> findFieldValue(const std::string& value);

    // As IRecordStore::duplicateIdentities.
    std::optional<std::vector<IdentityDuplicate>> duplicateIdentities();

private:
    friend class RecordReaderAccess;
    QSqlDatabase database() const;
    bool isPostgres() const { return m_location.kind == RecordLocation::Kind::PostgreSql; }
    bool fail(RecordError::Kind kind, std::string detail = {});
    bool failQuery(RecordError::Kind kind, const QSqlQuery& query);
    bool requireOpen();
    // The column list of a board's row as this record's version holds it
    // (columns it lacks read NULL), the row's id first.
    QString boardSelect(const QString& prefix = {}) const;
    // SQL of the result as read: a started row of a silent session reads
    // interrupted; the session threshold is bound as the first value.
    QString resultRead(const QString& prefix = {}) const;
    // The database's clock less kSessionSilenceMs: sessions that beat after
    // it are live.
    std::optional<qlonglong> liveSince();
    // The kept counts and the list spaces of a record with fields, added to `spaces`.
    bool readFieldSpaces(std::map<std::string, RecordSpace>& spaces);

    RecordLocation m_location;
    QString m_connectionName;
    int m_version = 0;
    bool m_open = false;
    RecordError m_error;
};

}  // namespace halyard
