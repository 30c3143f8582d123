// halyard-cli station end to end on a PostgreSQL record shared by several
// stations: simulated fixtures on pseudo-terminals, a real throwaway server,
// identities checked on every simulated chip and in the exported record, the
// server gone while a station waits, and stations creating the schema at once.
#include "tests/cli/cli_process.h"
#include "tests/record/postgres_cluster.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace halyard::test {
namespace {

constexpr std::uint64_t kFirstIdentity = 0x000100;
const std::string kIdentityRange = "0x000100-0x0001FF";
// Three bytes at offset 16 of the NVDS image, which lands at flash address 0.
constexpr std::size_t kIdentityOffset = 16;
constexpr std::size_t kIdentityWidth = 3;
const std::string kIdentityOption = "nvds:16:3";
constexpr std::uint32_t kAppAddress = 0x1100;

const std::string kCsvHeader =
    "station,port,board,started_utc,ended_utc,result,message,identity,version,chip_id,flash_id,app_file,app_crc16,"
    "nvds_file,nvds_crc16,data_file,data_crc16,seconds,cause,identity_space,app_sha256,app_written_sha256,app_proof,"
    "nvds_sha256,nvds_written_sha256,nvds_proof,data_sha256,data_written_sha256,data_proof,ota_file,ota_crc16,"
    "ota_sha256,ota_written_sha256,ota_proof,job_name,job_version,job_digest,job_signed,job_signer,lot,operator,"
    "tool_version,host";

// A board's wait and its run take milliseconds; these bound hangs only.
constexpr int kLineTimeoutMs = 15000;
// The station's record lines follow the forwarder's tries (a back-off of a
// second, a connection refused or timed out): on a loaded machine under the
// sanitizers, several of those.
constexpr int kRecordLineTimeoutMs = 60000;

std::string identityText(std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%06llx", static_cast<unsigned long long>(value));
    return text;
}

std::vector<std::string> splitCsv(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ','))
        fields.push_back(field);
    if (!line.empty() && line.back() == ',')
        fields.emplace_back();
    return fields;
}

// One simulated fixture: board 1 is in at the start, each board's flash is
// dumped to NAME-N.bin, the port is reached through a stable link, and the
// simulator logs what arrives on it.
struct SimFixture {
    std::string link;
    std::string dumpPattern;
    std::string log;
    SimProcess sim;

    std::string dump(int board) const
    {
        std::string path = dumpPattern;
        path.replace(path.find("%n"), 2, std::to_string(board));
        return path;
    }
    // A new board without waiting for the simulator's line (so that several
    // fixtures get theirs at the same moment); inserted() waits for it.
    bool sendInsert() { return sim.command("insert"); }
    bool inserted(int board) { return sim.waitForLine("board " + std::to_string(board) + " inserted", 5000); }

    // How far the simulator's log has got.
    std::uintmax_t logLength() const
    {
        std::error_code error;
        const std::uintmax_t length = std::filesystem::file_size(log, error);
        return error ? 0 : length;
    }
    // Waits until a byte the station sent after `from` in the log has gone
    // unanswered: a station waiting for its next board takes a board as new
    // only after it has found the fixture quiet once, so a board put in
    // before that would be left alone.
    bool waitUntilQuiet(std::uintmax_t from, int timeoutMs) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(log);
            in.seekg(static_cast<std::streamoff>(from));
            for (std::string line; std::getline(in, line);) {
                if (line.find("\"event\":\"garbled\"") != std::string::npos ||
                    line.find("\"event\":\"no-board\"") != std::string::npos ||
                    (line.find("\"event\":\"sync\"") != std::string::npos &&
                     line.find("\"answer\":\"\"") != std::string::npos))
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

// What a station printed per board: "PORT: board N passed, identity 0x...".
struct BoardLine {
    std::string port;
    int board = 0;
    std::string result;
    std::string identity;
};

std::vector<BoardLine> boardLines(const std::string& err)
{
    static const std::regex line("^(.+): board ([0-9]+) ([a-z]+)(, identity (0x[0-9a-f]+))?(: .*)? \\([0-9.]+ s\\)$");
    std::vector<BoardLine> lines;
    for (const std::string& text : splitLines(err)) {
        std::smatch m;
        if (std::regex_match(text, m, line))
            lines.push_back({m[1], std::stoi(m[2]), m[3], m[5]});
    }
    return lines;
}

struct ExportRow {
    std::string station, port, startedUtc, result, identity;
    int board = 0;
};

// The rows of `record export` (CSV), with the header checked.
std::vector<ExportRow> exportRows(const std::string& url)
{
    const CliResult r = runCli({"record", "export", "--record", QString::fromStdString(url)});
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = r.outLines();
    std::vector<ExportRow> rows;
    if (lines.empty()) {
        ADD_FAILURE() << "record export printed nothing";
        return rows;
    }
    EXPECT_EQ(lines[0], kCsvHeader);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto f = splitCsv(lines[i]);
        if (f.size() != static_cast<std::size_t>(std::count(kCsvHeader.begin(), kCsvHeader.end(), ',') + 1)) {
            ADD_FAILURE() << "row with " << f.size() << " fields: " << lines[i];
            continue;
        }
        rows.push_back({f[0], f[1], f[3], f[5], f[7], std::atoi(f[2].c_str())});
    }
    // Oldest first (the UTC times are ISO 8601, so their text sorts as they do).
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                               [](const ExportRow& a, const ExportRow& b) { return a.startedUtc < b.startedUtc; }));
    return rows;
}

