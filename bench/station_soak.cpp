// halyard-station-soak: a production station under faults, for as long as a
// shift's worth of boards takes, and then a count of what the record, the
// station's journal and the boards say.
//
// halyard-cli station runs over FIXTURES simulated fixtures (halyard-sim
// --fixture, each with a flash dump per board and a frame log) with an
// identity pool, its journal in the work folder, and a PostgreSQL record on
// throwaway servers: a primary behind a TCP proxy and its synchronous
// streaming standby, named by one URI with both hosts (soak_record.h). An
// operator puts a new board into a fixture as soon as the station has printed
// the board before it. Faults, all drawn from the seed:
//   - each simulator loses or corrupts a few answers (--fault drop@K,
//     badcrc@K, drop@KxN at frame numbers spread over its boards);
//   - some boards are taken out while they are being programmed (remove on
//     the control socket once the simulator has logged a ProgramData frame);
//   - one fixture's adapter is unplugged and plugged again;
//   - the station is killed (SIGKILL) twice and started again with the same
//     command line;
//   - the record's traffic is stalled by the proxy for a while (30 s), then
//     resumed;
//   - the primary is stopped (immediate) for a while (60 s) and started again
//     on its port; while it is down the station is killed (SIGKILL) and
//     started again at once with the same command line and journal (it
//     waits for its record before its first board; a start it refused
//     would be tried again every 2 s and counted);
//   - a failover: the primary stopped for good and the standby promoted
//     (3 s later), which the station must find by itself through its URI.
// Faults placed by boards wait until the record is back. After a board that
// did not pass, the operator takes it out and puts the next one in once the
// station has found the fixture quiet (its sync bytes unanswered), as the
// station asks. After a station restart the operator puts a fresh board into
// every fixture (the boards in there are set aside, as their state is unknown).
//
// At the end (once every fault was injected and the station had forwarded
// nearly every board: Ctrl-C) the record is exported from the primary of the
// moment and checked against the station's board events, its record events,
// the journal, the simulators' logs and the boards' flash dumps; the
// station's threads, descriptors and memory, sampled every second, must be
// flat (soak_checks.cpp). Exit status: 0 every rule held, 1 a rule was
// broken, 2 set-up failed, 77 PostgreSQL is not installed (a skip for CTest).
#include "bench/station_soak.h"

#include <QJsonValue>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

extern char** environ;

namespace halyard::soak {

namespace fs = std::filesystem;
using test::SimProcess;

namespace {

const char* const kIdentityOption = "nvds:0x10:6";
const char* const kIdentityRange = "0xC0FFEE000001-0xC0FFEE0FFFFF";
const char* const kStationName = "soak";

// The simulated chip's busy times: a board takes about a second, so a board
// is under way long enough to be taken out while it is programmed, a station
// run between two faults lasts a minute or more (long enough to see whether
// its resources stay flat), and eight fixtures leave the servers room.
const std::vector<std::string> kBusyTimes{"--page-program-ms", "8", "--erase-ms", "20", "--verify-ms", "10"};
// Command frames of one clean board (counted from a simulator's log): where
// the answer faults are spread.
constexpr std::uint32_t kFramesPerBoard = 94;

// No board event for this long (while the station should be working) is a hang.
constexpr int kHangSeconds = 90;
// How long the operator takes to start a station again after it ended.
constexpr int kRestartPauseMs = 500;
// How often the operator tries again to start a station that refused to
// start because its record was away.
constexpr int kRefusedRetryMs = 2000;
// How long an empty fixture stays empty, from the first byte nobody answered,
// before the operator puts the next board in after one that did not pass: more
// than the 250 ms of quiet the station waits for.
constexpr int kQuietMs = 400;
// Station runs in a row that end without a board before the soak gives up
// (starts refused while the record is away are not counted).
constexpr int kIdleRunsLimit = 5;
// How long the station has to end after Ctrl-C.
constexpr int kEndSeconds = 30;
// How long the end waits for the station to have forwarded nearly every board.
constexpr int kForwardSeconds = 120;
// How often the shared record's leased values are counted.
constexpr double kLeaseSampleSeconds = 2.0;

void usage(FILE* to)
{
    std::fputs("usage: halyard-station-soak [--boards N] [--fixtures N] [--seed S] [--stall-s S] [--stop-s S]\n"
               "                            [--promote-ms MS] [--no-failover] [--keep DIR] [--verbose]\n",
               to);
}

std::optional<Options> parseOptions(int argc, char** argv)
{
    Options o;
    o.seed = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count() / 1000000);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        if (a == "--verbose") {
            o.verbose = true;
            continue;
        }
        if (a == "--no-failover") {
            o.failover = false;
            continue;
        }
        if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(0);
        }
        if (!(v = value()))
            return std::nullopt;
        try {
            if (a == "--boards")
                o.boards = std::stoi(*v);
            else if (a == "--fixtures")
                o.fixtures = std::stoi(*v);
            else if (a == "--seed")
                o.seed = std::stoull(*v, nullptr, 0);
            else if (a == "--stall-s")
                o.stallSeconds = std::stoi(*v);
            else if (a == "--stop-s")
                o.stopSeconds = std::stoi(*v);
            else if (a == "--promote-ms")
                o.promoteAfterMs = std::stoi(*v);
            else if (a == "--keep")
                o.keep = *v;
            else
                return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (o.boards < 8 || o.fixtures < 2 || o.fixtures > 32 || o.stallSeconds < 1 || o.stopSeconds < 2 ||
        o.promoteAfterMs < 0)
        return std::nullopt;
    return o;
}

// --- the station's process and its samples ----------------------------------

std::optional<Sample> sampleOf(pid_t pid)
{
    Sample s;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status)
        return std::nullopt;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("Threads:"))
            s.threads = std::atol(line.c_str() + 8);
        else if (line.starts_with("VmRSS:"))
            s.rssKb = std::atol(line.c_str() + 6);
    }
    DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!dir)
        return std::nullopt;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.')
            ++s.fds;
    ::closedir(dir);
    if (s.threads == 0)
        return std::nullopt;  // a zombie
    return s;
}

}  // namespace

