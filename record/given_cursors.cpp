// Cursors and returns of lists and stepped counters (given_cursors.h).
#include "record/given_cursors.h"

#include <QSqlQuery>
#include <QVariant>

namespace halyard {

// Keeps in SQL where each pool of a space goes on giving slots and which slots came back. The
// state is in the tables alone: readCursor hands out a copy of the row, the caller moves it on and
// writeCursor stores it whole, so two transactions doing this at once for one pool could overwrite
// each other unless the space is locked first. takeReturnedSlot leaves the cursor as it is,
// whereas returnSlot lowers its taken count itself.
QStringList givenCursorTables()
{
    // The last statement alters identity_spaces, so that table has to exist before this list is
    // run.
    return {
        QStringLiteral("CREATE TABLE given_cursors (space TEXT NOT NULL, pool TEXT NOT NULL, next_slot BIGINT NOT NULL,"
                       " taken BIGINT NOT NULL, PRIMARY KEY (space, pool))"),
        QStringLiteral("CREATE TABLE given_returns (space TEXT NOT NULL, pool TEXT NOT NULL, slot BIGINT NOT NULL,"
                       " PRIMARY KEY (space, pool, slot))"),
        QStringLiteral("CREATE TABLE list_spaces (space TEXT PRIMARY KEY, given BIGINT NOT NULL,"
                       " kept BIGINT NOT NULL DEFAULT 0)"),
        QStringLiteral("CREATE TABLE list_values (space TEXT NOT NULL, value TEXT NOT NULL, list TEXT NOT NULL,"
                       " slot BIGINT, state TEXT NOT NULL, board_id BIGINT, PRIMARY KEY (space, value))"),
        QStringLiteral("ALTER TABLE identity_spaces ADD COLUMN kept BIGINT NOT NULL DEFAULT 0"),
    };
}

bool lockListSpace(Statements& sql, const QString& space)
{
    const QString touch = QStringLiteral("UPDATE list_spaces SET given = given WHERE space = ?");
    if (!sql.run(touch, {space}))
        return false;
    // The update changes no value but takes the row's write lock; no row affected means that the
    // space is new.
    if (sql.last().numRowsAffected() == 1)
        return true;
    // Another transaction may insert the same space first: the conflict is then ignored, and the
    // second touch locks whichever row is there.
    return sql.run(QStringLiteral("INSERT INTO list_spaces (space, given) VALUES (?, 0) ON CONFLICT DO NOTHING"),
                   {space}) &&
           sql.run(touch, {space});
}

bool readCursor(Statements& sql, const QString& space, const QString& pool, GivenCursor& cursor)
{
    if (!sql.run(QStringLiteral("SELECT next_slot, taken FROM given_cursors WHERE space = ? AND pool = ?"),
                 {space, pool}))
        return false;
    // A pool without a row reads as slot 0 with nothing taken, and that is no error.
    cursor = {};
    if (sql.last().next())
        cursor = GivenCursor{sql.last().value(0).toLongLong(), sql.last().value(1).toLongLong()};
    sql.last().finish();
    return true;
}

bool writeCursor(Statements& sql, const QString& space, const QString& pool, const GivenCursor& cursor)
{
    return sql.run(QStringLiteral("INSERT INTO given_cursors (space, pool, next_slot, taken) VALUES (?, ?, ?, ?)"
                                  " ON CONFLICT (space, pool) DO UPDATE SET next_slot = excluded.next_slot,"
                                  " taken = excluded.taken"),
                   {space, pool, cursor.nextSlot, cursor.taken});
}

bool takeReturnedSlot(Statements& sql, const QString& space, const QString& pool, std::optional<qlonglong>& slot)
{
    slot.reset();
    if (!sql.run(QStringLiteral("SELECT slot FROM given_returns WHERE space = ? AND pool = ? ORDER BY slot LIMIT 1"),
                 {space, pool}))
        return false;
    if (sql.last().next())
        slot = sql.last().value(0).toLongLong();
    sql.last().finish();
    // Finding no slot is a success too; a found one is deleted in the same call, so that it is not
    // given twice.
    return !slot ||
           sql.run(QStringLiteral("DELETE FROM given_returns WHERE space = ? AND pool = ? AND slot = ?"),
                   {space, pool, *slot});
}

bool returnSlot(Statements& sql, const QString& space, const QString& pool, qlonglong slot)
{
    GivenCursor cursor;
    if (!readCursor(sql, space, pool, cursor))
        return false;
    if (cursor.taken > 0)
        --cursor.taken;
    return sql.run(QStringLiteral("INSERT INTO given_returns (space, pool, slot) VALUES (?, ?, ?) ON CONFLICT DO NOTHING"),
                   {space, pool, slot}) &&
           writeCursor(sql, space, pool, cursor);
}

}  // namespace halyard
