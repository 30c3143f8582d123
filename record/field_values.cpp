// Data fields' lists and rework on the record (record_store.h): a list's
// values are reserved, spent, used and released as a counter's are, each
// once per space (list_values), given in the list's order from its cursor
// (given_cursors.h); a board that comes back keeps the value it holds.
#include "record/sql_record_store.h"

#include "production/board_columns.h"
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

// Lists and identity pools fall back to the same default name, but their spaces stay apart: lists
// are kept in list_values and list_spaces, identities in identities and identity_spaces.
QString listSpaceOf(const ValueList& list)
{
    return text(list.space.empty() ? std::string(kDefaultIdentitySpace) : list.space);
}

QString identitySpaceOf(const IdentityPool& pool)
{
    return text(pool.space.empty() ? std::string(kDefaultIdentitySpace) : pool.space);
}

}  // namespace

// Call it inside a transaction with the list's space locked, as reserveListValue does, because the
// cursor is read once, advanced in memory and written only when a value is given. True with given
// empty means the list is exhausted; false means a database error.
bool SqlRecordStore::giveListValue(const ValueList& list, const QVariant& boardId, const QVariant& holder,
                                   const char* state, std::optional<std::size_t>& given)
{
    const QString space = listSpaceOf(list), key = text(list.key);
    const auto size = static_cast<qlonglong>(list.values.size());
    Statements& sql = *m_sql;
    given.reset();
    GivenCursor cursor;
    if (!readCursor(sql, space, key, cursor))
        return fail(Kind::Write, sql.lastError());
    for (;;) {
        // A value given back comes first, then the next the cursor has not passed.
        std::optional<qlonglong> slot;
        if (!takeReturnedSlot(sql, space, key, slot))
            return fail(Kind::Write, sql.lastError());
        // A returned slot can lie past the end when the list has become shorter. It is passed
        // over, and the loop relies on takeReturnedSlot not offering it again.
        if (slot && *slot >= size)
            continue;
        if (!slot) {
            // With 5 values and nextSlot 4, slot 4 is tried and nextSlot becomes 5; if the space
            // already has that value, the next round, with nothing returned, finds 5 >= 5 and
            // gives up.
            if (cursor.nextSlot >= size)
                return true;
            slot = cursor.nextSlot++;
        }
        if (!sql.run(QStringLiteral("INSERT INTO list_values (space, value, list, slot, state, board_id, holder)"
                                    " VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
                     {space, text(list.values[static_cast<std::size_t>(*slot)]), key, *slot, QLatin1String(state),
                      boardId, holder}))
            return fail(Kind::Write, sql.lastError());
        // Given now, or by another list of the space before: taken either way.
        ++cursor.taken;
        // No row inserted means ON CONFLICT met a value the space already has. The loop goes on to
        // another slot, and the advanced cursor stays in memory until a value is given.
        if (sql.last().numRowsAffected() != 1)
            continue;
        // The cursor and the space's count change in the same transaction as the new row, so that
        // given does not drift from the values in list_values.
        if (!writeCursor(sql, space, key, cursor) ||
            !sql.run(QStringLiteral("UPDATE list_spaces SET given = given + 1 WHERE space = ?"), {space}))
            return fail(Kind::Write, sql.lastError());
        given = static_cast<std::size_t>(*slot);
        return true;
    }
}

ValueReservation SqlRecordStore::reserveListValue(std::int64_t boardId, const ValueList& list)
{
    ValueReservation reservation;
    if (!requireOpen("write"))
        return reservation;
    const QString space = listSpaceOf(list);
    // The same board's reservation again after a COMMIT whose answer was
    // lost: the value, if the server had committed it.
    if (const auto retry = retryOf(LostCommit::Call::ReserveListValue);
        retry && retry->id == boardId && retry->pool == list.key && retry->space == space.toStdString() &&
        retry->index < list.values.size()) {
        // Only a row still reserved for this board proves the commit. If there is none, the call
        // goes on below and reserves afresh.
        if (!m_sql->run(QStringLiteral("SELECT 1 FROM list_values WHERE space = ? AND value = ? AND board_id = ?"
                                       " AND state = 'reserved'"),
                        {space, text(list.values[retry->index]), static_cast<qlonglong>(boardId)})) {
            // The note is put back when the question itself fails: the next call can then still
            // find out whether the value was committed, instead of reserving a second one.
            m_retry = retry;
            fail(Kind::Write, m_sql->lastError());
            return reservation;
        }
        const bool committed = m_sql->last().next();
        m_sql->last().finish();
        if (committed) {
            reservation.status = ValueReservation::Status::Reserved;
            reservation.index = retry->index;
            return reservation;
        }
    }
    // An exhausted list and a database error both return false from the transaction; this flag
    // tells them apart afterwards.
    bool exhausted = false;
    const bool written = inTransaction([&](QSqlDatabase&) {
        if (!lockListSpace(*m_sql, listSpaceOf(list)))
            return fail(Kind::Write, m_sql->lastError());
        std::optional<std::size_t> slot;
        if (!giveListValue(list, static_cast<qlonglong>(boardId), QVariant(QMetaType::fromType<QString>()),
                           "reserved", slot))
            return false;
        if (!slot) {
            exhausted = true;
            m_error = RecordError{Kind::Exhausted, m_location.displayText(), {}, list.key, {}};
            return false;
        }
        // Set before the COMMIT, since a lost answer needs the index below to look the value up
        // again.
        reservation.index = *slot;
        return true;
    });
    if (written) {
        reservation.status = ValueReservation::Status::Reserved;
    } else if (exhausted) {
        reservation.status = ValueReservation::Status::Exhausted;
    } else if (m_commitLost) {
        LostCommit lost;
        lost.call = LostCommit::Call::ReserveListValue;
        lost.id = boardId;
        lost.space = space.toStdString();
        lost.pool = list.key;
        lost.index = reservation.index;
        keepLost(std::move(lost));
        // The index now lives in the note for the retry; the caller, whose reservation is not
        // confirmed, gets none.
        reservation.index = 0;
    }
    return reservation;
}

// Runs one UPDATE whose two marks are the space and then the value. No row touched means that the
// value is not in the space, or not in a state the UPDATE accepts; the error then carries mustBe,
// the list's key and the value.
bool SqlRecordStore::setListValueState(const ValueList& list, const std::string& value, const char* sql,
                                       const char* mustBe)
{
    if (!requireOpen("write"))
        return false;
    return inTransaction([&](QSqlDatabase&) {
        if (!m_sql->run(QString::fromLatin1(sql), {listSpaceOf(list), text(value)}))
            return fail(Kind::Write, m_sql->lastError());
        if (m_sql->last().numRowsAffected() == 0) {
            m_error = RecordError{Kind::IdentityState, m_location.displayText(), mustBe, list.key, value};
            return false;
        }
        return true;
    });
}

// A value already spent is accepted as well, so a call made again after a lost answer succeeds; a
// used one is refused.
bool SqlRecordStore::spendListValue(const ValueList& list, const std::string& value)
{
    return setListValueState(list, value,
                             "UPDATE list_values SET state = 'spent'"
                             " WHERE space = ? AND value = ? AND state IN ('reserved', 'spent')",
                             "reserved");
}

// The UPDATE asks for no state, so repeating it passes too; a value without a row in the space
// fails.
bool SqlRecordStore::markListValueUsed(const ValueList& list, const std::string& value)
{
    return setListValueState(list, value, "UPDATE list_values SET state = 'used' WHERE space = ? AND value = ?",
                             "reserved");
}

bool SqlRecordStore::releaseListValue(const ValueList& list, const std::string& value)
{
    if (!requireOpen("write"))
        return false;
    const QString space = listSpaceOf(list);
    // Made again after a COMMIT whose answer was lost: only the board's own
    // reservation goes, never one another station made since.
    std::optional<qlonglong> onlyOf;
    if (const auto retry = retryOf(LostCommit::Call::ReleaseListValue);
        retry && retry->space == space.toStdString() && retry->value == value)
        onlyOf = static_cast<qlonglong>(retry->id);
    // Filled by giveBackListValue inside the transaction, so that the board is known should the
    // COMMIT's answer be lost. It stays 0 when no reservation was found.
    qlonglong releasedFor = 0;
    const bool written = inTransaction([&](QSqlDatabase&) {
        if (!lockListSpace(*m_sql, space))
            return fail(Kind::Write, m_sql->lastError());
        // Board 41 gives a value back, the answer is lost, and board 42 reserves the value. The
        // call made again asks for board_id 41, deletes nothing and returns true, and board 42
        // keeps its reservation.
        return onlyOf ? giveBackListValue(space, value, QStringLiteral("state = 'reserved' AND board_id = ?"),
                                          {*onlyOf}, &releasedFor)
                      : giveBackListValue(space, value, QStringLiteral("state = 'reserved'"), {}, &releasedFor);
    });
    // If no reservation was deleted, a second try has no board to be held to. A retry is noted
    // again in any case, because its first COMMIT may have gone through and left it no row to
    // find.
    if (!written && m_commitLost && (releasedFor != 0 || onlyOf)) {
        LostCommit lost;
        lost.call = LostCommit::Call::ReleaseListValue;
        lost.id = onlyOf ? *onlyOf : releasedFor;
        lost.space = space.toStdString();
        lost.value = value;
        keepLost(std::move(lost));
    }
    return written;
}

// condition is SQL text placed behind the tests for space and value, so conditionValues must
// follow the order of its marks. The caller provides the transaction and the lock. boardOf is left
// untouched when no row matches.
bool SqlRecordStore::giveBackListValue(const QString& space, const std::string& value, const QString& condition,
                                       const QVariantList& conditionValues, qlonglong* boardOf)
{
    Statements& sql = *m_sql;
    QVariantList values{space, text(value)};
    values << conditionValues;
    if (!sql.run(QStringLiteral("DELETE FROM list_values WHERE space = ? AND value = ? AND %1"
                                " RETURNING list, slot, board_id")
                     .arg(condition),
                 values))
        return fail(Kind::Write, sql.lastError());
    if (!sql.last().next())
        return true;  // spent or used: it stays
    // The row, not the caller, says which list gave the value: lists may share a space, and the
    // slot counts in the list that gave it. The columns are read before finish ends the result.
    const QString givenBy = sql.last().value(0).toString();
    const QVariant slot = sql.last().value(1);
    if (boardOf)
        *boardOf = sql.last().value(2).toLongLong();
    sql.last().finish();
    // Takes back the count giveListValue added. A row without a slot only lowers the count, as
    // there is no place in a list to return.
    if (!sql.run(QStringLiteral("UPDATE list_spaces SET given = given - 1 WHERE space = ?"), {space}) ||
        (!slot.isNull() && !returnSlot(sql, space, givenBy, slot.toLongLong())))
        return fail(Kind::Write, sql.lastError());
    return true;
}

std::optional<std::uint64_t> SqlRecordStore::listValuesTaken(const ValueList& list)
{
    const std::optional<IdentitySpaceState> state = listSpace(list);
    if (!state)
        return std::nullopt;
    return state->givenInRange;
}

std::optional<IdentitySpaceState> SqlRecordStore::listSpace(const ValueList& list)
{
    if (!requireOpen("read"))
        return std::nullopt;
    Statements& sql = *m_sql;
    const QString space = listSpaceOf(list);
    IdentitySpaceState state;
    GivenCursor cursor;
    if (!sql.run(QStringLiteral("SELECT given, kept FROM list_spaces WHERE space = ?"), {space})) {
        fail(Kind::Read, sql.lastError());
        return std::nullopt;
    }
    // A space without a row is no error: given and kept stay as IdentitySpaceState starts them.
    if (sql.last().next()) {
        state.given = static_cast<std::uint64_t>(sql.last().value(0).toLongLong());
        state.kept = static_cast<std::uint64_t>(sql.last().value(1).toLongLong());
    }
    sql.last().finish();
    if (!readCursor(sql, space, text(list.key), cursor)) {
        fail(Kind::Read, sql.lastError());
        return std::nullopt;
    }
    // taken can stand above the present size when the list has become shorter: 12 taken with 10
    // values left gives 10, and a negative count gives 0.
    state.givenInRange = std::min(static_cast<std::uint64_t>(std::max<qlonglong>(cursor.taken, 0)),
                                  static_cast<std::uint64_t>(list.values.size()));
    return state;
}

// nullopt means that the read failed, which a caller must not take for "not given". A row in state
// leased does not count as given, the same test keepIdentity makes.
std::optional<bool> SqlRecordStore::identityGiven(const IdentityPool& pool, std::uint64_t value)
{
    if (!requireOpen("read"))
        return std::nullopt;
    if (!m_sql->run(QStringLiteral("SELECT 1 FROM identities WHERE space = ? AND value_key = ? AND state <> 'leased'"),
                    {identitySpaceOf(pool), static_cast<qlonglong>(identityKey(value))})) {
        fail(Kind::Read, m_sql->lastError());
        return std::nullopt;
    }
    const bool given = m_sql->last().next();
    m_sql->last().finish();
    return given;
}

std::optional<bool> SqlRecordStore::listValueGiven(const ValueList& list, const std::string& value)
{
    if (!requireOpen("read"))
        return std::nullopt;
    if (!m_sql->run(QStringLiteral("SELECT 1 FROM list_values WHERE space = ? AND value = ? AND state <> 'leased'"),
                    {listSpaceOf(list), text(value)})) {
        fail(Kind::Read, m_sql->lastError());
        return std::nullopt;
    }
    const bool given = m_sql->last().next();
    m_sql->last().finish();
    return given;
}

bool SqlRecordStore::keepIdentity(const IdentityPool& pool, std::uint64_t value)
{
    if (!requireOpen("write"))
        return false;
    const QString space = identitySpaceOf(pool);
    // Made again after a COMMIT whose answer was lost: it may have counted
    // the board already, and is not counted twice.
    if (const auto retry = retryOf(LostCommit::Call::Keep);
        retry && retry->space == space.toStdString() && retry->identity == value)
        return true;
    const bool written = inTransaction([&](QSqlDatabase&) {
        Statements& sql = *m_sql;
        if (!sql.run(QStringLiteral("SELECT 1 FROM identities WHERE space = ? AND value_key = ? AND state <> 'leased'"),
                     {space, static_cast<qlonglong>(identityKey(value))}))
            return fail(Kind::Write, sql.lastError());
        const bool given = sql.last().next();
        sql.last().finish();
        if (!given)
            return failIdentity(Kind::IdentityState, pool, pool.valueText(value), "given");
        // Reached only once the value is known to be given, in the same transaction as that check,
        // so a value never given does not raise kept.
        return sql.run(QStringLiteral("UPDATE identity_spaces SET kept = kept + 1 WHERE space = ?"), {space}) ||
               fail(Kind::Write, sql.lastError());
    });
    if (!written) {
        LostCommit lost;
        lost.call = LostCommit::Call::Keep;
        lost.space = space.toStdString();
        lost.identity = value;
        keepLost(std::move(lost));
    }
    return written;
}

bool SqlRecordStore::keepListValue(const ValueList& list, const std::string& value)
{
    if (!requireOpen("write"))
        return false;
    const QString space = listSpaceOf(list);
    // Made again after a COMMIT whose answer was lost: not counted twice.
    if (const auto retry = retryOf(LostCommit::Call::KeepListValue);
        retry && retry->space == space.toStdString() && retry->value == value)
        return true;
    const bool written = inTransaction([&](QSqlDatabase&) {
        Statements& sql = *m_sql;
        // Check and count are one statement here: EXISTS lets the UPDATE touch the space's row
        // only when the value is given. No row touched therefore means that it is not given, or
        // that list_spaces has no row for the space.
        if (!sql.run(QStringLiteral("UPDATE list_spaces SET kept = kept + 1 WHERE space = ? AND EXISTS"
                                    " (SELECT 1 FROM list_values WHERE space = ? AND value = ? AND state <> 'leased')"),
                     {space, space, text(value)}))
            return fail(Kind::Write, sql.lastError());
        if (sql.last().numRowsAffected() == 0) {
            m_error = RecordError{Kind::IdentityState, m_location.displayText(), "given", list.key, value};
            return false;
        }
        return true;
    });
    if (!written) {
        LostCommit lost;
        lost.call = LostCommit::Call::KeepListValue;
        lost.space = space.toStdString();
        lost.value = value;
        keepLost(std::move(lost));
    }
    return written;
}

}  // namespace halyard