std::string rowKey(const QJsonObject& o)
{
    return text(o, "station") + "|" + text(o, "port") + "|" +
           std::to_string(o.value(QLatin1String("board")).toInteger()) + "|" + text(o, "started_utc");
}

void Soak::say(const std::string& line) const
{
    std::printf("[%6.1f s] %s\n", now(), line.c_str());
    std::fflush(stdout);
}

bool Soak::setUp()
{
    m_start = Clock::now();
    m_cli = programFolder() + "/halyard-cli";
    if (!fs::exists(m_cli) || !fs::exists(SimProcess::executablePath())) {
        std::fprintf(stderr, "halyard-station-soak: build halyard-cli and halyard-sim first (%s)\n", m_cli.c_str());
        return false;
    }
    if (m_o.keep.empty()) {
        std::string pattern = (fs::temp_directory_path() / "halyard-station-soak-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return false;
        m_work = pattern;
    } else {
        m_work = fs::absolute(m_o.keep).string();
        std::error_code ec;
        fs::remove_all(m_work, ec);
        fs::create_directories(m_work);
    }
    m_journal = m_work + "/soak.journal";

    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t i = 0; i < kAppBytes; ++i)
        m_app.push_back(static_cast<std::uint8_t>(byte(m_rng)));
    for (std::size_t i = 0; i < kNvdsBytes; ++i)
        m_nvds.push_back(static_cast<std::uint8_t>(byte(m_rng)));
    if (!writeBytes(m_work + "/app.bin", m_app) || !writeBytes(m_work + "/cfg.nvds", m_nvds))
        return false;

    if (!m_record.start()) {
        std::fprintf(stderr, "halyard-station-soak: %s\n", m_record.error().c_str());
        return false;
    }
    say("PostgreSQL: " + m_record.describe() + "; the station's record " + m_record.stationUrl());

    // Where the faults go, in boards handled in all (each waits for the
    // record to be back from the one before).
    auto at = [&](double from, double to) {
        return static_cast<int>(std::uniform_real_distribution<double>(from, to)(m_rng) * m_o.boards);
    };
    m_stallAt = std::max(2, at(0.08, 0.14));
    m_kill1 = std::max(3, at(0.20, 0.26));
    m_unplugAt = at(0.30, 0.36);
    m_stopAt = at(0.40, 0.48);
    m_killAwayAfter = std::uniform_real_distribution<double>(0.3, 0.6)(m_rng) * m_o.stopSeconds;
    m_kill2 = at(0.58, 0.64);
    m_failoverAt = at(0.70, 0.78);
    m_unplugFixture = std::uniform_int_distribution<int>(0, m_o.fixtures - 1)(m_rng);
    // About 3 boards in 100 taken out while programmed, at least 3 expected.
    m_removeChance = std::max(0.03, 3.0 / m_o.boards);

    // Answer faults: frame numbers spread over a simulator's expected frames.
    const std::uint32_t boardsPerFixture = static_cast<std::uint32_t>(m_o.boards / m_o.fixtures + 1);
    const std::uint32_t frames = boardsPerFixture * kFramesPerBoard;
    const int rules = std::max(2, static_cast<int>(boardsPerFixture / 12));
    for (int i = 0; i < m_o.fixtures; ++i) {
        auto f = std::make_unique<Fixture>();
        f->index = i;
        const std::string name = "fixture" + std::to_string(i + 1);
        f->link = m_work + "/" + name;
        f->log = m_work + "/" + name + ".log";
        f->dumpPattern = m_work + "/" + name + "-board-%n.bin";
        f->control = m_work + "/" + name + ".sock";
        std::set<std::uint32_t> places;
        for (int r = 0; r < rules; ++r) {
            const std::uint32_t place = std::uniform_int_distribution<std::uint32_t>(1, frames)(m_rng);
            if (!places.insert(place).second)
                continue;
            const int kind = std::uniform_int_distribution<int>(0, 9)(m_rng);
            if (kind < 5)
                f->faults.push_back("drop@" + std::to_string(place));
            else if (kind < 9)
                f->faults.push_back("badcrc@" + std::to_string(place));
            else  // several answers in a row: more than the retries can take
                f->faults.push_back("drop@" + std::to_string(place) + "x4");
        }
        m_fixtureOfPort[f->link] = i;
        if (!startFixture(*f))
            return false;
        m_fixtures.push_back(std::move(f));
    }
    return true;
}

