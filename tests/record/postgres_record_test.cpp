// The production record in a PostgreSQL database shared by several stations,
// on a real server that each test starts in a temporary folder and stops.
#include "record/record_reader.h"
#include "tests/record/postgres_cluster.h"
#include "tests/record/raw_record.h"
#include "tests/record/record_reading_checks.h"
#include "tests/record/record_store_checks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace halyard::test {
namespace {

// Drives the record store and its reader against a real PostgreSQL server that the fixture starts
// anew for each test. maker() gives the shared checks a factory of stores on the cluster's URL, so
// that several stores meet in one database, and location() parses a URL into what stores and
// readers take. The other tests cover a role that may only select, a server that goes away and
// returns, and the ways a connection can find its host and password. The cluster is a member, so
// its destructor stops the server after the test.
class PostgresRecord : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip or a fatal failure in SetUp keeps gtest from running the test body, so the bodies
        // can rely on a running server.
        if (PostgresCluster::binFolder().empty())
            GTEST_SKIP() << "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): "
                            "scripts/setup.sh installs it";
        ASSERT_TRUE(m_cluster.start()) << m_cluster.error();
    }
    StoreMaker maker() const
    {
        // The lambda copies the URL and calls only a static method, so it holds no pointer to the
        // fixture. The URL is the one at the time of the call: a cluster that later changes its
        // port needs a new maker.
        return [url = m_cluster.url()] { return std::make_unique<SqlRecordStore>(location(url)); };
    }
    static RecordLocation location(const std::string& url)
    {
        RecordLocation location;
        std::string error;
        // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so
        // need a void function.
        EXPECT_TRUE(parseRecordLocation(url, location, error)) << error;
        return location;
    }

    PostgresCluster m_cluster;
};

TEST_F(PostgresRecord, BoardsAndIdentities)
{
    // The checks run one after another on the same database, which the fixture does not reset
    // between them.
    checkBoardsAreCommittedStepByStep(maker());
    checkIdentityPool(maker());
    checkIdentitySpaces(maker());
    checkKilledStationLeavesInterruptedRow(maker(), m_cluster.url());
}

TEST_F(PostgresRecord, LedgerTalliesAndReader)
{
    checkLedgerFollowsModel(maker());
    checkTalliesFollowBoards(maker(), location(m_cluster.url()));
}

TEST_F(PostgresRecord, ReaderAndImport)
{
    checkReaderAndImport(maker(), location(m_cluster.url()));
    checkProofAndProvenanceKept(maker(), location(m_cluster.url()));
}

