// Records of schema version 1 upgraded in place: the kept SQLite file
// written by the program of that version, and its rows in a version 1
// schema on a throwaway PostgreSQL server.
#include "tests/record/postgres_cluster.h"
#include "tests/record/v1_record.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halyard::test {
namespace {

// Each call of the maker parses the location again and builds a new store, unopened. The lambda
// holds its own copy of the string, so a maker built from a temporary such as path("fresh.sqlite")
// stays valid.
StoreMaker makerFor(const std::string& location)
{
    return [location] {
        RecordLocation where;
        std::string error;
        // EXPECT, because the ASSERT macros return void and this lambda returns a store; a
        // location that does not parse fails the test but does not stop it here.
        EXPECT_TRUE(parseRecordLocation(location, where, error)) << error;
        return std::make_unique<SqlRecordStore>(where);
    };
}

// For the raw connections, which take a parsed location where the stores take a maker.
RecordLocation locationOf(const std::string& text)
{
    RecordLocation location;
    std::string error;
    EXPECT_TRUE(parseRecordLocation(text, location, error)) << error;
    return location;
}

// GoogleTest builds a new fixture for each test, so each has its own folder, removed with it, and
// two tests can both use "v1.sqlite".
class SqliteUpgrade : public testing::Test {
protected:
    // A copy of the kept file, as a station would find it.
    std::string keptCopy(const char* name)
    {
        const QString path = m_folder.filePath(name);
        // QFile::copy does not overwrite, so a name can be used only once within a test.
        EXPECT_TRUE(QFile::copy(QString::fromStdString(v1FixturePath()), path));
        // The copy takes over the permissions of its source; without write permission a read-only
        // kept file could not be upgraded.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path.toStdString();
    }
    std::string path(const char* name) const { return m_folder.filePath(name).toStdString(); }

    QTemporaryDir m_folder;
};

TEST_F(SqliteUpgrade, KeptVersion1RecordOpensUpgradedAndGivesNoValueAgain)
{
    const std::string kept = keptCopy("v1.sqlite");
    RawRecord raw(locationOf(kept));
    // Taken before any store opens the record, because opening is what upgrades it.
    const V1Snapshot before = v1Snapshot(raw);
    // The temporary store is closed at the end of this statement and leaves behind a record that
    // never was version 1, to compare with.
    ASSERT_TRUE(openedStore(makerFor(path("fresh.sqlite"))));
    RawRecord fresh(locationOf(path("fresh.sqlite")));
    checkV1RecordUpgraded(makerFor(kept), raw, before, fresh);
}

TEST_F(SqliteUpgrade, Version1RowsWrittenBySqlUpgradeAsTheKeptFileDoes)
{
    const std::string written = path("written.sqlite");
    RawRecord raw(locationOf(written));
    // The rows come from a second copy, so the kept file itself is not touched.
    writeV1Record(raw, keptCopy("source.sqlite"));
    const V1Snapshot before = v1Snapshot(raw);
    ASSERT_TRUE(openedStore(makerFor(path("fresh.sqlite"))));
    RawRecord fresh(locationOf(path("fresh.sqlite")));
    checkV1RecordUpgraded(makerFor(written), raw, before, fresh);
}

TEST_F(SqliteUpgrade, StationsOpeningAVersion1RecordAtOnceUpgradeItOnce)
{
    const std::string threads = keptCopy("threads.sqlite");
    RawRecord threadsRaw(locationOf(threads));
    checkUpgradingAtOnce(makerFor(threads), threadsRaw, 4);

    // A new copy, because the threads have already upgraded theirs.
    const std::string processes = keptCopy("processes.sqlite");
    RawRecord processesRaw(locationOf(processes));
    checkProcessesUpgradingAtOnce(processes, processesRaw);
}

TEST_F(SqliteUpgrade, FailedUpgradeLeavesTheRecordAsItWas)
{
    const std::string kept = keptCopy("v1.sqlite");
    RawRecord raw(locationOf(kept));
    checkFailedUpgradeChangesNothing(makerFor(kept), raw);
}

class PostgresUpgrade : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a failed ASSERT in SetUp keeps the test body from running, so no test goes on
        // without a server.
        if (PostgresCluster::binFolder().empty())
            GTEST_SKIP() << "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): "
                            "scripts/setup.sh installs it";
        ASSERT_TRUE(m_cluster.start()) << m_cluster.error();
    }
    // A database of its own on the server, holding the kept file's rows in
    // a version 1 schema (empty when `withRows` is false).
    std::string database(const std::string& name, bool withRows = true)
    {
        {
            // The inner block closes this connection to the server's own database before the new
            // one is opened.
            RawRecord server(locationOf(m_cluster.url()));
            // The name goes in unquoted, and PostgreSQL folds it to lower case while the URL keeps
            // it as given, so use plain lower-case names.
            server.exec(QString::fromStdString("CREATE DATABASE " + name));
        }
        const std::string url = databaseUrl(m_cluster.url(), name);
        if (withRows) {
            RawRecord raw(locationOf(url));
            const QString source = m_folder.filePath(QString::fromStdString(name + ".sqlite"));
            EXPECT_TRUE(QFile::copy(QString::fromStdString(v1FixturePath()), source));
            QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner);
            writeV1Record(raw, source.toStdString());
        }
        return url;
    }

    PostgresCluster m_cluster;
    QTemporaryDir m_folder;
};

TEST_F(PostgresUpgrade, Version1RecordOpensUpgradedAndGivesNoValueAgain)
{
    const std::string url = database("v1");
    RawRecord raw(locationOf(url));
    const V1Snapshot before = v1Snapshot(raw);
    // Left without tables, so that the store's open makes the schema itself.
    const std::string freshUrl = database("fresh", false);
    ASSERT_TRUE(openedStore(makerFor(freshUrl)));
    RawRecord fresh(locationOf(freshUrl));
    checkV1RecordUpgraded(makerFor(url), raw, before, fresh);
}

TEST_F(PostgresUpgrade, StationsOpeningAVersion1RecordAtOnceUpgradeItOnce)
{
    const std::string threads = database("threads");
    RawRecord threadsRaw(locationOf(threads));
    checkUpgradingAtOnce(makerFor(threads), threadsRaw, 4);

    const std::string processes = database("processes");
    RawRecord processesRaw(locationOf(processes));
    checkProcessesUpgradingAtOnce(processes, processesRaw);
}

TEST_F(PostgresUpgrade, FailedUpgradeLeavesTheRecordAsItWas)
{
    const std::string url = database("v1");
    RawRecord raw(locationOf(url));
    checkFailedUpgradeChangesNothing(makerFor(url), raw);
}

}  // namespace
}  // namespace halyard::test