bool Soak::startFixture(Fixture& f)
{
    std::vector<std::string> args{"--fixture",      "--quiet",           "--link", f.link, "--flash-dump",
                                  f.dumpPattern,    "--log",             f.log,    "--control", f.control};
    args.insert(args.end(), kBusyTimes.begin(), kBusyTimes.end());
    for (const std::string& fault : f.faults) {
        args.push_back("--fault");
        args.push_back(fault);
    }
    if (!f.sim.start(args)) {
        std::fprintf(stderr, "halyard-station-soak: halyard-sim did not start for %s\n", f.link.c_str());
        return false;
    }
    return true;
}

std::vector<std::string> Soak::stationArgs() const
{
    std::vector<std::string> args{m_cli, "station"};
    for (const auto& f : m_fixtures) {
        args.push_back("--port");
        args.push_back(f->link);
    }
    const std::vector<std::string> rest{"--app",      m_work + "/app.bin",     "--nvds",           m_work + "/cfg.nvds",
                                        "--identity", kIdentityOption,         "--identity-range", kIdentityRange,
                                        "--record",   m_record.stationUrl(),   "--station",        kStationName,
                                        "--journal",  m_journal,               "--json"};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

bool Soak::startStation()
{
    StationRun run;
    run.number = static_cast<int>(m_runs.size()) + 1;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    run.err = m_work + "/station" + std::to_string(run.number) + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args = stationArgs();
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&run.pid, m_cli.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        return false;
    }
    run.out = out[0];
    ::fcntl(run.out, F_SETFL, O_NONBLOCK);
    run.started = Clock::now();
    run.startedAt = now();
    m_runs.push_back(run);
    say("station run " + std::to_string(run.number) + " started, pid " + std::to_string(run.pid));
    if (run.number == 1) {
        std::string line = "$";
        for (const std::string& a : args)
            line += " " + a;
        say(line);
    }
    return true;
}

void Soak::readStation(StationRun& run, int timeoutMs)
{
    if (run.out < 0) {
        sleepMs(timeoutMs);
        return;
    }
    pollfd p{run.out, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(run.out, buffer, sizeof buffer);
        if (n > 0) {
            run.pending.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            ::close(run.out);
            run.out = -1;
        }
        break;
    }
    for (std::size_t nl; (nl = run.pending.find('\n')) != std::string::npos;) {
        const std::string line = run.pending.substr(0, nl);
        run.pending.erase(0, nl + 1);
        onLine(run, line);
    }
}

