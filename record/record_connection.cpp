// Opening the record's connections (record_connection.h).
#include "record/record_connection.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUrl>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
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
            return failure(location, isBusy(error) ? Kind::Unavailable : Kind::Open, databaseWords(error));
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

int fromEnvironment(const char* name, int otherwise)
{
    const QByteArray text = qgetenv(name);
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value > 0 ? value : otherwise;
}

std::mutex& limitsMutex()
{
    static std::mutex mutex;
    return mutex;
}

RecordLimits& processLimits()
{
    static RecordLimits limits = [] {
        RecordLimits l;
        l.statementMs = fromEnvironment("HALYARD_RECORD_STATEMENT_MS", l.statementMs);
        l.lockMs = fromEnvironment("HALYARD_RECORD_LOCK_MS", std::min(l.lockMs, l.statementMs));
        return l;
    }();
    return limits;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i)
        text += (i ? "," : "") + items[i];
    return text;
}

// The libpq keys and values the location's connection takes beyond its
// user, password and database: its hosts and ports (libpq's lists), the
// URI's own parameters and the defaults it does not give.
std::vector<std::pair<std::string, std::string>> libpqOptions(const RecordLocation& location, RecordAccess access)
{
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> hosts;
    std::vector<std::string> ports;
    for (const RecordHost& h : location.hosts) {
        hosts.push_back(h.host);
        ports.push_back(h.port != 0 ? std::to_string(h.port) : std::string());
    }
    if (!hosts.empty())
        options.emplace_back("host", joined(hosts));
    if (std::any_of(location.hosts.begin(), location.hosts.end(), [](const RecordHost& h) { return h.port != 0; }))
        options.emplace_back("port", joined(ports));
    options.insert(options.end(), location.parameters.begin(), location.parameters.end());
    const auto given = [&](const char* key) {
        return std::any_of(location.parameters.begin(), location.parameters.end(),
                           [&](const auto& p) { return p.first == key; });
    };
    const auto otherwise = [&](const char* key, std::string value) {
        if (!given(key))
            options.emplace_back(key, std::move(value));
    };
    otherwise("connect_timeout", std::to_string(kPostgresConnectTimeoutS));
    otherwise("keepalives", "1");
    otherwise("keepalives_idle", std::to_string(kPostgresKeepalivesIdleS));
    otherwise("keepalives_interval", std::to_string(kPostgresKeepalivesIntervalS));
    otherwise("keepalives_count", std::to_string(kPostgresKeepalivesCount));
    otherwise("tcp_user_timeout", std::to_string(kPostgresTcpUserTimeoutMs));
    // A station writes: of a primary and its standbys, the primary.
    if (access == RecordAccess::ReadWrite && location.hosts.size() > 1)
        otherwise("target_session_attrs", "read-write");
    return options;
}

// The same as one libpq connection string, for the probes below.
std::string conninfo(const RecordLocation& location, RecordAccess access, bool withPassword,
                     const std::vector<std::pair<std::string, std::string>>& overrides)
{
    auto options = libpqOptions(location, access);
    if (!location.user.empty())
        options.emplace_back("user", location.user);
    if (!location.database.empty())
        options.emplace_back("dbname", location.database);
    if (withPassword && !location.password.empty())
        options.emplace_back("password", location.password);
    options.insert(options.end(), overrides.begin(), overrides.end());  // the last of a key wins
    std::string text;
    for (const auto& [key, value] : options) {
        std::string quoted;
        for (const char c : value) {
            if (c == '\\' || c == '\'')
                quoted += '\\';
            quoted += c;
        }
        text += key + "='" + quoted + "' ";
    }
    return text;
}

// Whether an open that failed may succeed later without anything changed
// here: told by asking the server whether it answers at all (PQping), and,
// when it answers but a primary was asked for, whether any server would
// have taken the connection (a failover under way has no primary for a
// moment).
bool openFailureMayPass(const RecordLocation& location, RecordAccess access)
{
    const std::string ping = conninfo(location, access, false, {{"connect_timeout", "2"}});
    switch (PQping(ping.c_str())) {
    case PQPING_REJECT:
    case PQPING_NO_RESPONSE:
        return true;
    case PQPING_NO_ATTEMPT:
        return false;
    case PQPING_OK:
        break;
    }
    const auto options = libpqOptions(location, access);
    const auto attrs = std::find_if(options.begin(), options.end(),
                                    [](const auto& p) { return p.first == "target_session_attrs"; });
    if (attrs == options.end() || attrs->second == "any")
        return false;
    PGconn* any = PQconnectdb(conninfo(location, access, true, {{"target_session_attrs", "any"}}).c_str());
    const bool connected = PQstatus(any) == CONNECTION_OK;
    PQfinish(any);
    return connected;
}

