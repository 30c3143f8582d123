// The production record on Qt SQL: an SQLite file (WAL, with a busy time-out
// so that several processes share it) or a PostgreSQL database that the
// stations of a line share. The schema is created on first use, or upgraded
// in place from an earlier version, when the store opens (record_schema.h);
// it carries its version in the table schema_version.
//
// Identities are unique by the database itself: the table identities has the
// primary key (space, value_key). A reservation locks its space's row (the
// space's reservations take turns on every station), finds the lowest value
// of the definition's range that the space has not given in the ledger
// (identity_ledger.h, one index step) and inserts it. A released value's row
// is deleted (and its board's row cleared of it) and its run split, so that
// value is the next given. A finished board is counted in board_tallies in
// the same transaction as its row. Every call costs the same however many
// boards and values the record holds.
//
// A store joins the process's live session on the record with its first
// board (record_session.h); rows it started and did not finish read
// interrupted once it closes.
//
// Failures are set as a RecordError (kind and the database's own words);
// recordErrorText words them.
//
// Waits. Every statement has a time limit (record_connection.h: the
// server's statement and lock limits, and on PostgreSQL a watchdog,
// wait_guard.h, for a server that stopped answering; on SQLite the busy
// time-out for another writer's lock). A failure that may pass (the record
// did not answer in time, could not be reached, or is a standby now after a
// failover) is kind Unavailable, and its transaction is never half-written:
// the server rolls it back. The store's next call then opens a new
// connection (to whichever of the URI's hosts is the primary now),
// prepares its statements again and makes its live session's row again if
// the record lacks it; the caller simply calls again. Every other failure
// keeps its kind: a retry would not help.
//
// A call made again after an Unavailable failure has the effect of one
// call, also when the failure was a COMMIT whose answer was lost (the
// server may have committed it): the store waits until the server has
// ended the earlier session's last transaction, then looks for what it did
// before doing it again. startBoard gives back the row it made (the same
// station, start and session), reserveIdentity and reserveListValue the
// value reserved for the same board, a release removes only the board's
// own reservation (never one another station made meanwhile); spend, used
// and finishBoard are the same whether they ran once or twice. Only
// keepIdentity and keepListValue, which count a board that kept its value,
// cannot tell: when the answer of one was lost, the call made again does
// not count it again (the tally of kept boards may be one short; no value's
// state depends on it). This holds for the call made right after the
// failure; `record import` made again after a lost answer imports again.
//
// Threads: Qt SQL connections belong to the thread that made them. Each store
// makes its own connection, with a name unique in the process, in open();
// call the store (and destroy it) on that thread only. Several stores, one
// per thread, may share one record.
#pragma once

#include "production/board_columns.h"
#include "production/record_location.h"
#include "production/record_store.h"
#include "record/record_connection.h"
#include "record/journal_entry.h"
#include "record/record_file.h"
#include "record/record_schema.h"
#include "record/wait_guard.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

class QSqlDatabase;
class QSqlError;
class QSqlQuery;

namespace halyard {
class Statements;
}

namespace halyard {

class SqlRecordStore final : public IRecordStore {
public:
    explicit SqlRecordStore(RecordLocation location);
    ~SqlRecordStore() override;

    SqlRecordStore(const SqlRecordStore&) = delete;
    SqlRecordStore& operator=(const SqlRecordStore&) = delete;

    bool open() override;
    void close() override;
    RecordError lastError() const override { return m_error; }

    // Thread-safe, from any thread (the operator's Ctrl-C): ends the call
    // under way at once (a PostgreSQL connection's socket is shut down, an
    // SQLite statement interrupted or its wait for a lock ended) and makes
    // it and every later call fail Unavailable ("the wait for its answer
    // was ended") until the next open(). A connection being made when it is
    // called ends within its connect time-out. The process's live session
    // on the record stops waiting too, and is left to fall silent unless it
    // beats again.
    void abortWaits();