void Soak::onLine(StationRun& run, const std::string& line)
{
    // Progress and status lines are most of the output: only the station's
    // own events matter here.
    const bool board = line.find("\"event\":\"board\"") != std::string::npos;
    const bool record = line.find("\"event\":\"record\"") != std::string::npos;
    const bool summary = line.find("\"event\":\"summary\"") != std::string::npos;
    const bool other = line.find("\"event\":\"stopped\"") != std::string::npos ||
                       line.find("\"event\":\"port\"") != std::string::npos;
    if (!board && !record && !summary && !other)
        return;
    {
        std::ofstream events(m_work + "/events.jsonl", std::ios::app);
        events << run.number << " " << now() << " " << line << "\n";
    }
    const auto o = jsonLine(line);
    if (!o)
        return;
    if (record) {
        if (!run.runningSince && o->contains(QLatin1String("kind")))
            run.runningSince = Clock::now();
        onRecordEvent(run, *o);
        return;
    }
    if (summary) {
        if (o->contains(QLatin1String("journalPending")))
            run.journalPending = static_cast<long>(o->value(QLatin1String("journalPending")).toInteger());
        return;
    }
    if (!board)
        return;
    BoardEvent e;
    e.run = run.number;
    e.key = rowKey(*o);
    e.port = text(*o, "port");
    e.result = text(*o, "result");
    e.identity = text(*o, "identity");
    e.message = text(*o, "message");
    e.startedUtc = text(*o, "started_utc");
    e.endedUtc = text(*o, "ended_utc");
    e.at = now();
    const auto it = m_fixtureOfPort.find(e.port);
    if (it == m_fixtureOfPort.end()) {
        say("board event for an unknown port: " + line);
        return;
    }
    e.fixture = it->second;
    Fixture& f = *m_fixtures[static_cast<std::size_t>(e.fixture)];
    e.simBoard = f.board;
    m_events.push_back(e);
    ++run.boards;
    if (m_o.verbose)
        say("run " + std::to_string(run.number) + " " + f.link + " board " + std::to_string(f.board) + " " +
            e.result + " " + e.identity);
    if (m_stopping)
        return;
    if (e.result == "passed") {
        insert(f);
        return;
    }
    // A board that did not pass may still be in its bootloader: the station
    // takes an answer as the next board only once it has found the fixture
    // quiet. The operator takes the board out and puts the next one in once
    // the simulator's log shows the station's sync bytes going unanswered.
    f.removeArmed = false;
    test::simControl(f.control, "remove");
    std::error_code ec;
    f.quietFrom = fs::file_size(f.log, ec);
    f.awaitingQuiet = true;
    f.insertAt.reset();
}

// A fixture's "waiting for the record" and "the record answers again"
// (with a state), or the station's count of boards waiting to be forwarded
// (with pending).
void Soak::onRecordEvent(StationRun& run, const QJsonObject& o)
{
    const std::string state = text(o, "state");
    if (state.empty()) {
        run.pendingNow = static_cast<long>(o.value(QLatin1String("pending")).toInteger());
        run.pendingMax = std::max(run.pendingMax, run.pendingNow);
        return;
    }
    const auto port = m_fixtureOfPort.find(text(o, "port"));
    if (port == m_fixtureOfPort.end())
        return;
    if (state == "waiting") {
        RecordWaitSpan span;
        span.run = run.number;
        span.fixture = port->second;
        span.from = now();
        span.reason = text(o, "reason");
        span.heldLeased = heldLeasedAt(span.from);
        m_waits.push_back(span);
        say("fixture " + std::to_string(span.fixture + 1) + " waits for the record: " + span.reason +
            " (the station held about " + std::to_string(span.heldLeased) + " leased values)");
    } else if (state == "back") {
        for (RecordWaitSpan& span : m_waits)
            if (span.run == run.number && span.fixture == port->second && span.to < 0)
                span.to = now();
    }
}

// Fixtures waiting for the station to find them quiet get their next board
// kQuietMs after the first unanswered byte.
void Soak::watchQuiet()
{
    for (auto& fp : m_fixtures) {
        Fixture& f = *fp;
        if (!f.awaitingQuiet)
            continue;
        if (f.insertAt) {
            if (Clock::now() >= *f.insertAt) {
                f.awaitingQuiet = false;
                f.insertAt.reset();
                if (!m_stopping)
                    insert(f);
            }
            continue;
        }
        std::ifstream in(f.log);
        in.seekg(static_cast<std::streamoff>(f.quietFrom));
        std::uintmax_t consumed = 0;
        for (std::string line; std::getline(in, line);) {
            if (in.eof())
                break;
            consumed += line.size() + 1;
            if (line.find("\"event\":\"no-board\"") != std::string::npos) {
                f.insertAt = Clock::now() + std::chrono::milliseconds(kQuietMs);
                break;
            }
        }
        f.quietFrom += consumed;
    }
}

void Soak::insert(Fixture& f)
{
    f.sim.command("insert");
    ++f.board;
    ++m_inserts;
    f.removeArmed = std::uniform_real_distribution<double>(0, 1)(m_rng) < m_removeChance;
    if (f.removeArmed) {
        std::error_code ec;
        f.logFrom = fs::file_size(f.log, ec);
    }
}

