// The record's schema, new or upgraded step by step (record_schema.h).
#include "record/record_schema.h"

#include "production/board_columns.h"
#include "production/identity_pool.h"
#include "record/board_table.h"
#include "record/board_tallies.h"
#include "record/field_rows.h"
#include "record/identity_ledger.h"
#include "record/record_session.h"
#include "record/record_connection.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace halyard {

namespace {

// Serialises schema creation and upgrades among PostgreSQL clients (any
// fixed number).
constexpr qint64 kSchemaLockKey = 0x4861'6C79'6172'6431;

QString idColumn(SqlDialect dialect)
{
    return dialect == SqlDialect::Postgres ? QStringLiteral("id BIGSERIAL PRIMARY KEY")
                                           : QStringLiteral("id INTEGER PRIMARY KEY AUTOINCREMENT");
}

// The table identities as version 2 has it. A later version that changes
// it keeps this form for the step from version 1 and adds a step of its own.
QString identitiesTableV2(const QString& name)
{
    return QStringLiteral("CREATE TABLE %1 ("
                          " space TEXT NOT NULL, value_key BIGINT NOT NULL, value TEXT NOT NULL,"
                          " pool TEXT NOT NULL, state TEXT NOT NULL, board_id BIGINT,"
                          " CONSTRAINT identities_given PRIMARY KEY (space, value_key))")
        .arg(name);
}

const QString kBoardsIdentityIndex =
    QStringLiteral("CREATE INDEX boards_identity ON boards (identity_space, identity_key)");

// identityKey() in SQL of a column holding "0x" and 1 to 16 hex digits: the
// digits padded to 16, the first one less 8 (the top bit flipped, read
// signed) times 16^15, each other one times its power of 16. Each digit is
// made a 64-bit integer first; every term and sum then fits in 64 signed
// bits, so neither database leaves integers.
QString identityKeyOf(const QString& column, SqlDialect dialect)
{
    const QString find = dialect == SqlDialect::Postgres ? QStringLiteral("strpos") : QStringLiteral("instr");
    const QString padded = QStringLiteral("substr('0000000000000000' || substr(%1, 3), length(%1) - 1, 16)").arg(column);
    QString sum;
    for (int digit = 1; digit <= 16; ++digit) {
        const QString value = QStringLiteral("CAST(%1('0123456789abcdef', lower(substr(%2, %3, 1))) - 1 AS BIGINT)")
                                  .arg(find, padded)
                                  .arg(digit);
        const quint64 weight = 1ULL << (4 * (16 - digit));
        sum += digit == 1 ? QStringLiteral("(%1 - 8) * %2").arg(value).arg(weight)
                          : QStringLiteral(" + %1 * %2").arg(value).arg(weight);
    }
    return '(' + sum + ')';
}

QString quoted(const char* text)
{
    return '\'' + QString::fromLatin1(text).replace('\'', QStringLiteral("''")) + '\'';
}

// Version 1 to 2: identities belong to spaces. Version 1 named none: its
// values are of the default space, and a value that two definitions gave
// (overlapping ranges) keeps one row, in its strongest state (used, then
// spent, then reserved), so that it is never given again; the boards that
// hold it keep their rows, which `record check` lists. The boards gain the
// failure's cause and the identity's space and key.
QStringList identitiesPerSpace(SqlDialect dialect)
{
    QStringList steps;
    for (const QString& column : boardColumnDefinitions(2))
        steps << QStringLiteral("ALTER TABLE boards ADD COLUMN ") + column;
    steps << QStringLiteral("UPDATE boards SET identity_space = %1, identity_key = %2 WHERE identity IS NOT NULL")
                 .arg(quoted(kDefaultIdentitySpace), identityKeyOf(QStringLiteral("identity"), dialect));
    steps << identitiesTableV2(QStringLiteral("identities_v2"));
    steps << QStringLiteral(
                 "INSERT INTO identities_v2 (space, value_key, value, pool, state, board_id)"
                 " SELECT %1, value_key, value, pool, state, board_id FROM ("
                 "  SELECT value_key, value, pool, state, board_id, ROW_NUMBER() OVER (PARTITION BY value_key"
                 "   ORDER BY CASE state WHEN 'used' THEN 3 WHEN 'spent' THEN 2 ELSE 1 END DESC, board_id) AS n"
                 "  FROM (SELECT %2 AS value_key, value, pool, state, board_id FROM identities) AS keyed"
                 " ) AS ranked WHERE n = 1")
                 .arg(quoted(kDefaultIdentitySpace), identityKeyOf(QStringLiteral("value"), dialect));
    steps << QStringLiteral("DROP TABLE identities");
    steps << QStringLiteral("ALTER TABLE identities_v2 RENAME TO identities");
    steps << kBoardsIdentityIndex;
    return steps;
}

const QString kBoardsIdentityValueIndex = QStringLiteral("CREATE INDEX boards_identity_value ON boards (identity_key)");
// The rows under way (few, whatever the record holds) have an index of their own.
const QString kBoardsUnderWayIndex =
    QStringLiteral("CREATE INDEX boards_under_way ON boards (started_utc, id) WHERE result = 'started'");

// What version 3 adds to the tables of version 2 (a new record has them too).
QStringList liveAndCountedTables(SqlDialect dialect)
{
    QStringList statements{sessionsTable(dialect)};
    statements << identityLedgerTables();
    statements << boardTalliesTables();
    statements << kBoardsIdentityValueIndex << kBoardsUnderWayIndex;
    return statements;
}

// Version 2 to 3: the cost of a board no longer grows with the record. The
// stations' live sessions (boards name the one that started them), the
// identities' ledger (counts and runs of given values) and the tallies of
// finished boards, filled from what the record holds; indexes for finding a
// value in any space and the boards under way.
QStringList ledgersAndSessions(SqlDialect dialect)
{
    QStringList steps{QStringLiteral("ALTER TABLE boards ADD COLUMN session_id BIGINT")};
    steps << liveAndCountedTables(dialect);
    steps << fillIdentityLedger();
    steps << fillBoardTallies();
    return steps;
}

// Version 3 to 4: what proves what each board holds (board_columns.cpp):
// the images' SHA-256 values and proofs, the OTA loader's facts, the
// read-back time and the board's provenance. Rows of earlier versions keep
// them null; no index, no rewrite of the rows.
QStringList boardProofs(SqlDialect)
{
    QStringList steps;
    for (const QString& column : boardColumnDefinitions(4))
        steps << QStringLiteral("ALTER TABLE boards ADD COLUMN ") + column;
    return steps;
}

// Version 4 to 5: the boards' data fields (field_rows.h): each board's
// field values and the names of the record's fields, the list values given
// per space, the cursors of lists and stepped counters (given_cursors.h),
// the boards that kept their value per space. Earlier rows have no fields.
QStringList dataFields(SqlDialect dialect)
{
    return fieldTables(dialect);
}

// Version 5 to 6: leases and forwarding (station_record.h). A value of a
// space may be held by a station's journal (state leased, holder the
// journal's id; given, so nobody else gets it), and every journal entry a
// station forwarded is kept by its journal and sequence with the row it
// made, so that an entry is never applied twice.
QStringList leasesAndForwarding(SqlDialect)
{
    return {
        QStringLiteral("ALTER TABLE identities ADD COLUMN holder TEXT"),
        QStringLiteral("ALTER TABLE list_values ADD COLUMN holder TEXT"),
        QStringLiteral("CREATE INDEX identities_held ON identities (holder, space) WHERE holder IS NOT NULL"),
        QStringLiteral("CREATE INDEX list_values_held ON list_values (holder, space) WHERE holder IS NOT NULL"),
        QStringLiteral("CREATE TABLE forwarded (journal TEXT NOT NULL, seq BIGINT NOT NULL, station TEXT NOT NULL,"
                       " board_id BIGINT, PRIMARY KEY (journal, seq))"),
    };
}

struct SchemaStep {
    int from;  // the version it upgrades, to from + 1
    QStringList (*statements)(SqlDialect);
};

// In order; a new version adds its step at the end.
constexpr SchemaStep kSchemaSteps[] = {
    {1, identitiesPerSpace},
    {2, ledgersAndSessions},
    {3, boardProofs},
    {4, dataFields},
    {5, leasesAndForwarding},
};

// A record made new, at this program's version.
QStringList newSchema(SqlDialect dialect)
{
    QStringList statements{
        QStringLiteral("CREATE TABLE boards (%1, %2, session_id BIGINT)")
            .arg(idColumn(dialect), boardColumnDefinitions().join(QStringLiteral(", "))),
        QStringLiteral("CREATE INDEX boards_started ON boards (started_utc, id)"),
        kBoardsIdentityIndex,
        identitiesTableV2(QStringLiteral("identities")),
    };
    statements << liveAndCountedTables(dialect);
    statements << fieldTables(dialect);
    statements << leasesAndForwarding(dialect);
    statements << QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(kRecordSchemaVersion);
    return statements;
}

SchemaOutcome failed(RecordError::Kind kind, const QSqlQuery& query)
{
    return {kind, databaseWords(query.lastError())};
}

SchemaOutcome run(QSqlQuery& query, const QStringList& statements, RecordError::Kind kind)
{
    for (const QString& statement : statements)
        if (!query.exec(statement))
            return failed(kind, query);
    return {};
}

}  // namespace