    std::optional<std::int64_t> startBoard(const BoardRecord& record) override;
    bool finishBoard(std::int64_t id, const BoardRecord& record) override;

    IdentityReservation reserveIdentity(std::int64_t boardId, const IdentityPool& pool) override;
    bool spendIdentity(const IdentityPool& pool, std::uint64_t value) override;
    bool markIdentityUsed(const IdentityPool& pool, std::uint64_t value) override;
    bool releaseIdentity(const IdentityPool& pool, std::uint64_t value) override;

    ValueReservation reserveListValue(std::int64_t boardId, const ValueList& list) override;
    bool spendListValue(const ValueList& list, const std::string& value) override;
    bool markListValueUsed(const ValueList& list, const std::string& value) override;
    bool releaseListValue(const ValueList& list, const std::string& value) override;
    std::optional<std::uint64_t> listValuesTaken(const ValueList& list) override;
    std::optional<IdentitySpaceState> listSpace(const ValueList& list) override;

    std::optional<bool> identityGiven(const IdentityPool& pool, std::uint64_t value) override;
    std::optional<bool> listValueGiven(const ValueList& list, const std::string& value) override;
    bool keepIdentity(const IdentityPool& pool, std::uint64_t value) override;
    bool keepListValue(const ValueList& list, const std::string& value) override;

    std::optional<std::uint64_t> identitiesTaken(const IdentityPool& pool) override;
    std::optional<IdentitySpaceState> identitySpace(const IdentityPool& pool) override;
    std::optional<std::vector<IdentityDuplicate>> duplicateIdentities() override;
    std::optional<std::vector<BoardRecord>> records() override;

    // `record import`: adds the boards that `next` gives, each as a new row
    // (its id the record's own), in one transaction; every identity they
    // hold is taken in its space (used for a passed board, spent for any
    // other), so that it is never given again, and so is every counter's
    // and list's value of their fields (which are written too). `next`
    // fills the board and returns Board, End after the last, or Refuse for
    // a file that must not be written: then nothing is, and the result is
    // nothing with lastError() of kind None. The number of boards added.
    enum class ImportStep { Board, End, Refuse };
    // Its statements have no time limit: a large file's transaction takes
    // as long as it takes.
    std::optional<std::uint64_t> importBoards(const std::function<ImportStep(BoardRecord&)>& next);

    // Leases (station_record.h): up to `count` values of the pool (the
    // list), the next its space has not given, held by the journal
    // `holder` (state leased: given, to nobody else); fewer when the pool
    // has no more. Nothing on failure.
    std::optional<std::vector<std::uint64_t>> leaseIdentities(const IdentityPool& pool, const std::string& holder,
                                                              std::uint64_t count);
    std::optional<std::vector<std::size_t>> leaseListValues(const ValueList& list, const std::string& holder,
                                                            std::uint64_t count);
    // The holder's leased values (those still leased) back to their pools.
    bool returnLeasedIdentities(const IdentityPool& pool, const std::string& holder,
                                const std::vector<std::uint64_t>& values);
    bool returnLeasedListValues(const std::string& space, const std::string& holder,
                                const std::vector<std::string>& values);
    // After a failover: each value of the holder's lease that the record
    // lacks is leased again; one the record gave to another board or holder
    // meanwhile fails the call with kind Conflict (pool: the space; value;
    // detail: who holds it). A list value is given with its slot.
    bool reassertLeasedIdentities(const IdentityPool& pool, const std::string& holder,
                                  const std::vector<std::uint64_t>& values);
    bool reassertLeasedListValues(const std::string& space, const std::string& listKey, const std::string& holder,
                                  const std::vector<std::pair<std::string, std::int64_t>>& values);