// Every fixture gets a fresh board: after a station restart nobody knows
// what state the boards in there are in.
void Soak::freshBoards()
{
    for (auto& f : m_fixtures) {
        f->awaitingQuiet = false;
        f->insertAt.reset();
        insert(*f);
    }
}

// A board marked to be taken out goes as soon as its first page is being
// programmed (the simulator's log shows a ProgramData frame for it).
void Soak::watchRemovals()
{
    for (auto& fp : m_fixtures) {
        Fixture& f = *fp;
        if (!f.removeArmed)
            continue;
        std::ifstream in(f.log);
        in.seekg(static_cast<std::streamoff>(f.logFrom));
        bool programming = false;
        std::string line;
        std::uintmax_t consumed = 0;
        while (std::getline(in, line)) {
            if (in.eof())
                break;  // a line still being written
            consumed += line.size() + 1;
            if (line.find("\"name\":\"ProgramData\"") != std::string::npos) {
                programming = true;
                break;
            }
        }
        f.logFrom += consumed;
        if (!programming)
            continue;
        f.removeArmed = false;
        const test::SimControlReply reply = test::simControl(f.control, "remove");
        ++f.removed;
        ++m_removals;
        m_faultLog.push_back("removed " + f.link + " board " + std::to_string(f.board) + " while programming" +
                             (reply.ok ? "" : " (control: " + reply.error + ")"));
        if (m_o.verbose)
            say(m_faultLog.back());
    }
}

// The last lines a station run wrote on standard error.
std::string Soak::lastWords(const StationRun& run) const
{
    std::ifstream in(run.err);
    std::vector<std::string> tail;
    for (std::string line; std::getline(in, line);) {
        tail.push_back(line);
        if (tail.size() > 3)
            tail.erase(tail.begin());
    }
    std::string words;
    for (const std::string& line : tail)
        words += (words.empty() ? "" : " | ") + line;
    return words;
}

void Soak::sample(StationRun& run)
{
    // Its resources count from the moment it runs its fixtures (a station
    // that waits for its record at its start has not made them yet).
    if (!run.runningSince)
        return;
    if (auto s = sampleOf(run.pid)) {
        s->t = secondsSince(*run.runningSince);
        run.samples.push_back(*s);
    }
}

// What the station holds of its leases is read from the shared record only
// while the record is there and the station has forwarded every board (its
// latest record event said 0 pending): the values leased to its journal
// then are the ones it has not used yet, give or take its boards under way.
void Soak::sampleLeases(const StationRun& run)
{
    if (run.ended || run.pendingNow != 0 || outageActive() || secondsSince(run.started) < 2.0)
        return;
    if (!m_outages.empty() && now() - m_outages.back().to < 3.0)
        return;
    const auto leased = m_record.query("SELECT COUNT(*) FROM identities WHERE state = 'leased'");
    if (leased && run.pendingNow == 0 && !outageActive())
        m_leases.push_back(LeaseSample{now(), std::atol(leased->c_str())});
}

long Soak::heldLeasedAt(double at) const
{
    const auto sample = std::find_if(m_leases.rbegin(), m_leases.rend(),
                                     [&](const LeaseSample& s) { return s.at <= at; });
    if (sample == m_leases.rend())
        return -1;
    long used = 0;
    for (const BoardEvent& e : m_events)
        if (e.at > sample->at && e.at <= at && !e.identity.empty())
            ++used;
    return sample->leased - used;
}

bool Soak::outageActive() const
{
    return !m_outages.empty() && m_outages.back().to < 0;
}

void Soak::beginOutage(const std::string& what)
{
    Outage o;
    o.what = what;
    o.from = now();
    o.fromUtc = utcNow();
    o.heldLeased = heldLeasedAt(o.from);
    m_outages.push_back(o);
    m_faultLog.push_back(what + " after " + std::to_string(m_events.size()) + " boards (the station held about " +
                         std::to_string(o.heldLeased) + " leased values)");
    say(m_faultLog.back());
}

void Soak::endOutage()
{
    Outage& o = m_outages.back();
    o.to = now();
    o.toUtc = utcNow();
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", o.to - o.from);
    say("the record is back (" + o.what + ", " + seconds + " s)");
}