// The images, the simulated fixtures and the stations' command lines.
class CliStationPostgresBase : public testing::Test {
protected:
    void SetUp() override
    {
        app = pagePattern(600, 0x21);
        nvds = pagePattern(512, 0x5A);
        appPath = folder.write("app.bin", app);
        nvdsPath = folder.write("cfg.nvds", nvds);
    }

    std::unique_ptr<SimFixture> startFixture(const std::string& name)
    {
        auto fixture = std::make_unique<SimFixture>();
        fixture->link = folder.path("tty" + name);
        fixture->dumpPattern = folder.path(name + "-%n.bin");
        fixture->log = folder.path(name + ".log");
        // A page takes a few milliseconds, so that the boards of one round
        // are on their fixtures at the same time.
        EXPECT_TRUE(fixture->sim.start({"--fixture", "--quiet", "--link", fixture->link, "--flash-dump",
                                        fixture->dumpPattern, "--log", fixture->log, "--page-program-ms", "5"}));
        return fixture;
    }

    // The station has said it waits for board `board` on the fixture, and
    // has found the fixture quiet: the next board put in is taken as new.
    static void expectWaitingFor(CliProcess& station, SimFixture& fixture, int board)
    {
        const std::string line = lineOf(fixture, "waiting for board " + std::to_string(board));
        ASSERT_TRUE(station.waitForError(line, kLineTimeoutMs)) << line;
        // The sync bytes of this wait come every few milliseconds.
        ASSERT_TRUE(fixture.waitUntilQuiet(fixture.logLength(), kLineTimeoutMs)) << fixture.link;
    }

    QStringList stationArgs(const std::string& url, const std::string& station,
                            const std::vector<SimFixture*>& fixtures, std::optional<int> boards) const
    {
        QStringList args{"station"};
        for (const SimFixture* f : fixtures)
            args << "--port" << QString::fromStdString(f->link);
        args << "--app" << QString::fromStdString(appPath) << "--nvds" << QString::fromStdString(nvdsPath)
             << "--record" << QString::fromStdString(url) << "--station" << QString::fromStdString(station)
             << "--identity" << QString::fromStdString(kIdentityOption) << "--identity-range"
             << QString::fromStdString(kIdentityRange);
        if (boards)
            args << "--boards" << QString::number(*boards);
        return args;
    }

    // The flash a board was given: the application, and the NVDS image with
    // the identity written little-endian into it.
    void expectBoardFlash(const SimFixture& fixture, int board, std::uint64_t identity) const
    {
        SCOPED_TRACE(fixture.dump(board));
        const Bytes flash = readFlashDump(QString::fromStdString(fixture.dump(board)));
        ASSERT_FALSE(flash.empty()) << "no flash dump";
        Bytes expectedNvds = nvds;
        for (std::size_t i = 0; i < kIdentityWidth; ++i)
            expectedNvds[kIdentityOffset + i] = static_cast<std::uint8_t>(identity >> (8 * i));
        EXPECT_EQ(flashAt(flash, 0, expectedNvds.size()), expectedNvds);
        EXPECT_EQ(flashAt(flash, kAppAddress, app.size()), app);
    }

