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
#include "record/record_file.h"
#include "record/record_schema.h"

#include <QString>

#include <functional>
#include <memory>
#include <set>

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
    // Runs `sql` (bound to the value's space and key) on the value's row;
    // when `mustBe` is given, a value whose row it does not change is an
    // error ("... is not <mustBe>").
    bool setIdentityState(const IdentityPool& pool, std::uint64_t value, const char* sql, const char* mustBe);
    // `record import`: the counters' and lists' values of the board's fields
    // taken in their spaces (spaces in `locked` are locked already).
    bool takeFieldValues(const BoardRecord& board, qlonglong id, std::set<QString>& locked);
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