bool Soak::reaped(StationRun& run, bool wait)
{
    if (run.ended)
        return true;
    int status = 0;
    const pid_t r = ::waitpid(run.pid, &status, wait ? 0 : WNOHANG);
    if (r != run.pid)
        return false;
    // What it printed before it ended.
    while (run.out >= 0)
        readStation(run, 200);
    run.ended = true;
    run.endedAt = now();
    for (RecordWaitSpan& span : m_waits)
        if (span.run == run.number && span.to < 0)
            span.to = run.endedAt;
    if (WIFEXITED(status))
        run.how = "exit " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        run.how = std::string("killed by signal ") + std::to_string(WTERMSIG(status));
    bool unreachable = false;
    {
        std::ifstream in(run.err);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("halyard-cli: the station stopped: cannot write the record") ||
                line.starts_with("halyard-cli: the station stopped: cannot reach the record"))
                run.stoppedOnRecord = true;
            if (line.starts_with("halyard-cli: cannot open the record") ||
                line.starts_with("halyard-cli: cannot reach the record"))
                unreachable = true;
        }
    }
    // A station that cannot reach its record before its first board does
    // not start (exit 2, "cannot open the record"; its journal must be
    // forwarded before its first board): while the record is away, the
    // operator starts it again.
    run.refused = run.how == "exit 2" && run.boards == 0 && unreachable && outageActive();
    if (!run.refused || m_o.verbose)
        say("station run " + std::to_string(run.number) + " ended: " + run.how + ", " + std::to_string(run.boards) +
            " boards");
    return true;
}

