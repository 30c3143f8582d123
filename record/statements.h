// The prepared statements of one connection, kept by their text, so that a
// statement a station runs for every board (or an import for every row) is
// parsed once per connection rather than every time. Values are bound by
// position, in order. Each statement waits under the connection's guard
// (wait_guard.h), when it has one.
#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

#include <map>
#include <memory>

namespace halyard {

class WaitGuard;

class Statements {
public:
    explicit Statements(QSqlDatabase db, WaitGuard* guard = nullptr) : m_db(std::move(db)), m_guard(guard) {}

    // Runs `sql` with `values`; false with lastError() set. The query that
    // ran (last()) holds its rows until the next run or its finish().
    bool run(const QString& sql, const QVariantList& values = {});
    QSqlQuery& last() { return *m_last; }
    // Lets go of the connection before it is removed: statements of a
    // connection that is lost are then destroyed without asking its
    // server to free them (which would fail, and say so on stderr).
    void releaseConnection() { m_db = QSqlDatabase(); }
    const QSqlError& lastError() const { return m_error; }

private:
    QSqlDatabase m_db;
    WaitGuard* m_guard;
    std::map<QString, std::unique_ptr<QSqlQuery>> m_prepared;
    QSqlQuery* m_last = nullptr;
    QSqlError m_error;
};

}  // namespace halyard