    // Forwarding: the highest sequence of the journal that the record has
    // applied (0 for none).
    std::optional<std::int64_t> forwardedUpTo(const std::string& journal);
    // Applies one journal entry in one transaction with its row of the
    // table forwarded, unless the record has that row already (applied is
    // then false). boardId: the row the board's entries apply to (the one a
    // Start made; `sharedBoard` for the others). A value to reserve that the
    // record lost is taken again; one given to another meanwhile fails with
    // kind Conflict. Nothing on failure.
    struct Forwarded {
        bool applied = false;
        std::optional<std::int64_t> boardId;
    };
    std::optional<Forwarded> forwardEntry(const std::string& journal, const std::string& station,
                                          const JournalEntry& entry, std::optional<std::int64_t> sharedBoard);

    const RecordLocation& location() const { return m_location; }

private:
    bool isPostgres() const { return m_location.kind == RecordLocation::Kind::PostgreSql; }
    QSqlDatabase database() const;
    // A station's statements have the session's limits; an import's and a
    // new schema's none.
    enum class Limits { Station, None };
    // Runs `body` in one transaction and commits it; false (with the error
    // set) when anything fails, after rolling back. A transaction that
    // cannot begin or commit fails as `kind`; a COMMIT whose answer was
    // lost leaves m_commitLost set.
    bool inTransaction(const std::function<bool(QSqlDatabase&)>& body,
                       RecordError::Kind kind = RecordError::Kind::Write, Limits limits = Limits::Station);
    bool exec(QSqlQuery& query, RecordError::Kind kind);
    // The statement under the guard; false when it failed or the guard refused it.
    bool execGuarded(QSqlQuery& query, const QString& sql = {});
    // The guard on the connection just made, and its server process.
    void watchConnection();
    // The connection made anew after an Unavailable failure.
    bool reconnect();
    void dropConnection();
    // Whether the record's schema is this program's (nothing when that
    // cannot be read because the record did not answer: the error is set).
    std::optional<bool> schemaIsCurrent();
    // Waits until the server has ended the last transaction of the
    // connection whose COMMIT got no answer.
    bool awaitEarlierTransaction();
    bool fail(RecordError::Kind kind, const QSqlError& error);
    bool fail(RecordError::Kind kind, std::string detail = {});
    bool failIdentity(RecordError::Kind kind, const IdentityPool& pool, std::string value = {},
                      std::string detail = {});
    bool requireOpen(const char* action);
    // Joins the process's live session on the record (with the first board).
    bool joinSession(const std::string& station);
    // Inside a transaction: the board's row written started (in `session`,
    // which may be null), its id in `id`; the row completed.
    bool insertStartedRow(const BoardRecord& record, const QVariant& session, std::int64_t& id);
    bool completeRow(std::int64_t id, const BoardRecord& record);
    // Runs `sql` (bound to the value's space and key) on the value's row;
    // when `mustBe` is given, a value whose row it does not change is an
    // error ("... is not <mustBe>").
    bool setIdentityState(const IdentityPool& pool, std::uint64_t value, const char* sql, const char* mustBe);
    // Inside a transaction that holds the space's lock: the pool's next
    // value its space has not given, given as `state` to the board or the
    // holder (either may be null); `given` stays empty when none is left.
    bool giveIdentity(const IdentityPool& pool, const QVariant& boardId, const QVariant& holder, const char* state,
                      std::optional<std::uint64_t>& given);
    // The board's row names the value as its identity unless it names one.
    bool nameBoardIdentity(std::int64_t boardId, const IdentityPool& pool, std::uint64_t value);
    // Inside a transaction that holds the space's lock: the value's row,
    // when `condition` holds of it (SQL on the table identities, with its
    // values), goes back to its pool, and its board's row no longer names it.
    // boardOf: set to the board the value was reserved for, when one was.
    bool giveBackIdentity(const IdentityPool& pool, std::uint64_t value, const QString& condition,
                          const QVariantList& conditionValues, qlonglong* boardOf = nullptr);
    bool clearBoardIdentity(qlonglong boardId, const QString& space, qlonglong key);
    // Leases and forwarding (record_leases.cpp): who holds a value on the
    // record (nobody: `missing`; this holder or its board: fine; anyone
    // else: a Conflict, false); a lost value given again as it was; one
    // entry applied to the board's row.
    bool holderConflict(const QString& table, const QString& keyColumn, const QVariant& key, const std::string& space,
                        const std::string& valueText, const std::string& holder, std::optional<std::int64_t> ownBoard,
                        bool& missing);
    bool takeIdentityAgain(const IdentityPool& pool, std::uint64_t value, const QVariant& boardId,
                           const QVariant& holder, const char* state);
    bool takeListValueAgain(const std::string& space, const std::string& listKey, const std::string& value,
                            std::int64_t slot, const QVariant& boardId, const QVariant& holder, const char* state);
    bool applyEntry(const std::string& journal, const JournalEntry& entry, std::int64_t board);
    // `record import`: the counters' and lists' values of the board's fields
    // taken in their spaces (spaces in `locked` are locked already).
    bool takeFieldValues(const BoardRecord& board, qlonglong id, std::set<QString>& locked);
    // The same for a list's values (field_values.cpp).
    bool giveListValue(const ValueList& list, const QVariant& boardId, const QVariant& holder, const char* state,
                       std::optional<std::size_t>& given);
    // boardOf: set to the board the value was given to, when one was.
    bool giveBackListValue(const QString& space, const std::string& value, const QString& condition,
                           const QVariantList& conditionValues, qlonglong* boardOf = nullptr);
    bool setListValueState(const ValueList& list, const std::string& value, const char* sql, const char* mustBe);
    // Rows of a query whose column `first` is liveColumn() and the id, then
    // the stored columns, after it; a started row that is not live reads
    // interrupted.
    std::optional<std::vector<BoardRecord>> readBoards(QSqlQuery& query, int first);
    // SQL that is true of a row (columns after `prefix`) whose session beats.
    QString liveColumn(const QString& prefix = {}) const;
    SqlDialect dialect() const { return isPostgres() ? SqlDialect::Postgres : SqlDialect::Sqlite; }