int Soak::run()
{
    if (!setUp())
        return kExitSetup;
    say("seed " + std::to_string(m_o.seed) + ", " + std::to_string(m_o.boards) + " boards on " +
        std::to_string(m_o.fixtures) + " fixtures; work folder " + m_work);
    char killAway[32];
    std::snprintf(killAway, sizeof killAway, "%.1f", m_killAwayAfter);
    std::string plan = "faults: record stalled " + std::to_string(m_o.stallSeconds) + " s after " +
                       std::to_string(m_stallAt) + " boards, SIGKILL after " + std::to_string(m_kill1) + ", " +
                       m_fixtures[static_cast<std::size_t>(m_unplugFixture)]->link + " unplugged after " +
                       std::to_string(m_unplugAt) + ", primary stopped " + std::to_string(m_o.stopSeconds) +
                       " s after " + std::to_string(m_stopAt) + " (SIGKILL " + killAway + " s into it), SIGKILL after " +
                       std::to_string(m_kill2) +
                       (m_o.failover ? ", failover after " + std::to_string(m_failoverAt) : std::string(", no failover")) +
                       "; answer faults:";
    for (const auto& f : m_fixtures) {
        plan += " [" + std::to_string(f->index + 1) + ":";
        for (const std::string& fault : f->faults)
            plan += " " + fault;
        plan += "]";
    }
    say(plan);

    if (!startStation())
        return kExitSetup;
    auto lastSample = Clock::now();
    auto lastLeaseSample = Clock::now();
    auto lastBoard = Clock::now();
    std::optional<Clock::time_point> stopAtTime, endDue;
    Clock::time_point killAwayAt{};
    bool killAwayArmed = false;
    bool freshBoardsDue = false;
    std::size_t eventsSeen = 0;
    auto kill = [&](StationRun& run, const std::string& why) {
        ++m_kills;
        run.killed = true;
        ::kill(run.pid, SIGKILL);
        m_faultLog.push_back("SIGKILL to the station" + why + " after " + std::to_string(m_events.size()) +
                             " boards");
        say(m_faultLog.back());
    };
    for (;;) {
        StationRun& run = m_runs.back();
        readStation(run, 20);
        watchRemovals();
        watchQuiet();
        const int handled = static_cast<int>(m_events.size());
        if (m_events.size() != eventsSeen) {
            eventsSeen = m_events.size();
            lastBoard = Clock::now();
        }
        if (secondsSince(lastSample) >= 1.0) {
            lastSample = Clock::now();
            if (!run.ended)
                sample(run);
            for (auto& f : m_fixtures)
                f->sim.output();  // keep the simulators' pipes drained
        }
        if (secondsSince(lastLeaseSample) >= kLeaseSampleSeconds) {
            lastLeaseSample = Clock::now();
            sampleLeases(run);
        }
        const bool away = outageActive();
        const bool everyFault = m_kills == 3 && m_stallDone && m_stopDone && m_unplugDone &&
                                (m_failoverDone || !m_o.failover);
        // One fault at a time, each on a station that programs (it has
        // printed a board; one killed is not yet reaped) and a record that
        // is there; so is the end.
        const bool ready = !m_stopping && !away && !run.ended && !run.killed && run.boards > 0;
        // The record is taken away only once what the station holds of its
        // leases has been counted in this run.
        const bool leasesKnown = !m_leases.empty() && m_leases.back().at > run.startedAt;

        // The end: every fault injected, the record there and the journal
        // nearly forwarded (the station forwards the rest as it stops).
        if (ready && handled >= m_o.boards && everyFault && !endDue)
            endDue = Clock::now() + std::chrono::seconds(kForwardSeconds);
        if (ready && endDue &&
            (run.pendingNow <= static_cast<long>(m_fixtures.size()) || Clock::now() >= *endDue)) {
            m_stopping = true;
            stopAtTime = Clock::now();
            say(std::to_string(handled) + " boards handled: Ctrl-C to the station");
            ::kill(run.pid, SIGINT);
        }
        if (ready && leasesKnown && !m_stallDone && handled >= m_stallAt) {
            m_stallDone = true;
            beginOutage("the record's traffic stalled by the proxy");
            m_record.stall();
            m_resumeAt = Clock::now() + std::chrono::seconds(m_o.stallSeconds);
            continue;
        }
        if (m_resumeAt && Clock::now() >= *m_resumeAt) {
            m_resumeAt.reset();
            m_record.resume();
            endOutage();
            lastBoard = Clock::now();
        }
        if (ready && m_kills == 0 && handled >= m_kill1) {
            kill(run, "");
            continue;
        }
        if (ready && !m_unplugDone && handled >= m_unplugAt) {
            m_unplugDone = true;
            Fixture& f = *m_fixtures[static_cast<std::size_t>(m_unplugFixture)];
            const test::SimControlReply reply = test::simControl(f.control, "unplug");
            m_faultLog.push_back("unplugged " + f.link + " after " + std::to_string(handled) + " boards" +
                                 (reply.ok ? "" : " (control: " + reply.error + ")"));
            say(m_faultLog.back());
            m_plugAt = Clock::now() + std::chrono::milliseconds(1500);
            continue;
        }
        if (m_plugAt && Clock::now() >= *m_plugAt) {
            m_plugAt.reset();
            Fixture& f = *m_fixtures[static_cast<std::size_t>(m_unplugFixture)];
            const test::SimControlReply reply = test::simControl(f.control, "plug");
            say("plugged " + f.link + " again" + (reply.ok ? "" : " (control: " + reply.error + ")"));
        }
        if (ready && leasesKnown && !m_stopDone && m_kills >= 1 && handled >= m_stopAt) {
            m_stopDone = true;
            beginOutage("the primary stopped (immediate)");
            m_record.stopPrimary();
            m_primaryUpAt = Clock::now() + std::chrono::seconds(m_o.stopSeconds);
            killAwayAt = Clock::now() + std::chrono::milliseconds(static_cast<int>(m_killAwayAfter * 1000));
            killAwayArmed = true;
            continue;
        }
        if (killAwayArmed && Clock::now() >= killAwayAt && !run.ended) {
            killAwayArmed = false;
            m_killAwayDone = true;
            kill(run, " while the record is away");
        }
        if (m_primaryUpAt && Clock::now() >= *m_primaryUpAt) {
            m_primaryUpAt.reset();
            if (!m_record.startPrimary()) {
                say(m_record.error());
                return kExitSetup;
            }
            endOutage();
            lastBoard = Clock::now();
        }
        if (ready && m_kills == 2 && m_killAwayDone && handled >= m_kill2) {
            kill(run, "");
            continue;
        }
        if (ready && leasesKnown && m_o.failover && !m_failoverDone && m_kills == 3 && handled >= m_failoverAt) {
            m_failoverDone = true;
            beginOutage("failover: the primary stopped for good");
            m_record.stopPrimary();
            m_promoteAt = Clock::now() + std::chrono::milliseconds(m_o.promoteAfterMs);
            continue;
        }
        if (m_promoteAt && Clock::now() >= *m_promoteAt) {
            m_promoteAt.reset();
            if (!m_record.failOver()) {
                say(m_record.error());
                return kExitSetup;
            }
            say("the standby is promoted, without a synchronous standby of its own");
            endOutage();
            lastBoard = Clock::now();
        }

        if (!run.ended && reaped(run, false)) {
            if (m_stopping)
                break;
            m_retryAt = Clock::now() + std::chrono::milliseconds(kRestartPauseMs);
            if (run.how.starts_with("killed by signal 9")) {
                freshBoardsDue = true;
                // The station killed while its record is away is started
                // again at once.
                if (outageActive())
                    m_retryAt = Clock::now();
            } else if (run.refused) {
                ++m_refusedStarts;
                m_retryAt = Clock::now() + std::chrono::milliseconds(kRefusedRetryMs);
            } else if (run.how == "exit 1" && run.stoppedOnRecord) {
                ++m_recordStops;
                freshBoardsDue = true;
                m_faultLog.push_back("station run " + std::to_string(run.number) + " stopped on its record: " +
                                     lastWords(run));
                say(m_faultLog.back());
            } else {
                ++m_otherExits;
                freshBoardsDue = true;
                m_faultLog.push_back("station run " + std::to_string(run.number) + " ended by itself: " + run.how +
                                     "; its last words: " + lastWords(run));
                say(m_faultLog.back());
                for (const auto& f : m_fixtures) {
                    std::error_code ec;
                    const fs::path device = fs::canonical(f->link, ec);
                    const std::string lock = "/run/lock/LCK.." + device.parent_path().filename().string() + "_" +
                                             device.filename().string();
                    std::ifstream in(lock);
                    std::string pid, name;
                    std::getline(in, pid);
                    std::getline(in, name);
                    if (!pid.empty())
                        say("  " + f->link + " -> " + device.string() + ": " + lock + " holds " + pid + " " + name +
                            (::kill(std::atoi(pid.c_str()), 0) == 0 ? " (running)" : " (gone)"));
                }
            }
            // A station that cannot get going is not restarted for ever.
            if (!run.refused && run.boards == 0 && ++m_idleRuns >= kIdleRunsLimit) {
                say("the station ended " + std::to_string(kIdleRunsLimit) + " times without a board: giving up");
                m_otherExits += 1000;
                break;
            }
            if (run.boards > 0)
                m_idleRuns = 0;
            if (run.refused && !outageActive())
                m_retryAt = Clock::now();
        }
        // The operator starts an ended station again (after a refused start,
        // again every 2 s while the record is away, at once when it is back).
        if (run.ended && m_retryAt && (Clock::now() >= *m_retryAt || (run.refused && !outageActive()))) {
            m_retryAt.reset();
            if (freshBoardsDue)
                freshBoards();
            freshBoardsDue = false;
            if (!startStation())
                return kExitSetup;
            lastBoard = Clock::now();
            continue;
        }
        if (!run.ended && !away && !m_stopping && secondsSince(lastBoard) > kHangSeconds && !m_plugAt) {
            say("no board for " + std::to_string(kHangSeconds) + " s: the station hangs; its last words: " +
                lastWords(run) + "; SIGKILL");
            m_faultLog.push_back("HANG after " + std::to_string(handled) + " boards");
            ::kill(run.pid, SIGKILL);
            reaped(run, true);
            m_stopping = true;
            m_otherExits += 1000;  // marks the hang for the checks
            break;
        }
        if (m_stopping && stopAtTime && secondsSince(*stopAtTime) > kEndSeconds) {
            say("the station does not end after Ctrl-C: SIGKILL; its last words: " + lastWords(run));
            ::kill(run.pid, SIGKILL);
            reaped(run, true);
            m_otherExits += 1000;
            break;
        }
    }
    const double seconds = now();
    const int status = check();
    std::printf("run time: %.1f s (seed %llu)\n", seconds, static_cast<unsigned long long>(m_o.seed));
    return status;
}