    static std::string lineOf(const SimFixture& f, const std::string& text) { return f.link + ": " + text; }

    TempFolder folder;
    Bytes app, nvds;
    std::string appPath, nvdsPath;
};

// ... and a PostgreSQL server of the test's own.
class CliStationPostgres : public CliStationPostgresBase {
protected:
    void SetUp() override
    {
        CliStationPostgresBase::SetUp();
        if (PostgresCluster::binFolder().empty())
            GTEST_SKIP() << "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): "
                            "scripts/setup.sh installs it";
        ASSERT_TRUE(cluster.start()) << cluster.error();
    }

    PostgresCluster cluster;
};

// Two stations with two fixtures each on one record and one identity pool;
// every round a board arrives on all four fixtures at once.
TEST_F(CliStationPostgres, TwoStationsShareOnePoolAndNeverGiveAnIdentityTwice)
{
    constexpr int kRounds = 4;
    std::vector<std::unique_ptr<SimFixture>> fixtures;
    for (const char* name : {"A", "B", "C", "D"})
        fixtures.push_back(startFixture(name));
    for (const auto& f : fixtures)
        ASSERT_TRUE(f->sim.running());
    const std::vector<std::string> stationNames{"line-1", "line-2"};
    // Fixtures 0, 1 belong to the first station, 2, 3 to the second.
    auto stationOf = [](std::size_t fixture) { return fixture / 2; };

    std::vector<std::unique_ptr<CliProcess>> stations;
    for (std::size_t s = 0; s < 2; ++s) {
        stations.push_back(std::make_unique<CliProcess>());
        ASSERT_TRUE(stations[s]->start(stationArgs(cluster.url(), stationNames[s],
                                                   {fixtures[2 * s].get(), fixtures[2 * s + 1].get()},
                                                   2 * kRounds)));
    }

    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round > 1) {
            for (const auto& f : fixtures)
                ASSERT_TRUE(f->sendInsert());
            for (const auto& f : fixtures)
                ASSERT_TRUE(f->inserted(round));
        }
        for (std::size_t i = 0; i < fixtures.size(); ++i) {
            CliProcess& station = *stations[stationOf(i)];
            ASSERT_TRUE(station.waitForError(lineOf(*fixtures[i], "board " + std::to_string(round) + " passed"),
                                             kLineTimeoutMs))
                << fixtures[i]->link;
            // The next board goes in only once the fixture waits for it.
            if (round < kRounds) {
                ASSERT_NO_FATAL_FAILURE(expectWaitingFor(station, *fixtures[i], round + 1));
            }
        }
    }

    std::map<std::string, std::string> identityOf;  // "PORT#BOARD" -> identity
    std::multiset<std::string> given;
    for (std::size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(stationNames[s]);
        const CliResult r = stations[s]->finish(kLineTimeoutMs);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "");
        const auto lines = boardLines(r.err);
        EXPECT_EQ(lines.size(), 2u * kRounds) << r.err;
        for (const BoardLine& line : lines) {
            EXPECT_EQ(line.result, "passed") << line.port << " board " << line.board;
            EXPECT_EQ(line.identity.size(), 2 + 2 * kIdentityWidth) << line.identity;
            identityOf[line.port + "#" + std::to_string(line.board)] = line.identity;
            given.insert(line.identity);
        }
    }

    // Every value once: each station takes its values from a block leased
    // to it (16 per fixture), one after the other's, from the first value on.
    EXPECT_EQ(std::set<std::string>(given.begin(), given.end()).size(), given.size()) << "a value given twice";
    std::multiset<std::string> expected;
    for (int i = 0; i < 2 * kRounds; ++i)
        for (const std::uint64_t block : {kFirstIdentity, kFirstIdentity + 32})
            expected.insert(identityText(block + i));
    EXPECT_EQ(given, expected);

    // On every chip: the value its station announced for it.
    for (const auto& f : fixtures)
        for (int board = 1; board <= kRounds; ++board) {
            const auto it = identityOf.find(f->link + "#" + std::to_string(board));
            ASSERT_NE(it, identityOf.end()) << f->link << " board " << board;
            expectBoardFlash(*f, board, std::stoull(it->second, nullptr, 16));
        }

    // In the shared record: both stations' boards, all completed.
    const auto rows = exportRows(cluster.url());
    EXPECT_EQ(rows.size(), 4u * kRounds);
    std::map<std::string, int> perStation;
    for (const ExportRow& row : rows) {
        SCOPED_TRACE(row.station + " " + row.port + " board " + std::to_string(row.board));
        ++perStation[row.station];
        EXPECT_EQ(row.result, "passed");
        const auto it = identityOf.find(row.port + "#" + std::to_string(row.board));
        ASSERT_NE(it, identityOf.end());
        EXPECT_EQ(row.identity, it->second);
        const std::size_t fixture = static_cast<std::size_t>(
            std::find_if(fixtures.begin(), fixtures.end(), [&](const auto& f) { return f->link == row.port; }) -
            fixtures.begin());
        ASSERT_LT(fixture, fixtures.size());
        EXPECT_EQ(row.station, stationNames[stationOf(fixture)]);
    }
    EXPECT_EQ(perStation, (std::map<std::string, int>{{"line-1", 2 * kRounds}, {"line-2", 2 * kRounds}}));

    // The summary of the shared record: every fixture of both stations.
    const CliResult summary = runCli({"record", "summary", "--record", QString::fromStdString(cluster.url())});
    ASSERT_EQ(summary.exitCode, 0) << summary.err;
    for (std::size_t i = 0; i < fixtures.size(); ++i) {
        const std::regex row("^" + stationNames[stationOf(i)] + " +" + fixtures[i]->link + " +" +
                             std::to_string(kRounds) + " +" + std::to_string(kRounds) + " +0 +0 +0 +100.*");
        const auto lines = summary.outLines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) { return std::regex_match(line, row); }))
            << fixtures[i]->link << "\n" << summary.out;
    }
}

