// A station's journal: an SQLite file beside the station's data where every
// board's row and every change of a value it was given go first, each
// committed and fsynced (synchronous=FULL) before the call returns, and from
// where they are forwarded to the shared record in order. It also holds the
// values leased to the station (what its boards take while the record is
// away), the boards that have not finished (a station stopped mid-board),
// and for each forwarded board the row it made in the shared record.
//
// Tables: meta (key, value: the journal's id made at its creation, its
// format), entries (seq, board, kind, when, the value or the board's
// record, forwarded), entry_boards (an entry's board record in the columns
// of production/board_columns.h), shared_ids (board, shared), open_boards
// (board), leased (list, pool, definition, value, number, slot).
//
// One StationJournal is one connection: make it, use it and destroy it on
// one thread; several, one per thread, share the file (SQLite serialises
// their writes).
#pragma once

#include "production/record_error.h"
#include "record/journal_entry.h"

#include <QString>
#include <QVariantList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halyard {

// A value the journal holds leased: an identity's (pool, number) or a
// list's (space, listKey, value, slot).
struct LeasedValue {
    bool list = false;
    IdentityPool pool;
    std::uint64_t number = 0;
    std::string space;
    std::string listKey;
    std::string value;
    std::int64_t slot = -1;
};

class StationJournal {
public:
    explicit StationJournal(std::string path);
    ~StationJournal();

    StationJournal(const StationJournal&) = delete;
    StationJournal& operator=(const StationJournal&) = delete;

    // Opens (and when new, creates) the file; false with lastError().
    bool open();
    void close();
    const RecordError& lastError() const { return m_error; }
    // The journal's id (made once, when the file was created).
    const std::string& id() const { return m_id; }

    // Writes the entry (its seq set) in one committed transaction, with what
    // it does to the lease: a Reserve takes its value out, a Release puts it
    // back (`lease`, when given, is the value as the lease holds it).
    bool append(JournalEntry& entry, const LeasedValue* lease = nullptr);
    // The values leased (added: the shared record gave them to this journal;
    // removed: returned to it).
    bool addLeased(const std::vector<LeasedValue>& values);
    bool removeLeased(const std::vector<LeasedValue>& values);
    std::optional<std::vector<LeasedValue>> leased();

    // Entries not forwarded yet, oldest first, at most `limit`.
    std::optional<std::vector<JournalEntry>> pending(int limit);
    // The entry is in the shared record (a Start with the row it made).
    bool markForwarded(const JournalEntry& entry, std::optional<std::int64_t> sharedBoard);
    // The shared record lacks every entry after `seq`: they are pending again.
    bool unmarkAfter(std::int64_t seq);
    std::optional<std::int64_t> highestForwarded();
    std::optional<std::int64_t> sharedBoard(std::int64_t board);
    // Boards with an entry not forwarded yet.
    std::optional<std::uint64_t> pendingBoards();
    // Boards started and neither finished nor abandoned.
    std::optional<std::vector<std::int64_t>> openBoards();
    // When the latest `count` boards started (ms since the epoch), oldest first.
    std::optional<std::vector<std::int64_t>> recentStarts(int count);
    // The latest entry not forwarded yet of that value (an identity's or a
    // list's value in its space), if any.
    std::optional<std::optional<JournalEntry::Kind>> latestPendingOf(bool list, const std::string& space,
                                                                    const std::string& valueText);
    // Forwarded entries but the latest `keep` go, so the file stays small.
    bool trim(std::int64_t keep);
    // Entries in the file, forwarded or not.
    std::optional<std::uint64_t> entryCount();

private:
    bool fail(RecordError::Kind kind, const QString& words);
    bool exec(const QString& sql, const QVariantList& values = {});

    std::string m_path;
    QString m_connection;
    std::string m_id;
    RecordError m_error;
};

// The definition of an identity pool as the journal keeps it, and back.
std::string poolDefinition(const IdentityPool& pool);
std::optional<IdentityPool> poolFromDefinition(const std::string& text);

}  // namespace halyard
