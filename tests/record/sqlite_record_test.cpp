// The production record in an SQLite file.
#include "record/record_reader.h"
#include "tests/record/record_reading_checks.h"
#include "tests/record/record_store_checks.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include <unistd.h>

#include <sys/stat.h>

namespace halyard::test {
namespace {

// Runs the record store over an SQLite file in a temporary folder that is new for each test.
// maker() gives the shared checks a factory of stores on that one path, so stores made from it
// meet the same rows, while rawValue() looks into the file through a separate connection. The
// later tests build stores directly, because there the file system is what changes: the file is
// moved away under an open store, is read-only, or cannot be created.
class SqliteRecord : public testing::Test {
protected:
    std::string path() const { return m_folder.filePath("halyard-record.sqlite").toStdString(); }
    StoreMaker maker() const
    {
        // The lambda keeps its own copy of the path, and each call yields a new store that the
        // caller still has to open.
        return [path = path()] {
            RecordLocation location;
            location.path = path;
            return std::make_unique<SqlRecordStore>(location);
        };
    }
    // Runs one statement on a connection of the test's own and returns the
    // first column of the first row.
    QVariant rawValue(const QString& sql)
    {
        QVariant value;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "raw");
            db.setDatabaseName(QString::fromStdString(path()));
            EXPECT_TRUE(db.open());
            QSqlQuery query(db);
            EXPECT_TRUE(query.exec(sql));
            // A statement without a result row, such as the UPDATE below, leaves the value
            // invalid, so this helper serves for writes too.
            if (query.next())
                value = query.value(0);
        }
        // Qt wants no QSqlDatabase or QSqlQuery object left on a connection when it is removed.
        // The inner block ends both first, and the name "raw" is then free for the next call.
        QSqlDatabase::removeDatabase("raw");
        return value;
    }

    QTemporaryDir m_folder;
};

TEST_F(SqliteRecord, SchemaIsCreatedOnFirstUseAndCarriesItsVersion)
{
    ASSERT_FALSE(QFile::exists(QString::fromStdString(path())));
    {
        const auto store = openedStore(maker());
        ASSERT_TRUE(store);
        const auto again = openedStore(maker());  // an existing record is taken as it is
        ASSERT_TRUE(again);
        EXPECT_EQ(again->records()->size(), 0u);
    }
    // Two stores opened the file; one row shows that the second open added no version of its own.
    EXPECT_EQ(rawValue("SELECT COUNT(*) FROM schema_version").toInt(), 1);
    EXPECT_EQ(rawValue("SELECT version FROM schema_version").toInt(), kRecordSchemaVersion);
    // SQLite keeps WAL mode in the file itself, so a fresh connection reports what the store set.
    EXPECT_EQ(rawValue("PRAGMA journal_mode").toString(), "wal");

    // A record written by a newer program is left alone.
    const std::string newer = std::to_string(kRecordSchemaVersion + 1);
    rawValue(QString::fromStdString("UPDATE schema_version SET version = " + newer));
    const auto store = maker()();
    EXPECT_FALSE(store->open());
    // The error carries the version found as text, from which errorString() builds its sentence.
    EXPECT_EQ(store->lastError(), (RecordError{RecordError::Kind::SchemaTooNew, path(), newer}));
    EXPECT_EQ(store->errorString(), "cannot open the record " + path() + ": it has schema version " + newer +
                                        "; this program reads version " + std::to_string(kRecordSchemaVersion));
    EXPECT_EQ(rawValue("SELECT version FROM schema_version").toInt(), kRecordSchemaVersion + 1);
}

TEST_F(SqliteRecord, BoardsAreCommittedStepByStep)
{
    checkBoardsAreCommittedStepByStep(maker());
}

TEST_F(SqliteRecord, IdentityPool)
{
    checkIdentityPool(maker());
}

TEST_F(SqliteRecord, IdentitiesAreUniquePerSpace)
{
    checkIdentitySpaces(maker());
}

TEST_F(SqliteRecord, StationsReservingAtOnceGetDistinctValues)
{
    checkReservingAtOnce(maker(), 4, 25);
    // This check takes the path instead of the factory: another process can open the same file but
    // cannot call a lambda of this one.
    checkProcessesReservingAtOnce(path(), 20);
}

TEST_F(SqliteRecord, KilledStationLeavesAnInterruptedRow)
{
    checkKilledStationLeavesInterruptedRow(maker(), path());
}