// The server stops while the station waits for its next boards: the board
// that arrives is programmed from the station's lease all the same and
// waits in its journal, the station says so, and once the server is back
// the board is forwarded and the station says that too; its summary names
// no board left in the journal, and the record holds every board once.
// A station started again (after a crash) while its record does not answer
// waits for it, saying so once, and takes boards once it is back; Ctrl-C
// ends that wait. (One that never ran on the record is refused at once:
// ServerNotRunningStopsTheStationBeforeAnyBoard.)
TEST_F(CliStationPostgres, AStationStartedAgainWhileTheServerIsAwayWaitsForItAndCtrlCEndsTheWait)
{
    auto a = startFixture("A");
    ASSERT_TRUE(a->sim.running());
    const std::string url = cluster.url();
    {
        CliProcess first;  // the station's first run: its journal is made
        ASSERT_TRUE(first.start(stationArgs(url, "line-1", {a.get()}, std::nullopt)));
        ASSERT_TRUE(first.waitForError("board 1 passed", kLineTimeoutMs));  // one fixture: no port before it
        first.interrupt();
        ASSERT_TRUE(first.finish(kLineTimeoutMs).finished);
    }
    cluster.stop();

    CliProcess ended;
    ASSERT_TRUE(ended.start(stationArgs(url, "line-1", {a.get()}, std::nullopt)));
    ASSERT_TRUE(ended.waitForError("waiting for the record: ", kLineTimeoutMs));
    ended.interrupt();
    const CliResult interrupted = ended.finish(kLineTimeoutMs);
    ASSERT_TRUE(interrupted.finished);
    EXPECT_EQ(interrupted.exitCode, 130) << interrupted.err;

    CliProcess station;
    ASSERT_TRUE(station.start(stationArgs(url, "line-1", {a.get()}, std::nullopt) << "--json"));
    ASSERT_TRUE(station.waitForError("waiting for the record: ", kLineTimeoutMs));
    ASSERT_TRUE(cluster.start()) << cluster.error();
    ASSERT_TRUE(station.waitForError("the record answers again", kRecordLineTimeoutMs)) << station.errorsSoFar();
    ASSERT_TRUE(a->sendInsert());
    ASSERT_TRUE(a->inserted(2));
    ASSERT_TRUE(station.waitForError("board 1 passed", kLineTimeoutMs));
    station.interrupt();
    const CliResult r = station.finish(kLineTimeoutMs);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    const auto lines = r.errLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("waiting for the record: "); }),
              1)
        << "said once, not at every try: " << r.err;
    std::vector<std::string> states;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) {
        const QJsonObject e = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (e.value("event") == "record" && e.contains("state"))
            states.push_back(e.value("state").toString().toStdString());
    }
    EXPECT_EQ(states, (std::vector<std::string>{"waiting", "back"})) << r.out;
    EXPECT_EQ(exportRows(url).size(), 2u);
}