TEST_F(PostgresRecord, RoleThatMaySelectOnlyReadsEverything)
{
    {
        // The inner block closes the station's store before the reading role comes in, so the
        // reader depends on committed rows alone.
        const auto station = openedStore(maker());
        ASSERT_TRUE(station);
        BoardRecord board = fullBoard("line1-a", 1, "2026-12-31T08:00:00.000Z");
        const auto id = station->startBoard(board);
        ASSERT_TRUE(id) << station->errorString();
        // The range is 1 to 100 and nothing has been given yet, so the value reserved is 1; the
        // reader's checks below expect that number.
        const IdentityPool pool{"nvds", 0x10, 6, 1, 100, "mac"};
        const IdentityReservation got = station->reserveIdentity(*id, pool);
        ASSERT_EQ(got.status, IdentityReservation::Status::Reserved) << station->errorString();
        ASSERT_TRUE(station->spendIdentity(pool, got.value));
        // The reserved value is copied into the board by hand, with its width, pool and space, so
        // that the finished row names the identity that was spent.
        board.identity = got.value;
        board.identityWidth = pool.width;
        board.identityPool = pool.key();
        board.identitySpace = pool.space;
        ASSERT_TRUE(station->finishBoard(*id, board));
    }
    RawRecord admin(location(m_cluster.url()));
    // No password is needed: the cluster trusts local connections unless requirePassword() has
    // named the role.
    ASSERT_TRUE(admin.exec("CREATE ROLE viewer LOGIN"));
    // The grant covers only tables that exist at this moment, so it has to follow the station's
    // work on the record above.
    ASSERT_TRUE(admin.exec("GRANT SELECT ON ALL TABLES IN SCHEMA public TO viewer"));
    const std::string url = "postgresql://viewer@127.0.0.1:" + std::to_string(m_cluster.port()) + "/postgres";

    // Opening as this role proves that the reader needs no right to create or change anything.
    SqlRecordReader reader(location(url));
    ASSERT_TRUE(reader.open()) << reader.errorString();
    std::vector<BoardRecord> boards;
    ASSERT_TRUE(reader.forEachBoard({}, [&](const BoardRecord& b) {
        boards.push_back(b);
        return true;
    })) << reader.errorString();
    ASSERT_EQ(boards.size(), 1u);
    EXPECT_EQ(boards[0].identity, 1u);
    const auto tallies = reader.tallies({});
    ASSERT_TRUE(tallies) << reader.errorString();
    ASSERT_EQ(tallies->size(), 1u);
    const auto spaces = reader.spaces();
    ASSERT_TRUE(spaces) << reader.errorString();
    ASSERT_EQ(spaces->size(), 1u);
    EXPECT_EQ(spaces->front().given, 1u);
    const auto found = reader.find(IdentityQuery{std::string("mac"), 1});
    ASSERT_TRUE(found) << reader.errorString();
    ASSERT_EQ(found->size(), 1u);
    const auto duplicates = reader.duplicateIdentities();
    ASSERT_TRUE(duplicates) << reader.errorString();

    // The same role cannot write, and the store says so.
    SqlRecordStore writer(location(url));
    // The refusal may come from opening or from the first write, and either satisfies this line.
    // The error text below then proves that missing rights were the cause, not a failed
    // connection.
    EXPECT_FALSE(writer.open() && writer.startBoard(fullBoard("viewer", 1, "2026-12-31T09:00:00.000Z")));
    EXPECT_NE(writer.errorString().find("permission denied"), std::string::npos) << writer.errorString();
}

TEST_F(PostgresRecord, StationsReservingAtOnceGetDistinctValues)
{
    checkReservingAtOnce(maker(), 4, 25);
    checkProcessesReservingAtOnce(m_cluster.url(), 20);
}

// A server that went away is a failure that may pass, with the reason; the
// station's next call finds it again once it is back.
TEST_F(PostgresRecord, ServerGoneIsAFailureThatMayPassWithTheReason)
{
    const auto store = openedStore(maker());
    ASSERT_TRUE(store);
    // One successful write first, so that the store holds a live connection for the stop below to
    // break.
    ASSERT_TRUE(store->startBoard(BoardRecord{}));

    m_cluster.stop();
    EXPECT_FALSE(store->startBoard(BoardRecord{}));
    // rfind with position 0 can match only at the start, so the result 0 means that the text
    // begins with this prefix.
    EXPECT_EQ(store->errorString().rfind("cannot reach the record " + m_cluster.url() + ": ", 0), 0u)
        << store->errorString();
    EXPECT_EQ(store->lastError().kind, RecordError::Kind::Unavailable);
    EXPECT_FALSE(store->startBoard(BoardRecord{})) << "nobody listens: the new connection is refused";
    EXPECT_EQ(store->lastError().kind, RecordError::Kind::Unavailable) << store->errorString();

    // Nobody listening: opening says so, and shows no password.
    SqlRecordStore absent(location(m_cluster.url()));
    // This store has never been connected, unlike the one above. The same object is opened again
    // at the end, which shows that a failed open does not spoil it.
    EXPECT_FALSE(absent.open());
    EXPECT_EQ(absent.lastError().kind, RecordError::Kind::Unavailable) << absent.errorString();
    const std::string failure = recordOpenFailure(absent.location(), absent.lastError());
    EXPECT_EQ(failure.rfind("cannot open the record " + m_cluster.url() + ": ", 0), 0u) << failure;
    // libpq's own messages usually end in or contain line breaks; the store's text must be a
    // single line.
    EXPECT_EQ(absent.errorString().find('\n'), std::string::npos);

    // restart() keeps the port, so the locations both stores already hold stay valid. A plain
    // start() might move to another port if its first attempt failed.
    ASSERT_TRUE(m_cluster.restart()) << m_cluster.error();
    EXPECT_TRUE(store->startBoard(BoardRecord{})) << store->errorString();
    EXPECT_TRUE(absent.open()) << absent.errorString();
}

