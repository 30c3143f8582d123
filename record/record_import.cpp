// `record import`: the boards of an export added to the record in one
// transaction, their identities taken in their spaces (sql_record_store.h).
#include "record/sql_record_store.h"

#include "production/identity_pool.h"
#include "record/board_table.h"
#include "record/board_tallies.h"
#include "record/field_rows.h"
#include "record/given_cursors.h"
#include "record/identity_ledger.h"
#include "record/statements.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <set>

namespace halyard {

namespace {

using Kind = RecordError::Kind;

// What an imported value's row names as the definition that gave it, when
// the file does not say (the CSV holds no definition).
constexpr const char* kImportedPool = "imported";

}  // namespace

// Records each field value as taken for the board row id: counter values go to identities, other
// text to list_values. It runs inside importBoards' transaction and shares its locked set, so a
// space is locked once per import however many boards use it. False means a statement failed, and
// the caller turns m_sql's last error into the record's error.
bool SqlRecordStore::takeFieldValues(const BoardRecord& board, qlonglong id, std::set<QString>& locked)
{
    Statements& sql = *m_sql;
    const QString state = QLatin1String(board.result == BoardResult::Passed ? "used" : "spent");
    for (const BoardFieldValue& field : board.fields) {
        // A field without a space has nowhere to be taken from, and a derived one is not counted
        // as a value given out.
        if (field.space.empty() || field.given == BoardFieldValue::Given::Derived)
            continue;
        const QString space = QString::fromStdString(field.space);
        // A counter's value ("0x" hex) in a space the record counts in, or
        // the board's own identity's; anything else is a list's value.
        const std::optional<std::uint64_t> number =
            field.value.starts_with("0x") ? parseHexText(field.value) : std::nullopt;
        // With the board's identity space "A", "0x1F" in "A" is a counter without asking the
        // database. "0x1F" in another space is one only if identity_spaces has that space, and
        // text without the "0x" prefix goes to the lists.
        bool counter = number && field.space == board.identitySpace;
        if (number && !counter) {
            if (!sql.run(QStringLiteral("SELECT 1 FROM identity_spaces WHERE space = ?"), {space}))
                return false;
            counter = sql.last().next();
            sql.last().finish();
        }
        if (counter) {
            // insert().second is true only the first time a space is seen, so later boards skip
            // the lock.
            if (locked.insert(space).second && !lockIdentitySpace(sql, space))
                return false;
            const qlonglong key = identityKey(*number);
            if (!sql.run(QStringLiteral("INSERT INTO identities (space, value_key, value, pool, state, board_id)"
                                        " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
                         {space, key, QString::fromStdString(field.value), QLatin1String(kImportedPool), state, id}))
                return false;
            // No affected row means the value was already in its space. Moving the cursors and the
            // count then would count one value twice.
            if (sql.last().numRowsAffected() == 1 &&
                (!takeIdentityKey(sql, space, key) || !countIdentity(sql, space, QLatin1String(kImportedPool), +1)))
                return false;
            continue;
        }
        // The prefix keeps a list space apart from a counter space of the same name in the one
        // set, since each kind has its own lock.
        if (locked.insert(QStringLiteral("list:") + space).second && !lockListSpace(sql, space))
            return false;
        // The slot stays NULL because the value is entered by its text alone, without a position
        // in a list.
        if (!sql.run(QStringLiteral("INSERT INTO list_values (space, value, list, slot, state, board_id)"
                                    " VALUES (?, ?, ?, NULL, ?, ?) ON CONFLICT DO NOTHING"),
                     {space, QString::fromStdString(field.value), QLatin1String(kImportedPool), state, id}))
            return false;
        if (sql.last().numRowsAffected() == 1 &&
            !sql.run(QStringLiteral("UPDATE list_spaces SET given = given + 1 WHERE space = ?"), {space}))
            return false;
    }
    return true;
}

// Pulls boards from next until it says End and returns how many were added. Refuse or a failed
// statement rolls back the whole file and gives nothing, so an empty result never means a partial
// import.
std::optional<std::uint64_t> SqlRecordStore::importBoards(const std::function<ImportStep(BoardRecord&)>& next)
{
    if (!requireOpen("write"))
        return std::nullopt;
    std::uint64_t added = 0;
    const bool written = inTransaction([&](QSqlDatabase& db) {
        // Both inserts are prepared once and bound anew for each board. RETURNING hands back the
        // new row's id, which the identity and field rows need.
        QSqlQuery insert(db);
        if (!insert.prepare(QStringLiteral("INSERT INTO boards (%1) VALUES (%2) RETURNING id")
                                .arg(boardColumnNames(), boardPlaceholders())))
            return fail(Kind::Write, insert.lastError());
        QSqlQuery identity(db);
        if (!identity.prepare(QStringLiteral("INSERT INTO identities (space, value_key, value, pool, state, board_id)"
                                             " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING")))
            return fail(Kind::Write, identity.lastError());
        std::set<QString> locked;
        for (;;) {
            BoardRecord board;
            const ImportStep step = next(board);
            if (step == ImportStep::End)
                return true;
            if (step == ImportStep::Refuse)
                return false;  // rolled back; nothing of the file is written
            // The id from the file is dropped, as it may belong to another row here; the insert
            // gives the one used below.
            board.id = 0;
            // Filled in before the row is bound, so that the board's row and its identity's row
            // name the same space.
            if (board.identity && board.identitySpace.empty())
                board.identitySpace = kDefaultIdentitySpace;
            bindBoard(insert, board);
            if (!exec(insert, Kind::Write))
                return false;
            if (!insert.next())
                return fail(Kind::Write, insert.lastError());
            const qlonglong id = insert.value(0).toLongLong();
            insert.finish();
            if (!addTally(*m_sql, dialect(), board, +1))
                return fail(Kind::Write, m_sql->lastError());
            if (board.identity) {
                const QString space = QString::fromStdString(board.identitySpace);
                if (locked.insert(space).second && !lockIdentitySpace(*m_sql, space))
                    return fail(Kind::Write, m_sql->lastError());
                const qlonglong key = identityKey(*board.identity);
                const QString pool =
                    QString::fromStdString(board.identityPool.empty() ? std::string(kImportedPool) : board.identityPool);
                // The width is in bytes and each takes two hex digits: a width of 6 gives 12
                // digits. A width of 0 counts as not given and takes the widest form.
                const unsigned width = board.identityWidth ? board.identityWidth : kMaxIdentityWidth;
                // A value already given in its space stays as it is; the
                // board that now also holds it is one `record check` lists.
                identity.addBindValue(space);
                identity.addBindValue(key);
                identity.addBindValue(QString::fromStdString(hexText(*board.identity, 2 * width)));
                identity.addBindValue(pool);
                identity.addBindValue(QLatin1String(board.result == BoardResult::Passed ? "used" : "spent"));
                identity.addBindValue(id);
                if (!exec(identity, Kind::Write))
                    return false;
                if (identity.numRowsAffected() == 1 &&
                    (!takeIdentityKey(*m_sql, space, key) || !countIdentity(*m_sql, space, pool, +1)))
                    return fail(Kind::Write, m_sql->lastError());
            }
            // This comes after the identity's insert, so a field that repeats the board's own
            // identity meets the existing row and is not counted again.
            if (!writeBoardFields(*m_sql, id, board.fields) || !takeFieldValues(board, id, locked))
                return fail(Kind::Write, m_sql->lastError());
            ++added;
        }
    }, Kind::Write, Limits::None);
    if (!written)
        return std::nullopt;
    return added;
}

}  // namespace halyard
