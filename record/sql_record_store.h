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
    // Runs `body` in one transaction and commits it; false (with the error
    // set) when anything fails, after rolling back. A transaction that
    // cannot begin or commit fails as `kind`.
    bool inTransaction(const std::function<bool(QSqlDatabase&)>& body,
                       RecordError::Kind kind = RecordError::Kind::Write);
    bool exec(QSqlQuery& query, RecordError::Kind kind);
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
    bool giveBackIdentity(const IdentityPool& pool, std::uint64_t value, const QString& condition,
                          const QVariantList& conditionValues);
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
    bool giveBackListValue(const QString& space, const std::string& value, const QString& condition,
                           const QVariantList& conditionValues);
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
};

}  // namespace halyard
