// Opening the record's connections (record_connection.h).
#include "record/record_connection.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace halyard {

namespace {

using Kind = RecordError::Kind;

std::mutex& registryMutex()
{
    static std::mutex mutex;
    return mutex;
}

// SQLite's "database is locked" (SQLITE_BUSY) or a locked table (SQLITE_LOCKED).
bool isBusy(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("5") || code == QLatin1String("6");
}

RecordError failure(const RecordLocation& location, Kind kind, std::string detail)
{
    return RecordError{kind, location.displayText(), std::move(detail)};
}

// Readers never wait for a writer, and a writer waits for another up to the
// busy time-out. Switching a new file to WAL needs it to itself for a
// moment: a station doing that while another does gets "database is
// locked" at once, without the busy wait, so it tries again for as long.
bool switchToWal(QSqlDatabase& db, QSqlError& error)
{
    QSqlQuery wal(db);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSqliteBusyTimeoutMs);
    bool set = wal.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    while (!set && isBusy(wal.lastError()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        set = wal.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    }
    if (!set)
        error = wal.lastError();
    return set;
}

// A read-only file opens, but a WAL file's shared memory may be impossible
// to make (its folder is read-only to this user): the first read says so.
bool readable(QSqlDatabase& db, QSqlError& error)
{
    QSqlQuery probe(db);
    if (probe.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master")))
        return true;
    error = probe.lastError();
    return false;
}

RecordError openSqlite(const RecordLocation& location, QSqlDatabase& db, RecordAccess access)
{
    const QString path = QString::fromStdString(location.path);
    const QString busy = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kSqliteBusyTimeoutMs);
    QSqlError error;
    if (access == RecordAccess::ReadWrite) {
        db.setDatabaseName(path);
        db.setConnectOptions(busy);
        if (!db.open())
            return failure(location, Kind::Open, databaseWords(db.lastError()));
        if (!switchToWal(db, error))
            return failure(location, Kind::Open, databaseWords(error));
        return {};
    }
    db.setDatabaseName(path);
    db.setConnectOptions(busy + QStringLiteral(";QSQLITE_OPEN_READONLY"));
    if (!db.open())
        return failure(location, Kind::Open, databaseWords(db.lastError()));
    if (readable(db, error))
        return {};
    // Nobody can write where nobody can make the shared memory: the file is
    // read as it stands.
    db.close();
    db.setDatabaseName(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?immutable=1"));
    db.setConnectOptions(busy + QStringLiteral(";QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
    QSqlError immutableError;
    if (db.open() && readable(db, immutableError))
        return {};
    return failure(location, Kind::Open, databaseWords(error));
}

// A value as libpq's connection strings take it: in quotes, "\\" and "'"
// escaped. Qt joins the connect options with spaces as they stand.
QString quotedOption(const std::string& value)
{
    QString text = QString::fromStdString(value);
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}

RecordError openPostgres(const RecordLocation& location, QSqlDatabase& db, RecordAccess access)
{
    // Each part given goes to libpq; one not given is libpq's to find
    // (PGHOST, PGPORT, PGUSER, the service file, PGPASSWORD, the password
    // file). The password is only ever handed to the driver.
    db.setHostName(QString::fromStdString(location.host));
    if (location.port != 0)
        db.setPort(location.port);
    db.setUserName(QString::fromStdString(location.user));
    db.setPassword(QString::fromStdString(location.password));
    db.setDatabaseName(QString::fromStdString(location.database));
    QStringList options;
    bool timeoutGiven = false;
    for (const auto& [key, value] : location.parameters) {
        options << QString::fromStdString(key) + QLatin1Char('=') + quotedOption(value);
        timeoutGiven = timeoutGiven || key == "connect_timeout";
    }
    if (!timeoutGiven)
        options << QStringLiteral("connect_timeout=%1").arg(kPostgresConnectTimeoutS);
    db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!db.open())
        return failure(location, Kind::Open, databaseWords(db.lastError()));
    QSqlQuery query(db);
    // The server's notices (a table that exists already) are not for the operator.
    if (!query.exec(QStringLiteral("SET client_min_messages TO ERROR")))
        return failure(location, Kind::Open, databaseWords(query.lastError()));
    if (access == RecordAccess::ReadOnly &&
        !query.exec(QStringLiteral("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY")))
        return failure(location, Kind::Open, databaseWords(query.lastError()));
    return {};
}

}  // namespace

QString newConnectionName()
{
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("halyard-record-%1").arg(++counter);
}

RecordError openConnection(const RecordLocation& location, const QString& name, RecordAccess access)
{
    const bool postgres = location.kind == RecordLocation::Kind::PostgreSql;
    RecordError error;
    {
        QSqlDatabase db = [&] {
            std::lock_guard lock(registryMutex());
            return QSqlDatabase::addDatabase(postgres ? "QPSQL" : "QSQLITE", name);
        }();
        if (!db.isValid())
            error = failure(location, Kind::DriverMissing, postgres ? "PostgreSQL (QPSQL)" : "SQLite (QSQLITE)");
        else
            error = postgres ? openPostgres(location, db, access) : openSqlite(location, db, access);
    }
    if (error.failed())
        closeConnection(name);
    return error;
}

QSqlDatabase connectionNamed(const QString& name)
{
    std::lock_guard lock(registryMutex());
    return QSqlDatabase::database(name, false);
}

void closeConnection(const QString& name)
{
    if (name.isEmpty())
        return;
    {
        QSqlDatabase db = connectionNamed(name);
        if (db.isOpen())
            db.close();
    }
    std::lock_guard lock(registryMutex());
    QSqlDatabase::removeDatabase(name);
}

std::string databaseWords(const QSqlError& error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText();
    text = text.simplified();
    // The PostgreSQL driver appends "(SQLSTATE)", also when it has none.
    if (text.endsWith(QLatin1String(" ()")))
        text.chop(3);
    return text.toStdString();
}

}  // namespace halyard
