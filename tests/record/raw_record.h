// A connection of the test's own to a record, beside the store's: to make a
// record as an earlier program left it, and to look at the rows and the
// schema as the database holds them.
#pragma once

#include "production/record_location.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <set>
#include <string>
#include <vector>

namespace halyard::test {

using RawRow = std::vector<QVariant>;

class RawRecord {
public:
    explicit RawRecord(const RecordLocation& location);
    ~RawRecord();

    RawRecord(const RawRecord&) = delete;
    RawRecord& operator=(const RawRecord&) = delete;

    bool postgres() const { return m_postgres; }
    // Runs a statement (with values bound to its ?s); a failure is a test
    // failure (false).
    bool exec(const QString& sql, const RawRow& values = {});
    // Every row of a query; a failure is a test failure (no rows).
    std::vector<RawRow> rows(const QString& sql);
    // The first column of the first row (invalid when there is none).
    QVariant value(const QString& sql);

    // The columns of a table as "name type" (the type as the database
    // reports it), and the names of the indexes of the record's tables.
    std::set<std::string> columns(const QString& table);
    std::set<std::string> indexes();

private:
    QString m_name;
    bool m_postgres = false;
};

// "postgresql://postgres@127.0.0.1:PORT/NAME" on the cluster of `url`.
std::string databaseUrl(const std::string& url, const std::string& name);

}  // namespace halyard::test