RecordError openPostgresOnce(const RecordLocation& location, QSqlDatabase& db, RecordAccess access)
{
    // Each part given goes to libpq; one not given is libpq's to find
    // (PGHOST, PGPORT, PGUSER, the service file, PGPASSWORD, the password
    // file). The password is only ever handed to the driver. Several hosts
    // and ports go as connect options, libpq's lists: Qt's own fields take
    // one host and one port.
    const bool oneHost = location.hosts.size() == 1;
    if (oneHost) {
        db.setHostName(QString::fromStdString(location.hosts[0].host));
        if (location.hosts[0].port != 0)
            db.setPort(location.hosts[0].port);
    }
    db.setUserName(QString::fromStdString(location.user));
    db.setPassword(QString::fromStdString(location.password));
    db.setDatabaseName(QString::fromStdString(location.database));
    QStringList options;
    for (const auto& [key, value] : libpqOptions(location, access))
        if (!oneHost || (key != "host" && key != "port"))
            options << QString::fromStdString(key) + QLatin1Char('=') + quotedOption(value);
    db.setConnectOptions(options.join(QLatin1Char(';')));
    if (!db.open()) {
        const Kind kind = openFailureMayPass(location, access) ? Kind::Unavailable : Kind::Open;
        return failure(location, kind, databaseWords(db.lastError()));
    }
    // The server's notices (a table that exists already) are not for the
    // operator; a station's session has its limits, a reader's reads
    // nothing but its own transactions' snapshots.
    QString settings = QStringLiteral("SET client_min_messages TO ERROR");
    if (access == RecordAccess::ReadWrite) {
        const RecordLimits limits = recordLimits();
        settings += QStringLiteral("; SET statement_timeout = %1; SET lock_timeout = %2;"
                                   " SET idle_in_transaction_session_timeout = %3")
                        .arg(limits.statementMs)
                        .arg(limits.lockMs)
                        .arg(limits.idleInTransactionMs);
    } else {
        settings += QStringLiteral("; SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
    }
    QSqlQuery query(db);
    if (!query.exec(settings))
        return failure(location, failureMayPass(db, query.lastError()) ? Kind::Unavailable : Kind::Open,
                       databaseWords(query.lastError()));
    return {};
}

// libpq goes on to the next host when one refuses the connection or does
// not answer in time, but not when one takes it and closes it before its
// server answers (a proxy or a port forwarder in front of a server that is
// gone): it stops there, and a standby promoted behind the next host would
// never be found. So after an open that failed as one that may pass, the
// hosts after the first (which libpq has tried) are tried one at a time, in
// order, each asked for what all were (the primary, for a station).
RecordError openPostgres(const RecordLocation& location, QSqlDatabase& db, RecordAccess access)
{
    const RecordError error = openPostgresOnce(location, db, access);
    if (!error.failed() || error.kind != Kind::Unavailable || location.hosts.size() < 2)
        return error;
    const auto options = libpqOptions(location, access);
    const auto attrs = std::find_if(options.begin(), options.end(),
                                    [](const auto& p) { return p.first == "target_session_attrs"; });
    for (std::size_t i = 1; i < location.hosts.size(); ++i) {
        RecordLocation one = location;
        one.hosts = {location.hosts[i]};
        std::erase_if(one.parameters, [](const auto& p) { return p.first == "target_session_attrs"; });
        if (attrs != options.end())
            one.parameters.push_back(*attrs);
        db.setConnectOptions();
        if (!openPostgresOnce(one, db, access).failed())
            return {};
    }
    return error;
}

PGconn* postgresHandle(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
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

RecordLimits recordLimits()
{
    std::lock_guard lock(limitsMutex());
    return processLimits();
}

void setRecordLimits(const RecordLimits& limits)
{
    std::lock_guard lock(limitsMutex());
    processLimits() = limits;
}

bool failureMayPass(const QSqlDatabase& db, const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    if (db.driverName() == QLatin1String("QSQLITE")) {
        bool ok = false;
        const int primary = code.toInt(&ok) & 0xff;
        return ok && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
    }
    static const QStringList transient{QStringLiteral("57014"), QStringLiteral("55P03"), QStringLiteral("57P01"),
                                       QStringLiteral("57P02"), QStringLiteral("57P03"), QStringLiteral("25006"),
                                       QStringLiteral("25P03")};
    if (code.startsWith(QLatin1String("08")) || transient.contains(code))
        return true;
    // No SQLSTATE: the server sent no error; the connection broke.
    return connectionLost(db);
}

int connectionSocket(const QSqlDatabase& db)
{
    PGconn* connection = postgresHandle(db);
    return connection ? PQsocket(connection) : -1;
}

bool connectionLost(const QSqlDatabase& db)
{
    PGconn* connection = postgresHandle(db);
    return connection && PQstatus(connection) != CONNECTION_OK;
}

int serverProcessId(const QSqlDatabase& db)
{
    PGconn* connection = postgresHandle(db);
    return connection ? PQbackendPID(connection) : 0;
}

void* sqliteHandle(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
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