void Soak::cleanUp()
{
    for (StationRun& run : m_runs)
        if (!run.ended && run.pid > 0) {
            ::kill(run.pid, SIGKILL);
            ::waitpid(run.pid, nullptr, 0);
            run.ended = true;
        }
    for (auto& f : m_fixtures)
        f->sim.stop();
    m_record.stop();
    if (m_o.keep.empty() && !m_work.empty()) {
        std::error_code ec;
        fs::remove_all(m_work, ec);
    }
}

}  // namespace halyard::soak

int main(int argc, char** argv)
{
    const auto options = halyard::soak::parseOptions(argc, argv);
    if (!options) {
        halyard::soak::usage(stderr);
        return halyard::soak::kExitSetup;
    }
    if (halyard::test::PostgresCluster::binFolder().empty()) {
        std::fprintf(stderr, "halyard-station-soak: PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb): "
                             "scripts/setup.sh installs it\n");
        return halyard::soak::kExitSkip;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // The stations beat often and their readers count them gone soon after
    // they stop, so that the soak's export shows a killed station's board as
    // interrupted after a moment's wait rather than ten seconds'.
    ::setenv("HALYARD_SESSION_BEAT_MS", "100", 0);
    ::setenv("HALYARD_SESSION_SILENCE_MS", "1000", 0);
    halyard::soak::Soak soak(*options);
    return soak.run();
}