TEST_F(SqliteRecord, LedgerFollowsTheModelOfASpace)
{
    checkLedgerFollowsModel(maker());
}

TEST_F(SqliteRecord, TalliesAreWhatTheRowsSay)
{
    RecordLocation location;
    location.path = path();
    checkTalliesFollowBoards(maker(), location);
}

TEST_F(SqliteRecord, ReaderAndImport)
{
    RecordLocation location;
    location.path = path();
    checkReaderAndImport(maker(), location);
}

TEST_F(SqliteRecord, ProofAndProvenanceOfEachBoardAreKept)
{
    RecordLocation location;
    location.path = path();
    checkProofAndProvenanceKept(maker(), location);
}

// The file a station opened, deleted, renamed or replaced under it: its next
// board is refused with a reason of its own, and nothing is written where
// nobody would find it.
TEST_F(SqliteRecord, AFileDeletedRenamedOrReplacedTakesNoFurtherBoard)
{
    const struct {
        const char* what;
        // Runs while the store has the file open. On POSIX an open descriptor stays valid after
        // unlink or rename, so without a check of the path a write would still succeed, into a
        // file that no longer has this name.
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"deleted", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); }},
        {"renamed", [](const std::string& p) { ASSERT_EQ(::rename(p.c_str(), (p + ".old").c_str()), 0); }},
        {"replaced",
         [](const std::string& p) {
             ASSERT_EQ(::rename(p.c_str(), (p + ".old").c_str()), 0);
             // A file stands at the path again, but a different one from the file the store
             // opened, so testing whether the path exists would not be enough.
             QFile copy(QString::fromStdString(p + ".old"));
             ASSERT_TRUE(copy.copy(QString::fromStdString(p)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder. What the last case left must go, or the store would open an
        // old record, and QFile::copy would refuse an existing target.
        QFile::remove(QString::fromStdString(path()));
        QFile::remove(QString::fromStdString(path() + ".old"));
        RecordLocation location;
        location.path = path();
        SqlRecordStore store(location);
        ASSERT_TRUE(store.open()) << store.errorString();
        BoardRecord board;
        board.station = "s";
        board.port = "/dev/ttyUSB0";
        board.board = 1;
        board.startedUtc = "2027-01-01T00:00:00.000Z";
        // This success before the change shows that the refusal below comes from the change.
        ASSERT_TRUE(store.startBoard(board)) << store.errorString();
        c.change(path());
        board.board = 2;
        EXPECT_FALSE(store.startBoard(board));
        EXPECT_EQ(store.lastError().kind, RecordError::Kind::Vanished);
        EXPECT_NE(store.errorString().find("deleted, renamed or replaced"), std::string::npos) << store.errorString();
        store.close();
    }
}

// A record in a folder that this user may read and not write, its file
// read-only too: everything reads, nothing is made beside it. As root the
// reader runs as nobody (root writes anywhere).
TEST_F(SqliteRecord, ReadOnlyFileInAReadOnlyFolderReadsWhole)
{
    const QString folder = m_folder.filePath("shelf");
    ASSERT_TRUE(QDir().mkdir(folder));
    RecordLocation location;
    location.path = (folder + "/record.sqlite").toStdString();
    {
        SqlRecordStore station(location);
        ASSERT_TRUE(station.open()) << station.errorString();
        // The loop number becomes the last digit of the minute, 08:01 to 08:03, which gives a
        // valid time as long as it has one digit.
        for (std::uint32_t n = 1; n <= 3; ++n) {
            BoardRecord board = fullBoard("line1-a", n, "2026-12-31T08:0" + std::to_string(n) + ":00.000Z");
            const auto id = station.startBoard(board);
            ASSERT_TRUE(id);
            const IdentityPool pool{"nvds", 0x10, 6, 1, 100};
            const IdentityReservation got = station.reserveIdentity(*id, pool);
            ASSERT_EQ(got.status, IdentityReservation::Status::Reserved);
            board.identity = got.value;
            board.identityWidth = 6;
            board.identitySpace = "identity";
            ASSERT_TRUE(station.finishBoard(*id, board));
        }
    }
    // SQLite merges the WAL into the main file and removes it when the last connection closes.
    // That is why the writer sits in its own block: the reader must find every row in the one
    // file.
    ASSERT_FALSE(QFile::exists(folder + "/record.sqlite-wal")) << "the last store took its WAL with it";
    ASSERT_EQ(::chmod(location.path.c_str(), 0444), 0);
    // Mode 0555 keeps the search bit, so the file can be opened, but no -wal or -shm file can be
    // made beside it.
    ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0555), 0);
    // QTemporaryDir makes its folder for the owner alone; another user could not even pass through
    // it to the record.
    ASSERT_EQ(::chmod(m_folder.path().toLocal8Bit().constData(), 0755), 0);
    QStringList command{stationProgram(), QString::fromStdString(location.path), "read"};
    QProcessEnvironment childEnvironment = QProcessEnvironment::systemEnvironment();
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable("runuser").isEmpty())
            GTEST_SKIP() << "runuser is not installed";
        // nobody may not reach the build's folder (a checkout in a private
        // folder): the reader runs from a copy beside the record's folder.
        const QString reader = m_folder.filePath("record_test_station");
        ASSERT_TRUE(QFile::copy(stationProgram(), reader));
        ASSERT_EQ(::chmod(reader.toLocal8Bit().constData(), 0755), 0);
        command[0] = reader;
        // With the prepend below, the command becomes: runuser -u nobody -- reader path read.
        command = QStringList{"-u", "nobody", "--"} + command;
        // So may the sanitizers' suppression files be: copies beside it.
        for (const char* variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
            QStringList options = qEnvironmentVariable(variable).split(':', Qt::SkipEmptyParts);
            for (QString& option : options) {
                if (!option.startsWith(QStringLiteral("suppressions=")))
                    continue;
                // Cuts off the 13 characters of the prefix: "suppressions=/src/a.supp" gives
                // "/src/a.supp".
                const QString original = option.mid(int(std::strlen("suppressions=")));
                const QString copy = m_folder.filePath(QFileInfo(original).fileName());
                // Several variables may name the same file, and QFile::copy does not overwrite, so
                // it is copied once.
                if (!QFile::exists(copy))
                    ASSERT_TRUE(QFile::copy(original, copy)) << original.toStdString();
                ASSERT_EQ(::chmod(copy.toLocal8Bit().constData(), 0644), 0);
                option = QStringLiteral("suppressions=") + copy;
            }
            if (!options.isEmpty())
                childEnvironment.insert(QString::fromLatin1(variable), options.join(':'));
        }
        command.prepend(QStandardPaths::findExecutable("runuser"));
    }
    QProcess reader;
    reader.setProcessEnvironment(childEnvironment);
    // start() takes the list by reference, so the program's name is already gone from the
    // arguments when it reads them, whichever argument is evaluated first.
    reader.start(command.takeFirst(), command);
    ASSERT_TRUE(reader.waitForFinished(30000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    EXPECT_EQ(reader.readAllStandardOutput().toStdString(), "boards 3 tallied 3 spaces 1 found 1\n");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"record.sqlite"}) << "nothing made beside it";
    ::chmod(folder.toLocal8Bit().constData(), 0755);
}

