// The identities' ledger: counts and runs of given keys (identity_ledger.h).
#include "record/identity_ledger.h"

#include <QSqlQuery>
#include <QVariant>

#include <limits>

namespace halyard {

namespace {

// Keeps the given keys of a space as runs whose two ends are both given, and derives lookups and
// counts from these ends. The lookup, the taking and the giving back start from runAtOrBelow; they
// rely on runs that neither overlap nor touch, and leave them so. The functions that change runs
// neither lock the space nor move the counts: a caller locks first, then pairs each change of a
// key with countIdentity, in one transaction.
struct Run {
    qlonglong first = 0;
    qlonglong last = 0;
};

// The run that starts at or below `key` nearest to it, if any.
bool runAtOrBelow(Statements& sql, const QString& space, qlonglong key, std::optional<Run>& run)
{
    // With the runs 3-5 and 9-12, key 7 finds 3-5 although it lies outside it, so callers still
    // compare last with their key; key 2 finds nothing.
    if (!sql.run(QStringLiteral("SELECT first_key, last_key FROM identity_runs WHERE space = ? AND first_key <= ?"
                                " ORDER BY first_key DESC LIMIT 1"),
                 {space, key}))
        return false;
    QSqlQuery& query = sql.last();
    run.reset();
    if (query.next())
        run = Run{query.value(0).toLongLong(), query.value(1).toLongLong()};
    query.finish();
    return true;
}

// The run after a key is looked for at key + 1, which would overflow at this one.
constexpr qlonglong kHighestKey = std::numeric_limits<qlonglong>::max();

}  // namespace

bool lockIdentitySpace(Statements& sql, const QString& space)
{
    const QString touch = QStringLiteral("UPDATE identity_spaces SET given = given WHERE space = ?");
    if (!sql.run(touch, {space}))
        return false;
    if (sql.last().numRowsAffected() == 1)
        return true;
    // Two stations may both find the space missing; the insert that comes second does nothing, and
    // its touch then locks the other's row.
    return sql.run(QStringLiteral("INSERT INTO identity_spaces (space, given) VALUES (?, 0) ON CONFLICT DO NOTHING"),
                   {space}) &&
           sql.run(touch, {space});
}

bool lowestFreeIdentity(Statements& sql, const QString& space, qlonglong firstKey, qlonglong lastKey,
                        std::optional<qlonglong>& found)
{
    std::optional<Run> run;
    if (!runAtOrBelow(sql, space, firstKey, run))
        return false;
    found.reset();
    // With the runs 3-5 and 9-12, the range 4 to 20 starts inside 3-5, so 6 is found; for the
    // range 4 to 5 that run reaches the end and found stays empty. The + 1 cannot overflow, as
    // last is below lastKey there.
    if (!run || run->last < firstKey)
        found = firstKey;
    else if (run->last < lastKey)
        found = run->last + 1;  // runs are whole: the key after one is not given
    return true;
}

bool takeIdentityKey(Statements& sql, const QString& space, qlonglong key)
{
    std::optional<Run> before;
    if (!runAtOrBelow(sql, space, key, before))
        return false;
    // Past this return no run starts at key and the run before ends under it, so last + 1 below
    // cannot overflow.
    if (before && before->last >= key)
        return true;
    const bool joinsBefore = before && before->last + 1 == key;
    std::optional<Run> after;
    if (key < kHighestKey) {
        if (!sql.run(QStringLiteral("SELECT last_key FROM identity_runs WHERE space = ? AND first_key = ?"),
                     {space, key + 1}))
            return false;
        if (sql.last().next())
            after = Run{key + 1, sql.last().value(0).toLongLong()};
        sql.last().finish();
    }
    const QString remove = QStringLiteral("DELETE FROM identity_runs WHERE space = ? AND first_key = ?");
    const QString extend = QStringLiteral("UPDATE identity_runs SET last_key = ? WHERE space = ? AND first_key = ?");
    // Key 6 between 3-5 and 7-9 removes the row of 7-9 and makes 3-5 into 3-9.
    if (joinsBefore && after)
        return sql.run(remove, {space, after->first}) && sql.run(extend, {after->last, space, before->first});
    if (joinsBefore)
        return sql.run(extend, {key, space, before->first});
    // The run after is moved down to start at key: 7-9 with key 6 becomes 6-9. No row has this
    // first_key yet, so the primary key holds.
    if (after)
        return sql.run(QStringLiteral("UPDATE identity_runs SET first_key = ? WHERE space = ? AND first_key = ?"),
                       {key, space, after->first});
    return sql.run(QStringLiteral("INSERT INTO identity_runs (space, first_key, last_key) VALUES (?, ?, ?)"),
                   {space, key, key});
}

bool giveBackIdentityKey(Statements& sql, const QString& space, qlonglong key)
{
    std::optional<Run> run;
    if (!runAtOrBelow(sql, space, key, run))
        return false;
    // A key that is not given changes nothing and is a success.
    if (!run || run->last < key)
        return true;
    const QString remove = QStringLiteral("DELETE FROM identity_runs WHERE space = ? AND first_key = ?");
    const QString insert = QStringLiteral("INSERT INTO identity_runs (space, first_key, last_key) VALUES (?, ?, ?)");
    const QString shorten = QStringLiteral("UPDATE identity_runs SET last_key = ? WHERE space = ? AND first_key = ?");
    // 6-9 without 6 is deleted and inserted again as 7-9; a run of one key is just deleted.
    if (run->first == key) {
        if (!sql.run(remove, {space, key}))
            return false;
        return run->last == key || sql.run(insert, {space, key + 1, run->last});
    }
    // The part below the key keeps its first_key: 3-9 without 6 becomes 3-5, then 7-9 is inserted.
    // Here key is above first, so the shortened run is not empty.
    if (!sql.run(shorten, {key - 1, space, run->first}))
        return false;
    return run->last == key || sql.run(insert, {space, key + 1, run->last});
}

bool countIdentity(Statements& sql, const QString& space, const QString& pool, int delta)
{
    // The space's count is only updated, so its row must be there already (lockIdentitySpace makes
    // it); the pool's row is made on its first count.
    return sql.run(QStringLiteral("UPDATE identity_spaces SET given = given + ? WHERE space = ?"), {delta, space}) &&
           sql.run(QStringLiteral("INSERT INTO identity_pools (space, pool, given) VALUES (?, ?, ?)"
                                  " ON CONFLICT (space, pool) DO UPDATE SET given = identity_pools.given + excluded.given"),
                   {space, pool, delta});
}

bool identitiesGivenIn(Statements& sql, SqlDialect dialect, const QString& space, qlonglong firstKey,
                       qlonglong lastKey, std::uint64_t& given)
{
    // Each run that meets the range counts its part within it. The
    // difference of two keys may not fit a signed 64-bit number (a range of
    // more than 2^63 values): it is summed as the unsigned count it is, here.
    const QString least = dialect == SqlDialect::Postgres ? QStringLiteral("LEAST") : QStringLiteral("MIN");
    const QString greatest = dialect == SqlDialect::Postgres ? QStringLiteral("GREATEST") : QStringLiteral("MAX");
    // The larger first and the smaller last cut a run to the range: 3-9 in the range 5 to 20 gives
    // 5 and 9. The values are bound in the order of the placeholders in the text.
    if (!sql.run(QStringLiteral("SELECT %1(first_key, ?), %2(last_key, ?) FROM identity_runs"
                                " WHERE space = ? AND first_key <= ? AND last_key >= ?")
                     .arg(greatest, least),
                 {firstKey, lastKey, space, lastKey, firstKey}))
        return false;
    QSqlQuery& query = sql.last();
    given = 0;
    // 5 to 9 adds 9 - 5 + 1 = 5. Ends of unlike sign work too: for -2 to 3 the unsigned difference
    // wraps around to 5, and 6 are added.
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

// Meant for empty tables: rows already there would collide with the inserted primary keys. For the
// keys 3, 4, 5 and 9 the starts are 1, 0, 0, 1 and their running sums 1, 1, 1, 2, so grouping by
// the sum gives the runs 3-5 and 9-9. A space's first key has no LAG, so the comparison is null
// and ELSE makes it a start.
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