TEST_F(CliStationPostgres, ServerGoneWhileWaitingTheStationProgramsOnAndForwardsOnceItIsBack)
{
    auto a = startFixture("A");
    auto b = startFixture("B");
    ASSERT_TRUE(a->sim.running() && b->sim.running());
    const std::string url = cluster.url();

    CliProcess station;
    ASSERT_TRUE(station.start(stationArgs(url, "line-1", {a.get(), b.get()}, std::nullopt) << "--json"));
    for (SimFixture* f : {a.get(), b.get()}) {
        ASSERT_TRUE(station.waitForError(lineOf(*f, "board 1 passed"), kLineTimeoutMs)) << f->link;
        ASSERT_NO_FATAL_FAILURE(expectWaitingFor(station, *f, 2));
    }

    cluster.stop();
    ASSERT_TRUE(a->sendInsert());
    ASSERT_TRUE(a->inserted(2));
    ASSERT_TRUE(station.waitForError(lineOf(*a, "board 2 passed"), kLineTimeoutMs));
    ASSERT_TRUE(station.waitForError("record: 1 board waits to be forwarded", kRecordLineTimeoutMs)) << station.errorsSoFar();

    ASSERT_TRUE(cluster.start()) << cluster.error();
    ASSERT_TRUE(station.waitForError("record: every board is forwarded", kRecordLineTimeoutMs)) << station.errorsSoFar();
    station.interrupt();
    const CliResult r = station.finish(kLineTimeoutMs);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 130) << r.err;
    const auto lines = r.errLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "record: 0 boards left in the journal"), lines.end()) << r.err;
    const auto boards = boardLines(r.err);
    ASSERT_EQ(boards.size(), 3u) << r.err;
    // The same as JSON events: the record's state as it changed, the summary's count.
    std::vector<QJsonObject> states;
    QJsonObject summary;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) {
        const QJsonObject e = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (e.value("event") == "record" && e.contains("pending"))
            states.push_back(e);
        if (e.value("event") == "summary")
            summary = e;
    }
    ASSERT_GE(states.size(), 2u) << r.out;
    EXPECT_EQ(states.front().value("pending").toInt(), 1) << r.out;
    EXPECT_FALSE(states.front().value("answering").toBool()) << r.out;
    EXPECT_TRUE(states.front().value("error").isString()) << r.out;
    EXPECT_EQ(states.front().value("record").toString().toStdString(), url);
    EXPECT_EQ(states.back().value("pending").toInt(), 0) << r.out;
    EXPECT_TRUE(states.back().value("error").isNull()) << r.out;
    EXPECT_EQ(summary.value("journalPending").toInt(-1), 0) << r.out;

    // The board programmed while the server was away has its identity, the
    // next of the lease, on its chip and in the record, once.
    std::map<std::string, std::string> identityOf;
    for (const BoardLine& line : boards)
        identityOf[line.port + "#" + std::to_string(line.board)] = line.identity;
    expectBoardFlash(*a, 2, std::stoull(identityOf.at(a->link + "#2"), nullptr, 16));
    const auto rows = exportRows(url);
    ASSERT_EQ(rows.size(), 3u);
    std::set<std::string> identities;
    for (const ExportRow& row : rows) {
        EXPECT_EQ(row.result, "passed") << row.port;
        EXPECT_EQ(row.identity, identityOf.at(row.port + "#" + std::to_string(row.board))) << row.port;
        identities.insert(row.identity);
    }
    EXPECT_EQ(identities, (std::set<std::string>{identityText(kFirstIdentity), identityText(kFirstIdentity + 1),
                                                 identityText(kFirstIdentity + 2)}));
}