QStringList schemaStep(int from, SqlDialect dialect)
{
    for (const SchemaStep& step : kSchemaSteps)
        if (step.from == from)
            return step.statements(dialect);
    return {};
}

SchemaOutcome prepareSchema(QSqlDatabase& db, SqlDialect dialect)
{
    using Kind = RecordError::Kind;
    QSqlQuery query(db);
    if (dialect == SqlDialect::Postgres) {
        // CREATE TABLE IF NOT EXISTS is not safe against a concurrent twin,
        // nor is an upgrade: the second station waits here for the first.
        query.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(?)"));
        query.addBindValue(kSchemaLockKey);
        if (!query.exec())
            return failed(Kind::Open, query);
    }
    if (!query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)")))
        return failed(Kind::Create, query);
    if (!query.exec(QStringLiteral("SELECT version FROM schema_version")))
        return failed(Kind::Open, query);
    if (!query.next()) {
        query.finish();
        return run(query, newSchema(dialect), Kind::Create);
    }
    const int version = query.value(0).toInt();
    query.finish();
    if (version == kRecordSchemaVersion)
        return {};
    if (version > kRecordSchemaVersion)
        return {Kind::SchemaTooNew, std::to_string(version)};
    for (int from = version; from < kRecordSchemaVersion; ++from) {
        const QStringList statements = schemaStep(from, dialect);
        if (statements.isEmpty())
            return {Kind::Upgrade, "no step from schema version " + std::to_string(from)};
        if (SchemaOutcome outcome = run(query, statements, Kind::Upgrade); outcome.kind != Kind::None)
            return outcome;
    }
    return run(query, {QStringLiteral("UPDATE schema_version SET version = %1").arg(kRecordSchemaVersion)},
               Kind::Upgrade);
}

}  // namespace halyard
