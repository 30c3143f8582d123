// The identities' ledger: counts and runs of given keys (identity_ledger.h).
#include "record/identity_ledger.h"

#include <QSqlQuery>
#include <QVariant>

#include <limits>

namespace halyard {

namespace {

struct Run {
    qlonglong first = 0;
    qlonglong last = 0;
};

// The run that starts at or below `key` nearest to it, if any.
bool runAtOrBelow(QSqlQuery& query, const QString& space, qlonglong key, std::optional<Run>& run)
{
    query.prepare(QStringLiteral("SELECT first_key, last_key FROM identity_runs WHERE space = ? AND first_key <= ?"
                                 " ORDER BY first_key DESC LIMIT 1"));
    query.addBindValue(space);
    query.addBindValue(key);
    if (!query.exec())
        return false;
    run.reset();
    if (query.next())
        run = Run{query.value(0).toLongLong(), query.value(1).toLongLong()};
    query.finish();
    return true;
}

bool exec(QSqlQuery& query, const QString& sql, std::initializer_list<QVariant> values)
{
    query.prepare(sql);
    for (const QVariant& value : values)
        query.addBindValue(value);
    const bool done = query.exec();
    if (done)
        query.finish();
    return done;
}

constexpr qlonglong kHighestKey = std::numeric_limits<qlonglong>::max();

}  // namespace

bool lockIdentitySpace(QSqlQuery& query, const QString& space)
{
    const QString touch = QStringLiteral("UPDATE identity_spaces SET given = given WHERE space = ?");
    if (!exec(query, touch, {space}))
        return false;
    if (query.numRowsAffected() == 1)
        return true;
    return exec(query, QStringLiteral("INSERT INTO identity_spaces (space, given) VALUES (?, 0) ON CONFLICT DO NOTHING"),
                {space}) &&
           exec(query, touch, {space});
}

bool lowestFreeIdentity(QSqlQuery& query, const QString& space, qlonglong firstKey, qlonglong lastKey,
                        std::optional<qlonglong>& found)
{
    std::optional<Run> run;
    if (!runAtOrBelow(query, space, firstKey, run))
        return false;
    found.reset();
    if (!run || run->last < firstKey)
        found = firstKey;
    else if (run->last < lastKey)
        found = run->last + 1;  // runs are whole: the key after one is not given
    return true;
}

bool takeIdentityKey(QSqlQuery& query, const QString& space, qlonglong key)
{
    std::optional<Run> before;
    if (!runAtOrBelow(query, space, key, before))
        return false;
    if (before && before->last >= key)
        return true;
    const bool joinsBefore = before && before->last + 1 == key;
    std::optional<Run> after;
    if (key < kHighestKey) {
        query.prepare(QStringLiteral("SELECT last_key FROM identity_runs WHERE space = ? AND first_key = ?"));
        query.addBindValue(space);
        query.addBindValue(key + 1);
        if (!query.exec())
            return false;
        if (query.next())
            after = Run{key + 1, query.value(0).toLongLong()};
        query.finish();
    }
    if (joinsBefore && after)
        return exec(query, QStringLiteral("DELETE FROM identity_runs WHERE space = ? AND first_key = ?"),
                    {space, after->first}) &&
               exec(query, QStringLiteral("UPDATE identity_runs SET last_key = ? WHERE space = ? AND first_key = ?"),
                    {after->last, space, before->first});
    if (joinsBefore)
        return exec(query, QStringLiteral("UPDATE identity_runs SET last_key = ? WHERE space = ? AND first_key = ?"),
                    {key, space, before->first});
    if (after)
        return exec(query, QStringLiteral("UPDATE identity_runs SET first_key = ? WHERE space = ? AND first_key = ?"),
                    {key, space, after->first});
    return exec(query, QStringLiteral("INSERT INTO identity_runs (space, first_key, last_key) VALUES (?, ?, ?)"),
                {space, key, key});
}

bool giveBackIdentityKey(QSqlQuery& query, const QString& space, qlonglong key)
{
    std::optional<Run> run;
    if (!runAtOrBelow(query, space, key, run))
        return false;
    if (!run || run->last < key)
        return true;
    const QString remove = QStringLiteral("DELETE FROM identity_runs WHERE space = ? AND first_key = ?");
    const QString insert = QStringLiteral("INSERT INTO identity_runs (space, first_key, last_key) VALUES (?, ?, ?)");
    const QString shorten = QStringLiteral("UPDATE identity_runs SET last_key = ? WHERE space = ? AND first_key = ?");
    if (run->first == key) {
        if (!exec(query, remove, {space, key}))
            return false;
        return run->last == key || exec(query, insert, {space, key + 1, run->last});
    }
    if (!exec(query, shorten, {key - 1, space, run->first}))
        return false;
    return run->last == key || exec(query, insert, {space, key + 1, run->last});
}

bool countIdentity(QSqlQuery& query, SqlDialect, const QString& space, const QString& pool, int delta)
{
    return exec(query, QStringLiteral("UPDATE identity_spaces SET given = given + ? WHERE space = ?"),
                {delta, space}) &&
           exec(query,
                QStringLiteral("INSERT INTO identity_pools (space, pool, given) VALUES (?, ?, ?)"
                               " ON CONFLICT (space, pool) DO UPDATE SET given = identity_pools.given + excluded.given"),
                {space, pool, delta});
}

bool identitiesGivenIn(QSqlQuery& query, SqlDialect dialect, const QString& space, qlonglong firstKey,
                       qlonglong lastKey, std::uint64_t& given)
{
    // Each run that meets the range counts its part within it. The
    // difference of two keys may not fit a signed 64-bit number (a range of
    // more than 2^63 values): it is summed as the unsigned count it is, here.
    const QString least = dialect == SqlDialect::Postgres ? QStringLiteral("LEAST") : QStringLiteral("MIN");
    const QString greatest = dialect == SqlDialect::Postgres ? QStringLiteral("GREATEST") : QStringLiteral("MAX");
    query.prepare(QStringLiteral("SELECT %1(first_key, ?), %2(last_key, ?) FROM identity_runs"
                                 " WHERE space = ? AND first_key <= ? AND last_key >= ?")
                      .arg(greatest, least));
    for (const QVariant& value : {QVariant(firstKey), QVariant(lastKey), QVariant(space), QVariant(lastKey),
                                  QVariant(firstKey)})
        query.addBindValue(value);
    if (!query.exec())
        return false;
    given = 0;
    while (query.next())
        given += static_cast<std::uint64_t>(query.value(1).toLongLong()) -
                 static_cast<std::uint64_t>(query.value(0).toLongLong()) + 1;
    query.finish();
    return true;
}

QStringList identityLedgerTables()
{
    return {
        QStringLiteral("CREATE TABLE identity_spaces (space TEXT PRIMARY KEY, given BIGINT NOT NULL)"),
        QStringLiteral("CREATE TABLE identity_pools (space TEXT NOT NULL, pool TEXT NOT NULL, given BIGINT NOT NULL,"
                       " PRIMARY KEY (space, pool))"),
        QStringLiteral("CREATE TABLE identity_runs (space TEXT NOT NULL, first_key BIGINT NOT NULL,"
                       " last_key BIGINT NOT NULL, PRIMARY KEY (space, first_key))"),
    };
}

QStringList fillIdentityLedger()
{
    return {
        QStringLiteral("INSERT INTO identity_spaces (space, given) SELECT space, COUNT(*) FROM identities GROUP BY space"),
        QStringLiteral("INSERT INTO identity_pools (space, pool, given)"
                       " SELECT space, pool, COUNT(*) FROM identities GROUP BY space, pool"),
        // A run starts at a key whose previous one is not given; the runs
        // are numbered by counting the starts up to each key. (LAG + 1 never
        // overflows: the previous key is less than this one.)
        QStringLiteral("INSERT INTO identity_runs (space, first_key, last_key)"
                       " SELECT space, MIN(value_key), MAX(value_key) FROM ("
                       "  SELECT space, value_key,"
                       "   SUM(starts) OVER (PARTITION BY space ORDER BY value_key ROWS UNBOUNDED PRECEDING) AS run"
                       "  FROM (SELECT space, value_key,"
                       "   CASE WHEN LAG(value_key) OVER (PARTITION BY space ORDER BY value_key) + 1 = value_key"
                       "   THEN 0 ELSE 1 END AS starts FROM identities) AS marked"
                       " ) AS numbered GROUP BY space, run"),
    };
}

}  // namespace halyard
