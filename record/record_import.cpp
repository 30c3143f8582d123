// `record import`: the boards of an export added to the record in one
// transaction, their identities taken in their spaces (sql_record_store.h).
#include "record/sql_record_store.h"

#include "production/identity_pool.h"
#include "record/board_table.h"
#include "record/board_tallies.h"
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

std::optional<std::uint64_t> SqlRecordStore::importBoards(const std::function<ImportStep(BoardRecord&)>& next)
{
    if (!requireOpen("write"))
        return std::nullopt;
    std::uint64_t added = 0;
    const bool written = inTransaction([&](QSqlDatabase& db) {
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
            board.id = 0;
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
            ++added;
        }
    });
    if (!written)
        return std::nullopt;
    return added;
}

}  // namespace halyard