// No server at all: nothing listens on the record's port.
using CliStationPostgresAbsent = CliStationPostgresBase;

// A station whose record cannot be opened stops before the loop (2), names
// the record, and touches no board.
TEST_F(CliStationPostgresAbsent, ServerNotRunningStopsTheStationBeforeAnyBoard)
{
    auto a = startFixture("A");
    ASSERT_TRUE(a->sim.running());
    const std::string url = "postgresql://postgres@127.0.0.1:" + std::to_string(freeLocalPort()) + "/postgres";

    const CliResult r = runCli(stationArgs(url, "line-1", {a.get()}, std::nullopt), kLineTimeoutMs);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.out, "");
    const auto lines = r.errLines();
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(lines[0].starts_with("halyard-cli: cannot open the record " + url + ": ")) << lines[0];

    EXPECT_EQ(a->sim.output().find("board 1 started"), std::string::npos) << a->sim.output();
    a->sim.stop();
    const Bytes flash = readFlashDump(QString::fromStdString(a->dump(1)));
    ASSERT_EQ(flash.size(), kSimFlashBytes);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t byte) { return byte == 0xFF; }));
}

// Two stations started at the same moment on an empty database both create
// the schema on first use; both come up and program their boards with
// distinct identities. A few fresh databases, each its own race.
TEST_F(CliStationPostgres, StationsStartingTogetherOnAnEmptyDatabaseBothWork)
{
    std::vector<std::unique_ptr<SimFixture>> fixtures;
    for (const char* name : {"A", "B", "C", "D"})
        fixtures.push_back(startFixture(name));
    for (const auto& f : fixtures)
        ASSERT_TRUE(f->sim.running());

    const std::string base = cluster.url().substr(0, cluster.url().rfind('/') + 1);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("database " + std::to_string(round));
        const std::string database = "line" + std::to_string(round);
        const std::string create = PostgresCluster::binFolder() + "/createdb -h 127.0.0.1 -p " +
                                   std::to_string(cluster.port()) + " -U postgres " + database;
        ASSERT_EQ(std::system(create.c_str()), 0) << create;
        const std::string url = base + database;
        if (round > 1) {
            for (const auto& f : fixtures)
                ASSERT_TRUE(f->sendInsert());
            for (const auto& f : fixtures)
                ASSERT_TRUE(f->inserted(round));
        }

        CliProcess first, second;
        ASSERT_TRUE(first.start(stationArgs(url, "line-1", {fixtures[0].get(), fixtures[1].get()}, 2)));
        ASSERT_TRUE(second.start(stationArgs(url, "line-2", {fixtures[2].get(), fixtures[3].get()}, 2)));
        std::multiset<std::string> given;
        for (CliProcess* station : {&first, &second}) {
            const CliResult r = station->finish(kLineTimeoutMs);
            ASSERT_TRUE(r.finished);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            const auto lines = boardLines(r.err);
            EXPECT_EQ(lines.size(), 2u) << r.err;
            for (const BoardLine& line : lines) {
                EXPECT_EQ(line.result, "passed") << line.port;
                EXPECT_EQ(line.board, 1) << line.port << ": a new station numbers its boards from 1";
                given.insert(line.identity);
            }
        }
        // Each station from a block of its own (16 per fixture).
        std::multiset<std::string> expected;
        for (int i = 0; i < 2; ++i)
            for (const std::uint64_t block : {kFirstIdentity, kFirstIdentity + 32})
                expected.insert(identityText(block + i));
        EXPECT_EQ(given, expected);
        const auto rows = exportRows(url);
        EXPECT_EQ(rows.size(), 4u);
        for (const ExportRow& row : rows)
            EXPECT_EQ(row.result, "passed") << row.station << " " << row.port;
    }
}

}  // namespace
}  // namespace halyard::test