// The record reached through the server's Unix socket (as a host= folder,
// as a %-encoded host and by a service) and with a password given in the URI, in either form,
// or in the password file that PGPASSFILE or passfile= names; the password
// shows in no text the store gives.
TEST_F(PostgresRecord, ConnectsThroughASocketFolderAndWithThePasswordInTheUri)
{
    const std::string port = std::to_string(m_cluster.port());
    // A plain slash would end the host part of the URI, so each one is encoded: /tmp/x becomes
    // %2Ftmp%2Fx.
    std::string encodedFolder;
    for (const char c : m_cluster.socketFolder())
        encodedFolder += c == '/' ? std::string("%2F") : std::string(1, c);
    for (const std::string& url : {"postgresql://postgres@/postgres?host=" + m_cluster.socketFolder() + "&port=" + port,
                                   "postgresql://postgres@" + encodedFolder + ":" + port + "/postgres"}) {
        SqlRecordStore store(location(url));
        ASSERT_TRUE(store.open()) << url << ": " << store.errorString();
        EXPECT_TRUE(store.startBoard(fullBoard("socket", 1, "2026-12-31T08:00:00.000Z"))) << store.errorString();
        // Both spellings must be shown in the same form, with the folder as host= and the port
        // left after the @.
        EXPECT_EQ(store.location().displayText(),
                  "postgresql://postgres@:" + port + "/postgres?host=" + m_cluster.socketFolder());
    }

    // A service from the file PGSERVICEFILE names.
    const std::string serviceFile = m_cluster.socketFolder() + "/pg_service.conf";
    {
        std::ofstream out(serviceFile);
        out << "[line3]\nhost=" << m_cluster.socketFolder() << "\nport=" << port << "\ndbname=postgres\nuser=postgres\n";
    }
    ::setenv("PGSERVICEFILE", serviceFile.c_str(), 1);
    {
        // The URI carries nothing but the service name; host, port, database and user must all
        // come from the section written above.
        SqlRecordStore store(location("postgresql:///?service=line3"));
        EXPECT_TRUE(store.open()) << store.errorString();
        EXPECT_TRUE(store.startBoard(fullBoard("service", 1, "2026-12-31T08:00:00.000Z"))) << store.errorString();
        SqlRecordStore unknown(location("postgresql:///?service=line4"));
        // The file has no such section, so opening must fail, and the error has to name the
        // service that was asked for.
        EXPECT_FALSE(unknown.open());
        EXPECT_NE(unknown.errorString().find("line4"), std::string::npos) << unknown.errorString();
    }
    ::unsetenv("PGSERVICEFILE");

    // A role that must give its password over TCP; nothing of the user's own
    // (PGPASSWORD, ~/.pgpass) may give it instead.
    const std::string password = "pa/ss@w:rd 'x";
    RawRecord admin(location(m_cluster.url()));
    // The quote inside the password is doubled for SQL. As a superuser the role can use the tables
    // that postgres owns without any grant.
    ASSERT_TRUE(admin.exec("CREATE ROLE line LOGIN SUPERUSER PASSWORD 'pa/ss@w:rd ''x'"));
    // The new rule concerns this role over TCP only, so the postgres user that the cluster's URL
    // names still connects without a password.
    ASSERT_TRUE(m_cluster.requirePassword("line")) << m_cluster.error();
    ::unsetenv("PGPASSWORD");
    const std::string folder = m_cluster.socketFolder();
    ::setenv("PGPASSFILE", (folder + "/no-such-pgpass").c_str(), 1);
    const std::string server = "127.0.0.1:" + port + "/postgres";
    const std::string shown = "postgresql://line@" + server;
    // The same password in percent-encoding: its slash, at sign and colon would otherwise be taken
    // for separators of the URI.
    const std::string encoded = "pa%2Fss%40w%3Ard%20%27x";

    // The server takes the rule a moment after its reload.
    SqlRecordStore wrong(location("postgresql://line:not-it-9z@" + server));
    // While a wrong password still opens the record, the old rules are in force. The loop waits at
    // most 100 times 50 ms, 5 seconds, and ends at the first refusal, whose error the checks below
    // read.
    for (int i = 0; i < 100 && wrong.open(); ++i) {
        wrong.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(wrong.errorString().find("password authentication failed"), std::string::npos) << wrong.errorString();
    EXPECT_EQ(wrong.errorString().find("not-it-9z"), std::string::npos) << wrong.errorString();
    EXPECT_EQ(wrong.errorString().rfind("cannot open the record " + shown + ": ", 0), 0u) << wrong.errorString();
    // PGPASSWORD is unset and PGPASSFILE names a file that does not exist, so no password can come
    // from elsewhere and the open must fail.
    SqlRecordStore none(location("postgresql://line@" + server));
    EXPECT_FALSE(none.open());

    for (const std::string& url : {"postgresql://line:" + encoded + "@" + server,
                                   "postgresql://line@" + server + "?password=" + encoded}) {
        SqlRecordStore store(location(url));
        ASSERT_TRUE(store.open()) << url << ": " << store.errorString();
        EXPECT_TRUE(store.startBoard(fullBoard("password", 1, "2026-12-31T08:00:00.000Z"))) << store.errorString();
        // Equal for both URIs: neither the user part nor the query may carry the password into the
        // shown text.
        EXPECT_EQ(store.location().displayText(), shown);
        SqlRecordReader reader(location(url));
        EXPECT_TRUE(reader.open()) << reader.errorString();
    }

    // The password file, named by PGPASSFILE or by passfile=, ":" and "\\"
    // escaped in it; libpq reads it only when it is the owner's alone.
    const std::string passfile = folder + "/pgpass";
    {
        std::ofstream out(passfile);
        // The fields are host, port, database, user and password, split by colons; * matches any
        // database. The password's own colon therefore gets a backslash, which the C++ literal
        // writes doubled.
        out << "127.0.0.1:" << port << ":*:line:pa/ss@w\\:rd 'x\n";
    }
    ASSERT_EQ(::chmod(passfile.c_str(), 0600), 0);
    // PGPASSFILE still names the missing file here, so success shows that passfile= was followed.
    SqlRecordStore named(location("postgresql://line@" + server + "?passfile=" + passfile));
    EXPECT_TRUE(named.open()) << named.errorString();
    ::setenv("PGPASSFILE", passfile.c_str(), 1);
    // The other way round: no passfile= in the URI, so only the environment can lead to the file.
    SqlRecordStore fromEnvironment(location("postgresql://line@" + server));
    EXPECT_TRUE(fromEnvironment.open()) << fromEnvironment.errorString();

    // The server gone under a store that holds the password: its error names
    // the record without it.
    SqlRecordStore store(location("postgresql://line:" + encoded + "@" + server));
    ASSERT_TRUE(store.open()) << store.errorString();
    m_cluster.stop();
    EXPECT_FALSE(store.startBoard(BoardRecord{}));
    EXPECT_EQ(store.errorString().rfind("cannot reach the record " + shown + ": ", 0), 0u) << store.errorString();
    EXPECT_EQ(store.errorString().find(password), std::string::npos);
    // The start of the password is looked for as well, to catch a text that shows only part of it.
    EXPECT_EQ(store.errorString().find("pa/ss"), std::string::npos);
    ::unsetenv("PGPASSFILE");
}

}  // namespace
}  // namespace halyard::test
