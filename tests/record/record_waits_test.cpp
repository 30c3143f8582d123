// The record's bounded waits on real servers: a PostgreSQL server reached
// through a proxy that stalls, cuts or loses an answer, a lock held by
// another session, an SQLite file locked by another writer; each call that
// waits too long fails as a failure that may pass, within its limit, and
// the next call works again, with the effect of one call.
#include "record/record_connection.h"
#include "record/record_reader.h"
#include "record/record_session.h"
#include "tests/record/postgres_cluster.h"
#include "tests/record/raw_record.h"
#include "tests/record/record_store_checks.h"
#include "tests/support/tcp_proxy.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace halyard::test {
namespace {

using Clock = std::chrono::steady_clock;
using Kind = RecordError::Kind;

// The limits of these tests: a second for a statement, a little less for a
// lock, half a second of grace; every "within" below is far above them.
RecordLimits shortLimits()
{
    RecordLimits limits;
    limits.statementMs = 1000;
    limits.lockMs = 800;
    limits.idleInTransactionMs = 3000;
    limits.graceMs = 500;
    limits.sqliteBusyMs = 500;
    return limits;
}

class LimitsForTheTest {
public:
    explicit LimitsForTheTest(const RecordLimits& limits) : m_old(recordLimits()) { setRecordLimits(limits); }
    ~LimitsForTheTest() { setRecordLimits(m_old); }
    LimitsForTheTest(const LimitsForTheTest&) = delete;
    LimitsForTheTest& operator=(const LimitsForTheTest&) = delete;

private:
    RecordLimits m_old;
};

RecordLocation locationOf(const std::string& url)
{
    RecordLocation location;
    std::string error;
    EXPECT_TRUE(parseRecordLocation(url, location, error)) << error;
    return location;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class RecordWaits : public testing::Test {
protected:
    void SetUp() override
    {
        if (PostgresCluster::binFolder().empty())
            GTEST_SKIP() << "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)";
        ASSERT_TRUE(m_cluster.start()) << m_cluster.error();
        m_proxy = std::make_unique<TcpProxy>("127.0.0.1", m_cluster.port());
        ASSERT_TRUE(m_proxy->start());
        // The record made before the station's limits apply.
        SqlRecordStore first(direct());
        ASSERT_TRUE(first.open()) << first.errorString();
    }
    // Through the proxy; the connect time-out libpq's shortest.
    RecordLocation proxied() const
    {
        return locationOf("postgresql://postgres@127.0.0.1:" + std::to_string(m_proxy->port()) +
                          "/postgres?connect_timeout=2");
    }
    RecordLocation direct() const { return locationOf(m_cluster.url()); }

    PostgresCluster m_cluster;
    std::unique_ptr<TcpProxy> m_proxy;
};

// A stalled path and a cut connection: the call under way fails within its
// limit, saying so; once the path is back the next call works on a new
// connection, and nothing of the failed call was written.
TEST_F(RecordWaits, AStalledOrCutConnectionFailsWithinItsLimitAndTheNextCallReconnects)
{
    const LimitsForTheTest limits(shortLimits());
    SqlRecordStore store(proxied());
    ASSERT_TRUE(store.open()) << store.errorString();
    ASSERT_TRUE(store.startBoard(fullBoard("line", 1, "2027-01-01T08:00:00.000Z"))) << store.errorString();

    m_proxy->stall();
    auto start = Clock::now();
    EXPECT_FALSE(store.startBoard(fullBoard("line", 2, "2027-01-01T08:01:00.000Z")));
    EXPECT_LT(secondsSince(start), 10.0) << "the watchdog ends the wait";
    EXPECT_EQ(store.lastError().kind, Kind::Unavailable) << store.errorString();
    EXPECT_EQ(store.errorString(), "cannot reach the record " + store.location().displayText() +
                                       ": no answer within 1.5 s");
    // Still stalled: a new connection is not answered either, within its time-out.
    start = Clock::now();
    EXPECT_FALSE(store.startBoard(fullBoard("line", 2, "2027-01-01T08:01:00.000Z")));
    EXPECT_LT(secondsSince(start), 15.0);
    EXPECT_EQ(store.lastError().kind, Kind::Unavailable) << store.errorString();

    m_proxy->resume();
    const unsigned connections = m_proxy->accepted();
    const auto second = store.startBoard(fullBoard("line", 2, "2027-01-01T08:01:00.000Z"));
    ASSERT_TRUE(second) << store.errorString();
    EXPECT_GT(m_proxy->accepted(), connections) << "a new connection";

    m_proxy->cut();
    EXPECT_FALSE(store.finishBoard(*second, fullBoard("line", 2, "2027-01-01T08:01:00.000Z")));
    EXPECT_EQ(store.lastError().kind, Kind::Unavailable) << store.errorString();
    BoardRecord finished = fullBoard("line", 2, "2027-01-01T08:01:00.000Z");
    finished.result = BoardResult::Passed;
    finished.endedUtc = "2027-01-01T08:01:05.000Z";
    EXPECT_TRUE(store.finishBoard(*second, finished)) << store.errorString();

    SqlRecordStore reader(direct());
    ASSERT_TRUE(reader.open()) << reader.errorString();
    const auto rows = reader.records();
    ASSERT_TRUE(rows) << reader.errorString();
    ASSERT_EQ(rows->size(), 2u) << "the calls that failed wrote nothing";
    EXPECT_EQ(rows->at(1).result, BoardResult::Passed);
}

// The store's session row, lost (as on a server that took over without the
// last commits), is made again with its id when the store reconnects, and
// the boards it started read as under way.
TEST_F(RecordWaits, AReconnectedStoreMakesItsSessionRowAgain)
{
    const LimitsForTheTest limits(shortLimits());
    const SessionTiming timing = sessionTiming();
    setSessionTiming({60000, 120000});  // no beat meanwhile: the store does it
    {
        SqlRecordStore store(proxied());
        ASSERT_TRUE(store.open()) << store.errorString();
        const auto id = store.startBoard(fullBoard("line", 1, "2027-01-01T08:00:00.000Z"));
        ASSERT_TRUE(id) << store.errorString();
        RawRecord admin(direct());
        const QVariant session = admin.value(QStringLiteral("SELECT session_id FROM boards WHERE id = %1").arg(*id));
        ASSERT_TRUE(admin.exec(QStringLiteral("DELETE FROM sessions")));
        m_proxy->cut();
        EXPECT_FALSE(store.startBoard(fullBoard("line", 2, "2027-01-01T08:01:00.000Z")));
        EXPECT_EQ(store.lastError().kind, Kind::Unavailable) << store.errorString();
        EXPECT_TRUE(store.startBoard(fullBoard("line", 2, "2027-01-01T08:01:00.000Z"))) << store.errorString();
        EXPECT_EQ(admin.value(QStringLiteral("SELECT COUNT(*) FROM sessions WHERE id = %1").arg(session.toLongLong()))
                      .toInt(),
                  1);
        const auto rows = store.records();
        ASSERT_TRUE(rows);
        for (const BoardRecord& row : *rows)
            EXPECT_EQ(row.result, BoardResult::Started) << row.board;
        // A session made later gets an id of its own.
        ASSERT_TRUE(admin.exec(QStringLiteral("INSERT INTO sessions (station, host, pid, started_utc, beat_ms)"
                                              " VALUES ('other', 'h', 1, 'x', 0)")));
        EXPECT_GT(admin.value(QStringLiteral("SELECT MAX(id) FROM sessions")).toLongLong(), session.toLongLong());
    }
    setSessionTiming(timing);
}

// Another session holds the table's lock: the call fails within the lock
// limit, and works once the lock is gone.
TEST_F(RecordWaits, ALockHeldTooLongFailsWithinItsLimit)
{
    const LimitsForTheTest limits(shortLimits());
    SqlRecordStore store(proxied());
    ASSERT_TRUE(store.open()) << store.errorString();
    ASSERT_TRUE(store.startBoard(fullBoard("line", 1, "2027-01-01T08:00:00.000Z")));
    RawRecord other(direct());
    ASSERT_TRUE(other.exec(QStringLiteral("BEGIN")));
    ASSERT_TRUE(other.exec(QStringLiteral("LOCK TABLE boards IN ACCESS EXCLUSIVE MODE")));
    const auto start = Clock::now();
    EXPECT_FALSE(store.startBoard(fullBoard("line", 2, "2027-01-01T08:01:00.000Z")));
    EXPECT_LT(secondsSince(start), 10.0);
    EXPECT_EQ(store.lastError().kind, Kind::Unavailable) << store.errorString();
    EXPECT_NE(store.lastError().detail.find("55P03"), std::string::npos) << store.errorString();
    ASSERT_TRUE(other.exec(QStringLiteral("ROLLBACK")));
    EXPECT_TRUE(store.startBoard(fullBoard("line", 2, "2027-01-01T08:01:00.000Z"))) << store.errorString();
}

// abortWaits() from another thread ends a call that waits on a stalled path
// at once, long before any limit, and every call after it until open().
TEST_F(RecordWaits, AbortWaitsEndsAStalledCallAtOnce)
{
    RecordLimits patient = shortLimits();
    patient.statementMs = 60000;
    patient.lockMs = 60000;
    patient.idleInTransactionMs = 120000;
    const LimitsForTheTest limits(patient);
    SqlRecordStore store(proxied());
    ASSERT_TRUE(store.open()) << store.errorString();
    ASSERT_TRUE(store.startBoard(fullBoard("line", 1, "2027-01-01T08:00:00.000Z")));
    m_proxy->stall();
    std::thread operatorKey([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        store.abortWaits();
    });
    const auto start = Clock::now();
    EXPECT_FALSE(store.startBoard(fullBoard("line", 2, "2027-01-01T08:01:00.000Z")));
    const double waited = secondsSince(start);
    operatorKey.join();
    EXPECT_LT(waited, 20.0) << "ended by abortWaits, not by a limit of 60 s";
    EXPECT_EQ(store.lastError().kind, Kind::Unavailable);
    EXPECT_EQ(store.lastError().detail, "the wait for its answer was ended");
    m_proxy->resume();
    EXPECT_FALSE(store.startBoard(fullBoard("line", 2, "2027-01-01T08:01:00.000Z"))) << "until the next open";
    EXPECT_EQ(store.lastError().kind, Kind::Unavailable);
    ASSERT_TRUE(store.open()) << store.errorString();
    EXPECT_TRUE(store.startBoard(fullBoard("line", 2, "2027-01-01T08:01:00.000Z"))) << store.errorString();
}

// A store closed while its path is stalled, with a board under way, its
// statements prepared and its heartbeat beating: every round trip of the
// end (freeing a statement is one, as is preparing one) is bounded, and the
// heartbeat's thread ends too; nothing waits for the server for ever.
TEST_F(RecordWaits, AStoreClosedWhileItsPathIsStalledEndsWithinItsLimits)
{
    const LimitsForTheTest shortOnes(shortLimits());
    const SessionTiming timing = sessionTiming();
    setSessionTiming({200, timing.silenceMs});
    auto store = std::make_unique<SqlRecordStore>(proxied());
    ASSERT_TRUE(store->open()) << store->errorString();
    ASSERT_TRUE(store->startBoard(fullBoard("line", 1, "2027-01-01T08:00:00.000Z"))) << store->errorString();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the heartbeat has beaten
    m_proxy->stall();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // and is in its next beat now
    const auto start = Clock::now();
    store->close();
    store.reset();
    EXPECT_LT(secondsSince(start), 10.0) << "the close and the heartbeat's end are bounded";
    m_proxy->resume();
    setSessionTiming(timing);
}

// The state of every value and row, as the database holds it.
struct RecordState {
    std::vector<RawRow> boards;
    std::vector<RawRow> identities;
    std::vector<RawRow> listValues;
    QVariant given;
    QVariant listGiven;
    bool operator==(const RecordState&) const = default;
};

RecordState stateOf(RawRecord& raw)
{
    return {raw.rows(QStringLiteral("SELECT id, board, result, identity FROM boards ORDER BY id")),
            raw.rows(QStringLiteral("SELECT value_key, state, board_id FROM identities ORDER BY value_key")),
            raw.rows(QStringLiteral("SELECT value, state, board_id FROM list_values ORDER BY value")),
            raw.value(QStringLiteral("SELECT given FROM identity_spaces WHERE space = 'mac'")),
            raw.value(QStringLiteral("SELECT given FROM list_spaces WHERE space = 'serials'"))};
}

// A COMMIT that reached the server and whose answer was lost: each call
// made again after it leaves the record as one call would have, and a
// release made again never takes another station's reservation.
TEST_F(RecordWaits, ACallMadeAgainAfterALostAnswerHasTheEffectOfOne)
{
    const LimitsForTheTest limits(shortLimits());
    SqlRecordStore store(proxied());
    ASSERT_TRUE(store.open()) << store.errorString();
    SqlRecordStore other(direct());
    ASSERT_TRUE(other.open()) << other.errorString();
    RawRecord raw(direct());
    const IdentityPool pool{"nvds", 0x10, 6, 1, 100, "mac"};
    const ValueList list{"serials", "serials:test", {"S-1", "S-2", "S-3"}};

    // Runs `call` with its COMMIT's answer lost, then again; the record
    // after both is `expected(state before)`.
    const auto lostThenAgain = [&](const char* what, const std::function<bool()>& call) {
        SCOPED_TRACE(what);
        m_proxy->loseAnswerTo("COMMIT");
        EXPECT_FALSE(call()) << "the answer is lost";
        EXPECT_TRUE(m_proxy->answerLost());
        EXPECT_EQ(store.lastError().kind, Kind::Unavailable) << store.errorString();
        const RecordState committed = stateOf(raw);
        EXPECT_TRUE(call()) << store.errorString();
        EXPECT_EQ(stateOf(raw), committed) << "made again, nothing more is written";
    };

    BoardRecord board = fullBoard("line", 1, "2027-01-01T08:00:00.000Z");
    std::optional<std::int64_t> id;
    lostThenAgain("startBoard", [&] { return (id = store.startBoard(board)).has_value(); });
    ASSERT_TRUE(id);
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM boards")).toInt(), 1);

    IdentityReservation reserved;
    lostThenAgain("reserveIdentity", [&] {
        reserved = store.reserveIdentity(*id, pool);
        return reserved.status == IdentityReservation::Status::Reserved;
    });
    EXPECT_EQ(reserved.value, 1u);
    EXPECT_EQ(raw.value(QStringLiteral("SELECT given FROM identity_spaces WHERE space = 'mac'")).toInt(), 1);

    ValueReservation serial;
    lostThenAgain("reserveListValue", [&] {
        serial = store.reserveListValue(*id, list);
        return serial.status == ValueReservation::Status::Reserved;
    });
    EXPECT_EQ(serial.index, 0u);

    lostThenAgain("spendIdentity", [&] { return store.spendIdentity(pool, reserved.value); });
    lostThenAgain("spendListValue", [&] { return store.spendListValue(list, "S-1"); });
    lostThenAgain("markIdentityUsed", [&] { return store.markIdentityUsed(pool, reserved.value); });
    lostThenAgain("markListValueUsed", [&] { return store.markListValueUsed(list, "S-1"); });
    board.result = BoardResult::Passed;
    board.endedUtc = "2027-01-01T08:00:09.000Z";
    board.identity = reserved.value;
    board.identityWidth = pool.width;
    board.identityPool = pool.key();
    board.identitySpace = pool.space;
    lostThenAgain("finishBoard", [&] { return store.finishBoard(*id, board); });
    SqlRecordReader reader(direct());
    ASSERT_TRUE(reader.open()) << reader.errorString();
    const auto tallies = reader.tallies({});
    ASSERT_TRUE(tallies && tallies->size() == 1u) << reader.errorString();
    EXPECT_EQ(tallies->front().result, BoardResult::Passed);
    EXPECT_EQ(tallies->front().boards, 1u) << "the finished board is counted once";

    // A reservation released with its answer lost, taken by another station
    // meanwhile: the release made again leaves the other's alone.
    const auto second = store.startBoard(fullBoard("line", 2, "2027-01-01T08:01:00.000Z"));
    ASSERT_TRUE(second) << store.errorString();
    const IdentityReservation mine = store.reserveIdentity(*second, pool);
    const ValueReservation mySerial = store.reserveListValue(*second, list);
    ASSERT_EQ(mine.status, IdentityReservation::Status::Reserved);
    ASSERT_EQ(mySerial.status, ValueReservation::Status::Reserved);
    const auto othersBoard = other.startBoard(fullBoard("other", 1, "2027-01-01T08:02:00.000Z"));
    ASSERT_TRUE(othersBoard) << other.errorString();
    for (const bool identity : {true, false}) {
        SCOPED_TRACE(identity ? "releaseIdentity" : "releaseListValue");
        m_proxy->loseAnswerTo("COMMIT");
        EXPECT_FALSE(identity ? store.releaseIdentity(pool, mine.value)
                              : store.releaseListValue(list, list.values[mySerial.index]));
        EXPECT_TRUE(m_proxy->answerLost());
        // Given back: the other station's next value is that one.
        if (identity) {
            EXPECT_EQ(other.reserveIdentity(*othersBoard, pool).value, mine.value) << other.errorString();
        } else {
            EXPECT_EQ(other.reserveListValue(*othersBoard, list).index, mySerial.index) << other.errorString();
        }
        const RecordState taken = stateOf(raw);
        EXPECT_TRUE(identity ? store.releaseIdentity(pool, mine.value)
                             : store.releaseListValue(list, list.values[mySerial.index]))
            << store.errorString();
        EXPECT_EQ(stateOf(raw), taken) << "the other station's reservation stays";
    }
    const auto duplicates = other.duplicateIdentities();
    ASSERT_TRUE(duplicates);
    EXPECT_TRUE(duplicates->empty());
}

// SQLite: another writer's lock is waited for up to the busy time-out, then
// the call fails as one that may pass; abortWaits() ends that wait at once.
TEST(SqliteRecordWaits, ALockedFileFailsAfterTheBusyTimeOutOrAtOnceWhenAborted)
{
    TempFolder dir;
    RecordLimits limits = shortLimits();
    limits.sqliteBusyMs = 60000;
    LimitsForTheTest scoped(limits);
    const SessionTiming timing = sessionTiming();
    setSessionTiming({60000, 120000});  // the heartbeat waits for no lock meanwhile
    const RecordLocation location = locationOf(dir.path("record.sqlite"));
    SqlRecordStore store(location);
    ASSERT_TRUE(store.open()) << store.errorString();
    ASSERT_TRUE(store.startBoard(fullBoard("line", 1, "2027-01-01T08:00:00.000Z")));

    RawRecord other(location);
    ASSERT_TRUE(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
    std::thread operatorKey([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        store.abortWaits();
    });
    auto start = Clock::now();
    EXPECT_FALSE(store.startBoard(fullBoard("line", 2, "2027-01-01T08:01:00.000Z")));
    const double waited = secondsSince(start);
    operatorKey.join();
    EXPECT_LT(waited, 20.0) << "ended by abortWaits, not by a busy time-out of 60 s";
    EXPECT_EQ(store.lastError().kind, Kind::Unavailable) << store.errorString();
    EXPECT_EQ(store.lastError().detail, "the wait for its answer was ended");
    ASSERT_TRUE(other.exec(QStringLiteral("ROLLBACK")));

    limits.sqliteBusyMs = 1000;
    setRecordLimits(limits);
    ASSERT_TRUE(store.open()) << store.errorString();
    ASSERT_TRUE(other.exec(QStringLiteral("BEGIN IMMEDIATE")));
    start = Clock::now();
    EXPECT_FALSE(store.startBoard(fullBoard("line", 2, "2027-01-01T08:01:00.000Z")));
    EXPECT_GE(secondsSince(start), 0.9) << "waited for the other writer";
    EXPECT_LT(secondsSince(start), 10.0);
    EXPECT_EQ(store.lastError().kind, Kind::Unavailable) << store.errorString();
    EXPECT_NE(store.lastError().detail.find("locked"), std::string::npos) << store.errorString();
    ASSERT_TRUE(other.exec(QStringLiteral("ROLLBACK")));
    EXPECT_TRUE(store.startBoard(fullBoard("line", 2, "2027-01-01T08:01:00.000Z"))) << store.errorString();
    const auto rows = store.records();
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 2u);
    store.close();
    setSessionTiming(timing);
}

}  // namespace
}  // namespace halyard::test