TEST_F(SqliteRecord, UnwritableFolderStopsWithTheReason)
{
    // A folder without write permission; root writes anywhere, so as root
    // take /proc, where nobody can create a file.
    QString folder = m_folder.filePath("read-only");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0555), 0);
    if (::access(folder.toLocal8Bit().constData(), W_OK) == 0)
        folder = "/proc";
    RecordLocation location;
    location.path = (folder + "/halyard-record.sqlite").toStdString();
    SqlRecordStore store(location);
    EXPECT_FALSE(store.open());
    EXPECT_EQ(store.errorString(), "cannot open the record " + location.path + ": unable to open database file");
    EXPECT_EQ(store.lastError().kind, RecordError::Kind::Open);

    // Nothing can be written to a store that is not open.
    EXPECT_FALSE(store.startBoard(BoardRecord{}));
    // The refused write replaces the earlier Open error with NotOpen, so lastError() tells of the
    // latest failure.
    EXPECT_EQ(store.errorString(), "cannot write the record " + location.path + ": it is not open");
    EXPECT_EQ(store.lastError(), (RecordError{RecordError::Kind::NotOpen, location.path, "write"}));
    // A failed read gives no list at all, unlike an empty record, whose list has size 0.
    EXPECT_FALSE(store.records());
}

}  // namespace
}  // namespace halyard::test
