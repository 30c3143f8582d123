// A raw connection to a record for the tests (raw_record.h).
#include "tests/record/raw_record.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <gtest/gtest.h>

#include <atomic>

namespace halyard::test {

// Opens a plain Qt SQL connection to a record, SQLite or PostgreSQL by the location's kind, so
// that tests can run their own SQL beside the stores. The connection lives in Qt's registry under
// m_name, and the other methods look it up there instead of keeping a handle. rows() collects
// whole results, and value(), columns() and indexes() build on it. Failing SQL is recorded as a
// test failure, while the call still returns false or an empty result.
RawRecord::RawRecord(const RecordLocation& location)
    : m_postgres(location.kind == RecordLocation::Kind::PostgreSql)
{
    static std::atomic<int> counter{0};
    // Adding a connection under a name in use would replace the earlier one, so each object gets
    // its own number; the counter is atomic for objects made on different threads.
    m_name = QStringLiteral("raw-record-%1").arg(++counter);
    QSqlDatabase db = QSqlDatabase::addDatabase(m_postgres ? "QPSQL" : "QSQLITE", m_name);
    if (m_postgres) {
        // Only the first host is tried, and port 0 leaves the driver's default in place.
        if (!location.hosts.empty()) {
            db.setHostName(QString::fromStdString(location.hosts[0].host));
            if (location.hosts[0].port != 0)
                db.setPort(location.hosts[0].port);
        }
        db.setUserName(QString::fromStdString(location.user));
        db.setDatabaseName(QString::fromStdString(location.database));
    } else {
        db.setDatabaseName(QString::fromStdString(location.path));
    }
    EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    if (m_postgres)
        QSqlQuery(db).exec(QStringLiteral("SET client_min_messages TO ERROR"));
}

RawRecord::~RawRecord()
{
    {
        // False fetches the connection without opening it. The block ends the handle's life before
        // removeDatabase, since Qt warns of a connection still in use when a copy remains.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

bool RawRecord::exec(const QString& sql, const RawRow& values)
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    bool done;
    // SQL without values is sent directly: PostgreSQL cannot prepare statements such as CREATE
    // ROLE.
    if (values.empty()) {
        done = query.exec(sql);
    } else {
        query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        done = query.exec();
    }
    EXPECT_TRUE(done) << sql.toStdString() << ": " << query.lastError().text().toStdString();
    return done;
}

std::vector<RawRow> RawRecord::rows(const QString& sql)
{
    QSqlQuery query(QSqlDatabase::database(m_name, false));
    std::vector<RawRow> rows;
    if (!query.exec(sql)) {
        ADD_FAILURE() << sql.toStdString() << ": " << query.lastError().text().toStdString();
        return rows;
    }
    while (query.next()) {
        RawRow row;
        for (int i = 0; i < query.record().count(); ++i)
            row.push_back(query.value(i));
        rows.push_back(std::move(row));
    }
    return rows;
}

QVariant RawRecord::value(const QString& sql)
{
    const std::vector<RawRow> all = rows(sql);
    // No row gives a null QVariant, the same as an SQL NULL might look to a caller that only tests
    // isNull().
    return all.empty() || all.front().empty() ? QVariant() : all.front().front();
}

std::set<std::string> RawRecord::columns(const QString& table)
{
    std::set<std::string> names;
    // Both queries return name, type, nullability and default in this order. Nullability reads YES
    // or NO in PostgreSQL but 0 or 1 in SQLite, so compare sets only between records of the same
    // kind.
    const QString sql = m_postgres ? QStringLiteral("SELECT column_name, data_type, is_nullable, column_default"
                                                    " FROM information_schema.columns WHERE table_name = '%1'")
                                         .arg(table)
                                   : QStringLiteral("SELECT name, type, \"notnull\", dflt_value FROM pragma_table_info('%1')")
                                         .arg(table);
    // For example, an SQLite column port TEXT NOT NULL without a default becomes "port text 1 ",
    // with the blank before the empty default kept.
    for (const RawRow& row : rows(sql))
        names.insert(row[0].toString().toStdString() + " " + row[1].toString().toLower().toStdString() + " " +
                     row[2].toString().toStdString() + " " + row[3].toString().toStdString());
    return names;
}

std::set<std::string> RawRecord::indexes()
{
    std::set<std::string> names;
    const QString sql = m_postgres ? QStringLiteral("SELECT indexname FROM pg_indexes WHERE schemaname = 'public'")
                                   : QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index'");
    for (const RawRow& row : rows(sql))
        names.insert(row[0].toString().toStdString());
    return names;
}

std::string databaseUrl(const std::string& url, const std::string& name)
{
    // Replaces what follows the last slash: a URL ending in /postgres with the name b ends in /b.
    // The URL must end in the database name, as a query after it would be cut off too.
    return url.substr(0, url.rfind('/') + 1) + name;
}

}  // namespace halyard::test
