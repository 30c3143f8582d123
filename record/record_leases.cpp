// Leases and forwarding on the shared record (sql_record_store.h): a
// station's journal holds blocks of a space's values (state leased, the
// journal as holder), gives them to its boards while the record is away,
// and forwards every entry it wrote, each in one transaction with its row
// of the table forwarded, so that an entry the record has is skipped.
#include "record/sql_record_store.h"

#include "record/board_table.h"
#include "record/given_cursors.h"
#include "record/identity_ledger.h"
#include "record/statements.h"

#include <QSqlQuery>
#include <QVariant>

namespace halyard {

namespace {

using Kind = RecordError::Kind;

QString text(const std::string& value)
{
    return QString::fromStdString(value);
}

// An empty space means the default one. Locks, lookups and inserts must all use this form, or they
// would look for the same value in two places.
QString spaceText(const std::string& space)
{
    return text(space.empty() ? std::string(kDefaultIdentitySpace) : space);
}

// The form in which a value is stored and looked up in value_key.
qlonglong keyOf(std::uint64_t value)
{
    return static_cast<qlonglong>(identityKey(value));
}

// A null that still carries the text type, bound as SQL NULL to clear or omit a holder.
QVariant nullText()
{
    return QVariant(QMetaType::fromType<QString>());
}

}  // namespace

// Gives holder up to count values of the pool, all in one transaction. With 50 asked for and 20
// left, 20 come back; an exhausted pool gives an empty vector, and only a failure gives nullopt.
// Callers must therefore look at the size.
std::optional<std::vector<std::uint64_t>> SqlRecordStore::leaseIdentities(const IdentityPool& pool,
                                                                          const std::string& holder,
                                                                          std::uint64_t count)
{
    if (!requireOpen("write"))
        return std::nullopt;
    if (!pool.valid()) {
        failIdentity(Kind::InvalidPool, pool);
        return std::nullopt;
    }
    std::vector<std::uint64_t> leased;
    const bool written = inTransaction([&](QSqlDatabase&) {
        // Starts from nothing, so that values of a run that was rolled back could not be returned
        // as leased if the body ran again.
        leased.clear();
        // The space is locked before the first value is chosen, so that two stations cannot pick
        // the same one.
        if (!lockIdentitySpace(*m_sql, spaceText(pool.space)))
            return fail(Kind::Write, m_sql->lastError());
        while (leased.size() < count) {
            std::optional<std::uint64_t> value;
            // A lease has a holder and no board, hence the null id. False is a failure that undoes
            // the block, while true with an empty value means the pool is used up.
            if (!giveIdentity(pool, QVariant(QMetaType::fromType<qlonglong>()), text(holder), "leased", value))
                return false;
            if (!value)
                break;  // the pool has no more: the lease is what there was
            leased.push_back(*value);
        }
        return true;
    });
    if (!written)
        return std::nullopt;
    return leased;
}

// Works as leaseIdentities does, but returns slots, the positions in the list, rather than the
// values' text. A list that runs out gives a shorter result, not an error.
std::optional<std::vector<std::size_t>> SqlRecordStore::leaseListValues(const ValueList& list,
                                                                        const std::string& holder,
                                                                        std::uint64_t count)
{
    if (!requireOpen("write"))
        return std::nullopt;
    std::vector<std::size_t> leased;
    const bool written = inTransaction([&](QSqlDatabase&) {
        leased.clear();
        if (!lockListSpace(*m_sql, spaceText(list.space)))
            return fail(Kind::Write, m_sql->lastError());
        while (leased.size() < count) {
            std::optional<std::size_t> slot;
            if (!giveListValue(list, QVariant(QMetaType::fromType<qlonglong>()), text(holder), "leased", slot))
                return false;
            if (!slot)
                break;
            leased.push_back(*slot);
        }
        return true;
    });
    if (!written)
        return std::nullopt;
    return leased;
}

// Gives back values the holder did not use. The condition passed along limits this to rows still
// leased to this holder, so a value that has since gone to a board or to another journal is not
// taken from it. Values the pool has no slot for are skipped.
bool SqlRecordStore::returnLeasedIdentities(const IdentityPool& pool, const std::string& holder,
                                            const std::vector<std::uint64_t>& values)
{
    if (!requireOpen("write"))
        return false;
    return inTransaction([&](QSqlDatabase&) {
        if (!lockIdentitySpace(*m_sql, spaceText(pool.space)))
            return fail(Kind::Write, m_sql->lastError());
        for (const std::uint64_t value : values)
            if (pool.slotOf(value) &&
                !giveBackIdentity(pool, value, QStringLiteral("state = 'leased' AND holder = ?"), {text(holder)}))
                return false;
        return true;
    });
}

// The list form of returnLeasedIdentities. Values are named by their text, so no pool is needed to
// check them.
bool SqlRecordStore::returnLeasedListValues(const std::string& space, const std::string& holder,
                                            const std::vector<std::string>& values)
{
    if (!requireOpen("write"))
        return false;
    return inTransaction([&](QSqlDatabase&) {
        if (!lockListSpace(*m_sql, spaceText(space)))
            return fail(Kind::Write, m_sql->lastError());
        for (const std::string& value : values)
            if (!giveBackListValue(spaceText(space), value, QStringLiteral("state = 'leased' AND holder = ?"),
                                   {text(holder)}))
                return false;
        return true;
    });
}

// Has three outcomes. True with missing false means the value is already this holder's or
// ownBoard's; true with missing set means there is no row and the caller must insert one; false
// means a failed query or a conflict, with the error set. The caller holds the space's lock, so
// the answer still stands when it inserts. Without ownBoard, a value held by any board is a
// conflict.
bool SqlRecordStore::holderConflict(const QString& table, const QString& keyColumn, const QVariant& key,
                                    const std::string& space, const std::string& valueText, const std::string& holder,
                                    std::optional<std::int64_t> ownBoard, bool& missing)
{
    // Who holds the value on the record now: nobody (missing), this
    // journal's lease or board (nothing to do), or someone else (a conflict).
    missing = false;
    Statements& sql = *m_sql;
    // Table and column names cannot be bound as parameters, so they are put into the text; the
    // callers pass fixed names, and the space and key stay bound.
    if (!sql.run(QStringLiteral("SELECT state, board_id, holder FROM %1 WHERE space = ? AND %2 = ?").arg(table, keyColumn),
                 {spaceText(space), key}))
        return fail(Kind::Write, sql.lastError());
    if (!sql.last().next()) {
        missing = true;
        return true;
    }
    // All three columns are read out before the query is finished, because the lookup of the board
    // below replaces the statement that last() refers to.
    const QString state = sql.last().value(0).toString();
    const QVariant board = sql.last().value(1);
    const QString heldBy = sql.last().value(2).toString();
    sql.last().finish();
    if (state == QLatin1String("leased") && heldBy == text(holder))
        return true;
    // Lets a reservation that the record already shows for this same board pass as done.
    if (ownBoard && !board.isNull() && board.toLongLong() == *ownBoard)
        return true;
    std::string detail;
    if (state == QLatin1String("leased")) {
        detail = "leased to another station";
    } else if (board.isNull()) {
        detail = "given by an import";
    } else {
        detail = "given to the board of row " + std::to_string(board.toLongLong());
        // Adds where the board was built, as in "given to the board of row 12 (station S1, P2,
        // board 40)". If this lookup fails, the conflict is still reported with the row number
        // alone.
        if (sql.run(QStringLiteral("SELECT station, port, board FROM boards WHERE id = ?"), {board}) && sql.last().next()) {
            detail += " (station " + sql.last().value(0).toString().toStdString() + ", " +
                      sql.last().value(1).toString().toStdString() + ", board " +
                      std::to_string(sql.last().value(2).toLongLong()) + ")";
            sql.last().finish();
        }
    }
    // Set directly rather than through fail, so that the error also carries the space and the
    // value in conflict.
    m_error = RecordError{Kind::Conflict, m_location.displayText(), detail, spaceText(space).toStdString(), valueText};
    return false;
}

// Makes the record agree that holder has these leases. Values it already shows as the holder's are
// left alone, lost ones are entered again, and one held by someone else fails the call and undoes
// those entered before it. Calling it again with the same values changes nothing.
bool SqlRecordStore::reassertLeasedIdentities(const IdentityPool& pool, const std::string& holder,
                                              const std::vector<std::uint64_t>& values)
{
    if (!requireOpen("write"))
        return false;
    const QString space = spaceText(pool.space);
    return inTransaction([&](QSqlDatabase&) {
        Statements& sql = *m_sql;
        if (!lockIdentitySpace(sql, space))
            return fail(Kind::Write, sql.lastError());
        for (const std::uint64_t value : values) {
            bool missing = false;
            // No own board is passed: a value the journal still counts as leased must not belong
            // to a board on the record.
            if (!holderConflict(QStringLiteral("identities"), QStringLiteral("value_key"), keyOf(value), pool.space,
                                pool.valueText(value), holder, std::nullopt, missing))
                return false;
            if (missing && !takeIdentityAgain(pool, value, QVariant(QMetaType::fromType<qlonglong>()), text(holder),
                                              "leased"))
                return false;
        }
        return true;
    });
}

// The list form of reassertLeasedIdentities. Each pair is a value's text and its slot; the slot is
// used only when the row has to be written again.
bool SqlRecordStore::reassertLeasedListValues(const std::string& space, const std::string& listKey,
                                              const std::string& holder,
                                              const std::vector<std::pair<std::string, std::int64_t>>& values)
{
    if (!requireOpen("write"))
        return false;
    return inTransaction([&](QSqlDatabase&) {
        if (!lockListSpace(*m_sql, spaceText(space)))
            return fail(Kind::Write, m_sql->lastError());
        for (const auto& each : values) {
            bool missing = false;
            if (!holderConflict(QStringLiteral("list_values"), QStringLiteral("value"), text(each.first), space,
                                each.first, holder, std::nullopt, missing))
                return false;
            if (missing && !takeListValueAgain(space, listKey, each.first, each.second,
                                               QVariant(QMetaType::fromType<qlonglong>()), text(holder), "leased"))
                return false;
        }
        return true;
    });
}

// Needs the space locked and the value found missing by holderConflict. The insert has no ON
// CONFLICT clause, so a row that exists after all is an error rather than being silently skipped.
bool SqlRecordStore::takeIdentityAgain(const IdentityPool& pool, std::uint64_t value, const QVariant& boardId,
                                       const QVariant& holder, const char* state)
{
    // A value the record lost (a server that lacked the last commits): given
    // again as it was. A cursor that has not passed it yet passes over it.
    Statements& sql = *m_sql;
    const QString space = spaceText(pool.space);
    // The steps stop at the first that fails, so lastError is that step's. The row, the cursors
    // and the pool's count have to change together, or the ledger would no longer add up.
    return (sql.run(QStringLiteral("INSERT INTO identities (space, value_key, value, pool, state, board_id, holder)"
                                   " VALUES (?, ?, ?, ?, ?, ?, ?)"),
                    {space, keyOf(value), text(pool.valueText(value)), text(pool.key()), QLatin1String(state), boardId,
                     holder}) &&
            takeIdentityKey(sql, space, keyOf(value)) && countIdentity(sql, space, text(pool.key()), +1)) ||
           fail(Kind::Write, sql.lastError());
}

// The list form of takeIdentityAgain, with the same preconditions. A negative slot means the
// position is not known and is stored as NULL. There is no cursor to move here, only the space's
// count of given values.
bool SqlRecordStore::takeListValueAgain(const std::string& space, const std::string& listKey, const std::string& value,
                                        std::int64_t slot, const QVariant& boardId, const QVariant& holder,
                                        const char* state)
{
    Statements& sql = *m_sql;
    return (sql.run(QStringLiteral("INSERT INTO list_values (space, value, list, slot, state, board_id, holder)"
                                   " VALUES (?, ?, ?, ?, ?, ?, ?)"),
                    {spaceText(space), text(value), text(listKey),
                     slot >= 0 ? QVariant(static_cast<qlonglong>(slot)) : QVariant(QMetaType::fromType<qlonglong>()),
                     QLatin1String(state), boardId, holder}) &&
            sql.run(QStringLiteral("UPDATE list_spaces SET given = given + 1 WHERE space = ?"), {spaceText(space)})) ||
           fail(Kind::Write, sql.lastError());
}

// The highest entry number of this journal that the record has. 0 means none was forwarded yet,
// while nullopt means the question could not be answered; a caller must not take the second for
// the first.
std::optional<std::int64_t> SqlRecordStore::forwardedUpTo(const std::string& journal)
{
    if (!requireOpen("read"))
        return std::nullopt;
    if (!m_sql->run(QStringLiteral("SELECT MAX(seq) FROM forwarded WHERE journal = ?"), {text(journal)})) {
        fail(Kind::Read, m_sql->lastError());
        return std::nullopt;
    }
    std::int64_t highest = 0;
    // MAX over no rows still returns one row, holding NULL, so the null test is what keeps the
    // result at 0.
    if (m_sql->last().next() && !m_sql->last().value(0).isNull())
        highest = m_sql->last().value(0).toLongLong();
    m_sql->last().finish();
    return highest;
}

// Applies one journal entry at most once. The lookup in forwarded, the entry's effect and its new
// row there share a transaction. If entry 7 was committed but its answer was lost, sending it
// again finds the row and returns its board id with applied false. Every kind but Start needs
// sharedBoard, the record's row id that the board's Start entry returned.
std::optional<SqlRecordStore::Forwarded> SqlRecordStore::forwardEntry(const std::string& journal,
                                                                    const std::string& station,
                                                                    const JournalEntry& entry,
                                                                    std::optional<std::int64_t> sharedBoard)
{
    if (!requireOpen("write"))
        return std::nullopt;
    // A started board's row names the session, and m_session is dereferenced below, so the session
    // must be there before the transaction begins.
    if (entry.kind == JournalEntry::Kind::Start && !joinSession(station))
        return std::nullopt;
    Forwarded outcome;
    const bool written = inTransaction([&](QSqlDatabase&) {
        // Cleared at the start so that nothing from an earlier run of the body remains in the
        // answer.
        outcome = Forwarded{};
        Statements& sql = *m_sql;
        if (!sql.run(QStringLiteral("SELECT board_id FROM forwarded WHERE journal = ? AND seq = ?"),
                     {text(journal), static_cast<qlonglong>(entry.seq)}))
            return fail(Kind::Write, sql.lastError());
        if (sql.last().next()) {
            // Applied before (its answer lost, or the station stopped after).
            if (!sql.last().value(0).isNull())
                outcome.boardId = sql.last().value(0).toLongLong();
            sql.last().finish();
            return true;
        }
        sql.last().finish();
        outcome.applied = true;
        if (entry.kind == JournalEntry::Kind::Start) {
            std::int64_t id = 0;
            if (!insertStartedRow(entry.record, *m_session, id))
                return false;
            outcome.boardId = id;
        } else {
            // Without the shared row there is nothing to apply the entry to. Failing here leaves
            // it out of forwarded, so it can be sent again once its board is known.
            if (!sharedBoard)
                return fail(Kind::NoSuchBoard, "journal board " + std::to_string(entry.board));
            outcome.boardId = sharedBoard;
            if (!applyEntry(journal, entry, *sharedBoard))
                return false;
        }
        // Written in the same transaction as the effect: a crash leaves both or neither, so an
        // entry is neither lost nor applied twice. The board id is stored for the answer to a
        // repeated send.
        return sql.run(QStringLiteral("INSERT INTO forwarded (journal, seq, station, board_id) VALUES (?, ?, ?, ?)"),
                       {text(journal), static_cast<qlonglong>(entry.seq), text(station),
                        outcome.boardId ? QVariant(static_cast<qlonglong>(*outcome.boardId))
                                        : QVariant(QMetaType::fromType<qlonglong>())}) ||
               fail(Kind::Write, sql.lastError());
    });
    if (!written)
        return std::nullopt;
    // The set of boards under way changes only after the commit, so that a rolled-back entry
    // leaves no trace in memory.
    if (outcome.applied && outcome.boardId) {
        if (entry.kind == JournalEntry::Kind::Start)
            m_underWay.insert(*outcome.boardId);
        else if (entry.kind == JournalEntry::Kind::Finish || entry.kind == JournalEntry::Kind::Abandon)
            m_underWay.erase(*outcome.boardId);
    }
    return outcome;
}

// Carries out every kind of entry but Start, inside forwardEntry's transaction. A value goes from
// leased to reserved, then to spent or used, or back to leased on release. Each update names the
// state and owner it expects in its WHERE clause, so a row in another state is not overwritten.
// False comes with the error set and undoes the entry.
bool SqlRecordStore::applyEntry(const std::string& journal, const JournalEntry& entry, std::int64_t board)
{
    using EntryKind = JournalEntry::Kind;
    Statements& sql = *m_sql;
    const auto boardId = static_cast<qlonglong>(board);
    const QString space = text(entry.valueSpace());
    // Identities and list values go through the same statements; only the table, the key column
    // and the key differ. An identity is found by its number's key, a list value by its text.
    const QString table = entry.list ? QStringLiteral("list_values") : QStringLiteral("identities");
    const QString keyColumn = entry.list ? QStringLiteral("value") : QStringLiteral("value_key");
    const QVariant key = entry.list ? QVariant(text(entry.value)) : QVariant(keyOf(entry.number));
    // Nullopt means the statement failed and the error is set; false means it ran but matched no
    // row. The cases below treat the two differently, so both levels must be tested.
    const auto changed = [&](const QString& statement, const QVariantList& values) -> std::optional<bool> {
        if (!sql.run(statement, values)) {
            fail(Kind::Write, sql.lastError());
            return std::nullopt;
        }
        return sql.last().numRowsAffected() > 0;
    };
    // Returns false so that it can end a condition: the entry fails when no row was in the state
    // named by mustBe.
    const auto stateError = [&](const char* mustBe) {
        m_error = RecordError{Kind::IdentityState, m_location.displayText(), mustBe,
                              entry.list ? entry.listKey : entry.pool.key(), entry.valueText()};
        return false;
    };
    switch (entry.kind) {
    case EntryKind::Start:
        return false;  // forwardEntry writes it
    case EntryKind::Finish:
        return completeRow(board, entry.record);
    case EntryKind::Abandon:
        // The board's row stays on the record but no longer belongs to a session.
        return sql.run(QStringLiteral("UPDATE boards SET session_id = NULL WHERE id = ?"), {boardId}) ||
               fail(Kind::Write, sql.lastError());
    case EntryKind::Reserve: {
        // The space is locked first because a lost value may have to be inserted, which also
        // changes the space's counts.
        if (!(entry.list ? lockListSpace(sql, space) : lockIdentitySpace(sql, space)))
            return fail(Kind::Write, sql.lastError());
        // The journal's leased value becomes the board's; one the record lost
        // is taken again, unless it was given to another meanwhile.
        const std::optional<bool> moved =
            changed(QStringLiteral("UPDATE %1 SET state = 'reserved', board_id = ?, holder = NULL"
                                   " WHERE space = ? AND %2 = ? AND state = 'leased' AND holder = ?")
                        .arg(table, keyColumn),
                    {boardId, space, key, text(journal)});
        if (!moved)
            return false;
        // No leased row matched. If the value is already this board's, nothing more is needed; if
        // its row is gone, it is inserted as reserved; any other holder is a conflict.
        if (!*moved) {
            bool missing = false;
            if (!holderConflict(table, keyColumn, key, entry.valueSpace(), entry.valueText(), journal, board, missing))
                return false;
            if (missing && !(entry.list ? takeListValueAgain(entry.space, entry.listKey, entry.value, entry.slot,
                                                             boardId, nullText(), "reserved")
                                        : takeIdentityAgain(entry.pool, entry.number, boardId, nullText(), "reserved")))
                return false;
        }
        // Only an identity is also written on the board's own row; a list value needs no such
        // step.
        return entry.list || nameBoardIdentity(board, entry.pool, entry.number);
    }
    case EntryKind::Spend: {
        // Accepting 'spent' as well makes a second spend of the same value succeed. A value
        // already used, or held by another board, matches no row and is refused.
        const std::optional<bool> done = changed(QStringLiteral("UPDATE %1 SET state = 'spent' WHERE space = ? AND %2 = ?"
                                                                " AND state IN ('reserved', 'spent') AND board_id = ?")
                                                     .arg(table, keyColumn),
                                                 {space, key, boardId});
        return done && (*done || stateError("reserved"));
    }
    case EntryKind::Used: {
        // Wider than Spend: whatever the state, the value may become used as long as it is this
        // board's and not a lease.
        const std::optional<bool> done = changed(QStringLiteral("UPDATE %1 SET state = 'used' WHERE space = ? AND %2 = ?"
                                                                " AND state <> 'leased' AND board_id = ?")
                                                     .arg(table, keyColumn),
                                                 {space, key, boardId});
        return done && (*done || stateError("reserved"));
    }
    case EntryKind::Release: {
        // Back to the journal's lease (still given: the station gives it
        // next); a spent or used value stays as it is.
        const std::optional<bool> done =
            changed(QStringLiteral("UPDATE %1 SET state = 'leased', board_id = NULL, holder = ?"
                                   " WHERE space = ? AND %2 = ? AND state = 'reserved' AND board_id = ?")
                        .arg(table, keyColumn),
                    {text(journal), space, key, boardId});
        if (!done)
            return false;
        // Matching no row is no error here. The identity is removed from the board's row only if
        // the value really went back, so a board keeps the number it spent or used.
        return !*done || entry.list || clearBoardIdentity(boardId, space, keyOf(entry.number));
    }
    // Adds one to the space's kept count, but only if the value is on the record and not merely
    // leased. The check and the count are one statement, so no row changed means the value was not
    // given, and the entry fails. The space is bound twice, once for each table.
    case EntryKind::Keep: {
        const QString counts = entry.list ? QStringLiteral("list_spaces") : QStringLiteral("identity_spaces");
        const std::optional<bool> done =
            changed(QStringLiteral("UPDATE %1 SET kept = kept + 1 WHERE space = ? AND EXISTS"
                                   " (SELECT 1 FROM %2 WHERE space = ? AND %3 = ? AND state <> 'leased')")
                        .arg(counts, table, keyColumn),
                    {space, space, key});
        return done && (*done || stateError("given"));
    }
    }
    return false;
}

}  // namespace halyard
