// The record's data fields in an SQLite file and on a throwaway PostgreSQL
// server (field_record_checks.h).
#include "tests/record/field_record_checks.h"
#include "tests/record/postgres_cluster.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halyard::test {
namespace {

class SqliteFields : public testing::Test {
protected:
    RecordLocation location() const
    {
        RecordLocation location;
        location.path = m_folder.filePath("fields.sqlite").toStdString();
        return location;
    }
    StoreMaker maker() const
    {
        return [location = location()] { return std::make_unique<SqlRecordStore>(location); };
    }

    QTemporaryDir m_folder;
};

TEST_F(SqliteFields, ValuesExportsAndFind) { checkFieldValuesKept(maker(), location()); }
TEST_F(SqliteFields, ListsGiveEachValueOncePerSpace) { checkListValues(maker()); }
TEST_F(SqliteFields, TwoStationsNeverShareAListValue) { checkListRace(maker(), 40); }
TEST_F(SqliteFields, SteppedCountersAndKeptValues) { checkSteppedCountersAndKeep(maker()); }
TEST_F(SqliteFields, ImportedFieldsAreTaken) { checkImportedFieldsTaken(maker()); }

class PostgresFields : public testing::Test {
protected:
    void SetUp() override
    {
        if (PostgresCluster::binFolder().empty())
            GTEST_SKIP() << "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): "
                            "scripts/setup.sh installs it";
        ASSERT_TRUE(m_cluster.start()) << m_cluster.error();
        std::string error;
        ASSERT_TRUE(parseRecordLocation(m_cluster.url(), m_location, error)) << error;
    }
    StoreMaker maker() const
    {
        return [location = m_location] { return std::make_unique<SqlRecordStore>(location); };
    }

    PostgresCluster m_cluster;
    RecordLocation m_location;
};

// One server for every case: each uses spaces and values of its own.
TEST_F(PostgresFields, ValuesListsCountersImportAndRaces)
{
    checkFieldValuesKept(maker(), m_location);
    checkListValues(maker());
    checkSteppedCountersAndKeep(maker());
    checkImportedFieldsTaken(maker());
    checkListRace(maker(), 60);
}

}  // namespace
}  // namespace halyard::test