    RecordLocation m_location;
    QString m_connectionName;
    std::string m_liveKey;  // the record, as the process's session on it knows it
    std::optional<qlonglong> m_session;  // joined with this store's first board
    std::unique_ptr<Statements> m_sql;   // this connection's prepared statements
    std::optional<RecordFileId> m_fileId;  // an SQLite record's file as it was opened
    std::set<std::int64_t> m_underWay;  // started here and not finished
    bool m_open = false;
    RecordError m_error;

    WaitGuard m_guard;          // this connection's bounded waits
    bool m_reconnect = false;   // a failure that may pass: a new connection for the next call
    bool m_commitLost = false;  // the last transaction's COMMIT got no answer
    int m_serverPid = 0;        // the server process of this connection (PostgreSQL)
    std::optional<int> m_earlierServerPid;  // whose last transaction may still be ending
    // A call whose COMMIT got no answer: what it did, so that the same call
    // made next finds it instead of doing it twice.
    struct LostCommit {
        enum class Call { StartBoard, Reserve, ReserveListValue, Release, ReleaseListValue, Keep, KeepListValue };
        Call call = Call::StartBoard;
        std::int64_t id = 0;  // StartBoard: its row; the others: the board
        std::string space;
        std::string pool;   // the identity pool's or the list's key
        std::string value;  // a list's value
        std::uint64_t identity = 0;
        std::size_t index = 0;
        BoardRecord board;  // StartBoard
    };
    std::optional<LostCommit> m_lost;   // set by the call whose answer was lost
    std::optional<LostCommit> m_retry;  // the same, for the call made next
    // Keeps a lost commit for the call made next (after one that failed).
    void keepLost(LostCommit lost);
    // The lost commit of `call`, for the call under way (then gone).
    std::optional<LostCommit> retryOf(LostCommit::Call call);
};

}  // namespace halyard
