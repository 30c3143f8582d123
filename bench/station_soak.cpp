// halyard-station-soak: a production station under faults, for as long as a
// shift's worth of boards takes, and then a count of what the record and the
// boards say.
//
// halyard-cli station runs over FIXTURES simulated fixtures (halyard-sim
// --fixture, each with a flash dump per board and a frame log) with an
// identity pool and a PostgreSQL record on a throwaway server. An operator
// puts a new board into a fixture as soon as the station has printed the
// board before it. Faults, all drawn from the seed:
//   - each simulator loses or corrupts a few answers (--fault drop@K,
//     badcrc@K, drop@KxN at frame numbers spread over its boards);
//   - some boards are taken out while they are being programmed (remove on
//     the control socket once the simulator has logged a ProgramData frame);
//   - one fixture's adapter is unplugged and plugged again;
//   - the station is killed (SIGKILL) twice and started again with the same
//     command line;
//   - the PostgreSQL server is stopped (as a crash: immediate) and started
//     again on the same port; a station that stops on the record failure is
//     started again once the server is back, as an operator would.
// After a board that did not pass, the operator takes it out and puts the
// next one in once the station has found the fixture quiet (its sync bytes
// unanswered), as the station asks. After a station restart the operator puts
// a fresh board into every fixture (the boards in there are set aside, as
// their state is unknown).
//
// At the end the record is exported and checked against the station's board
// events, the simulators' logs and the boards' flash dumps; the station's
// threads, descriptors and memory, sampled every second, must be flat.
// Exit status: 0 every rule held, 1 a rule was broken, 2 set-up failed,
// 77 PostgreSQL is not installed (a skip for CTest).
#include "tests/record/postgres_cluster.h"
#include "tests/support/sim_process.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace halyard::soak {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using test::PostgresCluster;
using test::SimProcess;

constexpr int kExitOk = 0;
constexpr int kExitBroken = 1;
constexpr int kExitSetup = 2;
constexpr int kExitSkip = 77;

// The images every board gets: a 16 KiB application at the default address
// and a 512-byte NVDS image at flash 0 with the identity at 0x10.
constexpr std::size_t kAppBytes = 16 * 1024;
constexpr std::uint32_t kAppAddress = 0x1100;
constexpr std::size_t kNvdsBytes = 512;
constexpr std::size_t kIdentityOffset = 0x10;
constexpr std::size_t kIdentityWidth = 6;
const char* const kIdentityOption = "nvds:0x10:6";
const char* const kIdentityRange = "0xC0FFEE000001-0xC0FFEE0FFFFF";
const char* const kStationName = "soak";

// The simulated chip's busy times: a board takes about a second, so a board
// is under way long enough to be taken out while it is programmed, a station
// run between two faults lasts a minute or more (long enough to see whether
// its resources stay flat), and eight fixtures leave two shared cores room.
const std::vector<std::string> kBusyTimes{"--page-program-ms", "8", "--erase-ms", "20", "--verify-ms", "10"};
// Command frames of one clean board (counted from a simulator's log): where
// the answer faults are spread.
constexpr std::uint32_t kFramesPerBoard = 94;

// Samples taken in a station run's first seconds are warm-up: the fixtures'
// threads, ports and record connections are still being opened.
constexpr double kWarmUpSeconds = 10.0;
// A run is judged flat only when it was sampled this long after warm-up.
constexpr double kJudgedSeconds = 20.0;
// Allowed growth from the first sample after warm-up to the last: threads
// none (one per fixture, made once); descriptors 2 (a port being reopened or
// a record connection being made at the moment of a sample); resident memory
// 2 MiB (malloc's arenas and Qt's SQL buffers settle in steps; a leak of a few
// KiB per board shows well above that over hundreds of boards).
constexpr long kThreadSlack = 0;
constexpr long kFdSlack = 2;
constexpr long kRssSlackKb = 2048;
// No board event for this long (while the station should be working) is a hang.
constexpr int kHangSeconds = 90;
// How long the operator takes to start a station again after it ended.
constexpr int kRestartPauseMs = 500;
// How long an empty fixture stays empty, from the first byte nobody answered,
// before the operator puts the next board in after one that did not pass: more
// than the 250 ms of quiet the station waits for.
constexpr int kQuietMs = 400;
// Station runs in a row that end without a board before the soak gives up.
constexpr int kIdleRunsLimit = 5;
// What a board event says when the run ended but its row could not be completed.
const char* const kUncompleted = "its record could not be completed";

struct Options {
    int boards = 1000;
    int fixtures = 8;
    std::uint64_t seed = 0;
    std::string keep;  // keep the work folder here
    bool verbose = false;
};

void usage(FILE* to)
{
    std::fputs("usage: halyard-station-soak [--boards N] [--fixtures N] [--seed S] [--keep DIR] [--verbose]\n", to);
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
            else if (a == "--keep")
                o.keep = *v;
            else
                return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (o.boards < 8 || o.fixtures < 2 || o.fixtures > 32)
        return std::nullopt;
    return o;
}

// Now in UTC as the record writes it: 2026-01-02T03:04:05.678Z.
std::string utcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
    return text;
}

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string programFolder()
{
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

bool writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<QJsonObject> jsonLine(const std::string& line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::string text(const QJsonObject& o, const char* key)
{
    return o.value(QLatin1String(key)).toString().toStdString();
}

// The output of a shell command (the record export).
std::optional<std::string> capture(const std::string& command, int& status)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    status = ::pclose(pipe);
    return out;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// --- the station's process and its samples ----------------------------------

struct Sample {
    double t = 0;  // seconds since the run started
    long threads = 0, fds = 0, rssKb = 0;
};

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

struct StationRun {
    int number = 0;
    pid_t pid = -1;
    int out = -1;  // its standard output (JSON Lines)
    std::string pending;
    Clock::time_point started;
    std::vector<Sample> samples;
    int boards = 0;
    std::string how;  // how it ended
    bool ended = false;
    bool stoppedOnRecord = false;  // it said it stopped because it could not write its record
};

// --- the fixtures -------------------------------------------------------------

struct Fixture {
    int index = 0;
    std::string link, log, dumpPattern, control;
    std::vector<std::string> faults;
    SimProcess sim;
    int board = 1;  // the simulator's number of the board in it now
    bool removeArmed = false;
    std::uintmax_t logFrom = 0;
    // After a board that did not pass: the next one goes in once the fixture
    // has been found quiet.
    bool awaitingQuiet = false;
    std::uintmax_t quietFrom = 0;
    std::optional<Clock::time_point> insertAt;
    int removed = 0;

    std::string dump(int n) const
    {
        std::string path = dumpPattern;
        path.replace(path.find("%n"), 2, std::to_string(n));
        return path;
    }
};

// A board event of a station: which run printed it and which simulated
// board was in the fixture then.
struct BoardEvent {
    int run = 0;
    std::string key;  // station|port|board|started
    std::string port, result, identity, message, endedUtc;
    int fixture = 0;
    int simBoard = 0;
};

std::string rowKey(const QJsonObject& o)
{
    return text(o, "station") + "|" + text(o, "port") + "|" +
           std::to_string(o.value(QLatin1String("board")).toInteger()) + "|" + text(o, "started_utc");
}

class Soak {
public:
    explicit Soak(Options options)
        : m_o(std::move(options)), m_rng(m_o.seed)
    {
    }
    ~Soak() { cleanUp(); }

    int run();

private:
    bool setUp();
    bool startFixture(Fixture& f);
    std::vector<std::string> stationArgs() const;
    bool startStation();
    void readStation(StationRun& run, int timeoutMs);
    void onLine(StationRun& run, const std::string& line);
    void insert(Fixture& f);
    void freshBoards();
    void watchRemovals();
    void watchQuiet();
    void sample(StationRun& run);
    // Reaps the station when it has ended; true then.
    bool reaped(StationRun& run, bool wait);
    std::string lastWords(const StationRun& run) const;
    void say(const std::string& line) const;
    int check();
    void cleanUp();

    Options m_o;
    std::mt19937_64 m_rng;
    std::string m_work;
    std::string m_cli;
    Bytes m_app, m_nvds;
    PostgresCluster m_cluster;
    std::vector<std::unique_ptr<Fixture>> m_fixtures;
    std::vector<StationRun> m_runs;
    std::vector<BoardEvent> m_events;
    std::map<std::string, int> m_fixtureOfPort;
    Clock::time_point m_start;
    bool m_stopping = false;
    // The faults' places, in boards handled in all.
    int m_kill1 = 0, m_kill2 = 0, m_pgRestart = 0, m_unplugAt = 0;
    int m_kills = 0;
    bool m_pgDone = false, m_unplugDone = false;
    int m_unplugFixture = 0;
    std::optional<Clock::time_point> m_plugAt, m_pgUpAt;
    double m_removeChance = 0;
    int m_idleRuns = 0;
    std::string m_pgStoppedUtc;  // when the server went, as the record writes times
    int m_inserts = 0, m_removals = 0, m_recordStops = 0, m_otherExits = 0;
    std::vector<std::string> m_faultLog;
};

void Soak::say(const std::string& line) const
{
    std::printf("[%6.1f s] %s\n", secondsSince(m_start), line.c_str());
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

    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t i = 0; i < kAppBytes; ++i)
        m_app.push_back(static_cast<std::uint8_t>(byte(m_rng)));
    for (std::size_t i = 0; i < kNvdsBytes; ++i)
        m_nvds.push_back(static_cast<std::uint8_t>(byte(m_rng)));
    if (!writeBytes(m_work + "/app.bin", m_app) || !writeBytes(m_work + "/cfg.nvds", m_nvds))
        return false;

    if (!m_cluster.start()) {
        std::fprintf(stderr, "halyard-station-soak: %s\n", m_cluster.error().c_str());
        return false;
    }
    say("PostgreSQL on " + m_cluster.url());

    // Where the faults go, in boards handled in all.
    auto at = [&](double from, double to) {
        return static_cast<int>(std::uniform_real_distribution<double>(from, to)(m_rng) * m_o.boards);
    };
    m_kill1 = std::max(3, at(0.20, 0.28));
    m_unplugAt = at(0.32, 0.38);
    m_pgRestart = at(0.44, 0.52);
    m_kill2 = at(0.62, 0.70);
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
    const std::vector<std::string> rest{"--app",      m_work + "/app.bin", "--nvds",           m_work + "/cfg.nvds",
                                        "--identity", kIdentityOption,     "--identity-range", kIdentityRange,
                                        "--record",   m_cluster.url(),     "--station",        kStationName,
                                        "--json"};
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
    const std::string err = m_work + "/station" + std::to_string(run.number) + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
    const bool other = line.find("\"event\":\"stopped\"") != std::string::npos ||
                       line.find("\"event\":\"port\"") != std::string::npos ||
                       line.find("\"event\":\"summary\"") != std::string::npos;
    if (!board && !other)
        return;
    {
        std::ofstream events(m_work + "/events.jsonl", std::ios::app);
        events << run.number << " " << line << "\n";
    }
    const auto o = jsonLine(line);
    if (!o || !board)
        return;
    BoardEvent e;
    e.run = run.number;
    e.key = rowKey(*o);
    e.port = text(*o, "port");
    e.result = text(*o, "result");
    e.identity = text(*o, "identity");
    e.message = text(*o, "message");
    e.endedUtc = text(*o, "ended_utc");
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
    std::ifstream in(m_work + "/station" + std::to_string(run.number) + ".err");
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
    if (auto s = sampleOf(run.pid)) {
        s->t = secondsSince(run.started);
        run.samples.push_back(*s);
    }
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
    if (WIFEXITED(status))
        run.how = "exit " + std::to_string(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        run.how = std::string("killed by signal ") + std::to_string(WTERMSIG(status));
    {
        std::ifstream in(m_work + "/station" + std::to_string(run.number) + ".err");
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("halyard-cli: the station stopped: cannot write the record") ||
                line.starts_with("halyard-cli: the station stopped: cannot reach the record"))
                run.stoppedOnRecord = true;
    }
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
    std::string plan = "faults: SIGKILL after " + std::to_string(m_kill1) + " and " + std::to_string(m_kill2) +
                       " boards, PostgreSQL restart after " + std::to_string(m_pgRestart) + ", " +
                       m_fixtures[static_cast<std::size_t>(m_unplugFixture)]->link + " unplugged after " +
                       std::to_string(m_unplugAt) + "; answer faults:";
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
    auto lastBoard = Clock::now();
    std::size_t eventsSeen = 0;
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

        if (!m_stopping && handled >= m_o.boards) {
            m_stopping = true;
            say(std::to_string(handled) + " boards handled: Ctrl-C to the station");
            ::kill(run.pid, SIGINT);
        }
        if (!m_stopping && m_kills == 0 && handled >= m_kill1) {
            ++m_kills;
            ::kill(run.pid, SIGKILL);
            m_faultLog.push_back("SIGKILL to the station after " + std::to_string(handled) + " boards");
            say(m_faultLog.back());
        }
        if (!m_stopping && m_kills == 1 && handled >= m_kill2 && m_pgDone && !m_pgUpAt) {
            ++m_kills;
            ::kill(run.pid, SIGKILL);
            m_faultLog.push_back("SIGKILL to the station after " + std::to_string(handled) + " boards");
            say(m_faultLog.back());
        }
        if (!m_stopping && !m_unplugDone && handled >= m_unplugAt) {
            m_unplugDone = true;
            Fixture& f = *m_fixtures[static_cast<std::size_t>(m_unplugFixture)];
            const test::SimControlReply reply = test::simControl(f.control, "unplug");
            m_faultLog.push_back("unplugged " + f.link + " after " + std::to_string(handled) + " boards" +
                                 (reply.ok ? "" : " (control: " + reply.error + ")"));
            say(m_faultLog.back());
            m_plugAt = Clock::now() + std::chrono::milliseconds(1500);
        }
        if (m_plugAt && Clock::now() >= *m_plugAt) {
            m_plugAt.reset();
            Fixture& f = *m_fixtures[static_cast<std::size_t>(m_unplugFixture)];
            const test::SimControlReply reply = test::simControl(f.control, "plug");
            say("plugged " + f.link + " again" + (reply.ok ? "" : " (control: " + reply.error + ")"));
        }
        if (!m_stopping && !m_pgDone && handled >= m_pgRestart) {
            m_pgDone = true;
            m_pgStoppedUtc = utcNow();
            m_cluster.stop();
            m_faultLog.push_back("PostgreSQL stopped (immediate) after " + std::to_string(handled) + " boards");
            say(m_faultLog.back());
            m_pgUpAt = Clock::now() + std::chrono::milliseconds(2000);
        }
        if (m_pgUpAt && Clock::now() >= *m_pgUpAt) {
            m_pgUpAt.reset();
            if (!m_cluster.restart()) {
                say("PostgreSQL did not come back: " + m_cluster.error());
                return kExitSetup;
            }
            say("PostgreSQL started again on the same port");
        }

        if (reaped(run, false)) {
            if (m_stopping)
                break;
            if (run.how.starts_with("killed by signal 9")) {
                // The operator starts the killed station again at once.
            } else if (run.how == "exit 1") {
                ++m_recordStops;
            } else {
                ++m_otherExits;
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
            if (run.boards == 0 && ++m_idleRuns >= kIdleRunsLimit) {
                say("the station ended " + std::to_string(kIdleRunsLimit) + " times without a board: giving up");
                m_otherExits += 1000;
                break;
            }
            if (run.boards > 0)
                m_idleRuns = 0;
            // A station that stopped on its record waits for the server.
            while (m_pgUpAt) {
                sleepMs(100);
                if (Clock::now() >= *m_pgUpAt) {
                    m_pgUpAt.reset();
                    if (!m_cluster.restart()) {
                        say("PostgreSQL did not come back: " + m_cluster.error());
                        return kExitSetup;
                    }
                    say("PostgreSQL started again on the same port");
                }
            }
            // The operator takes a moment to start it again (and to swap the boards).
            sleepMs(kRestartPauseMs);
            freshBoards();
            if (!startStation())
                return kExitSetup;
            lastBoard = Clock::now();
            continue;
        }
        if (secondsSince(lastBoard) > kHangSeconds && !m_pgUpAt && !m_plugAt) {
            say("no board for " + std::to_string(kHangSeconds) + " s: the station hangs; SIGKILL");
            m_faultLog.push_back("HANG after " + std::to_string(handled) + " boards");
            ::kill(run.pid, SIGKILL);
            reaped(run, true);
            m_stopping = true;
            m_otherExits += 1000;  // marks the hang for the checks
            break;
        }
        if (m_stopping && secondsSince(lastBoard) > 30) {
            say("the station does not end after Ctrl-C: SIGKILL");
            ::kill(run.pid, SIGKILL);
            reaped(run, true);
            m_otherExits += 1000;
            break;
        }
    }
    const double seconds = secondsSince(m_start);
    const int status = check();
    std::printf("run time: %.1f s (seed %llu)\n", seconds, static_cast<unsigned long long>(m_o.seed));
    return status;
}

int Soak::check()
{
    bool ok = true;
    auto rule = [&](bool held, const std::string& line) {
        std::printf("  %s%s\n", line.c_str(), held ? "" : "   <-- BROKEN");
        ok = ok && held;
    };
    // Stop the simulators first: each writes its board's dump as it ends.
    for (auto& f : m_fixtures)
        f->sim.stop();

    std::printf("\nfaults injected:\n");
    for (const std::string& line : m_faultLog)
        std::printf("  %s\n", line.c_str());
    std::printf("  boards inserted by the operator: %d; taken out while programmed: %d\n", m_inserts, m_removals);

    // Every station has stopped: their sessions fall silent.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int status = 0;
    const auto exported = capture("'" + m_cli + "' record export --format jsonl --record '" + m_cluster.url() + "'",
                                  status);
    if (!exported || status != 0) {
        std::printf("record export failed (status %d)\n", status);
        return kExitBroken;
    }
    std::vector<QJsonObject> rows;
    for (const std::string& line : lines(*exported))
        if (const auto o = jsonLine(line))
            rows.push_back(*o);

    // Identities.
    std::map<std::string, int> identityCount;
    int withIdentity = 0;
    for (const QJsonObject& r : rows)
        if (const std::string id = text(r, "identity"); !id.empty()) {
            ++withIdentity;
            ++identityCount[id];
        }
    int givenTwice = 0;
    for (const auto& [id, n] : identityCount)
        givenTwice += n > 1 ? 1 : 0;
    std::printf("\nidentities:\n");
    rule(true, "given: " + std::to_string(withIdentity) + ", distinct: " + std::to_string(identityCount.size()));
    rule(givenTwice == 0, "given to two boards: " + std::to_string(givenTwice));

    // The pool's own table: each value's state, and the rows whose value is
    // spent or used (spent before the first erase; used once passed).
    const std::string psql = PostgresCluster::binFolder() + "/psql -h 127.0.0.1 -p " +
                             std::to_string(m_cluster.port()) + " -U postgres -d postgres -At -c ";
    const auto states = capture(psql + "\"SELECT state || ' ' || COUNT(*) FROM identities GROUP BY state ORDER BY "
                                       "state\" 2>&1", status);
    std::string stateText;
    for (const std::string& line : lines(states.value_or("")))
        stateText += (stateText.empty() ? "" : ", ") + line;
    rule(status == 0, "values in the pool by state: " + stateText);
    const auto spentRows =
        capture(psql + "\"SELECT COUNT(*) FROM boards b JOIN identities i ON i.pool = b.identity_pool AND i.value = "
                       "b.identity WHERE i.state IN ('spent', 'used')\" 2>&1", status);
    const int spent = status == 0 ? std::atoi(spentRows.value_or("").c_str()) : -1;

    // Boards that reached their erase, from the simulators' logs.
    int erased = 0;
    for (const auto& f : m_fixtures) {
        std::set<int> boards;
        int board = 1;
        std::ifstream in(f->log);
        for (std::string line; std::getline(in, line);) {
            if (line.find("\"event\":\"board-inserted\"") != std::string::npos) {
                if (const auto o = jsonLine(line))
                    board = static_cast<int>(o->value(QLatin1String("board")).toInteger());
            } else if (line.find("\"name\":\"EraseSectors\"") != std::string::npos) {
                boards.insert(board);
            }
        }
        erased += static_cast<int>(boards.size());
    }
    std::printf("\nerase and identity:\n");
    rule(erased == withIdentity && erased == spent,
         "boards that reached their erase: " + std::to_string(erased) + ", record rows with an identity: " +
             std::to_string(withIdentity) + ", of them spent or used in the pool: " + std::to_string(spent) +
             (erased == withIdentity && erased == spent ? " (every board that reached its erase recorded)" : ""));

    // The rows.
    std::map<std::string, int> byResult;
    std::map<std::string, int> keyCount;
    std::map<std::string, const QJsonObject*> rowOf;
    for (const QJsonObject& r : rows) {
        ++byResult[text(r, "result")];
        rowOf[rowKey(r)] = &r;
        ++keyCount[rowKey(r)];
    }
    int duplicates = 0;
    for (const auto& [key, n] : keyCount)
        duplicates += n - 1;
    // A board whose row could not be completed (the server was gone) keeps
    // the row as it was last committed, which reads `interrupted`: a passed
    // board's event says `failed` and why; a board that failed or was
    // cancelled meanwhile keeps its own message, and its station then stops
    // on the record.
    int lost = 0, differ = 0, uncompleted = 0;
    for (const BoardEvent& e : m_events) {
        const auto it = rowOf.find(e.key);
        if (it == rowOf.end()) {
            ++lost;
            std::printf("  lost: %s\n", e.key.c_str());
            continue;
        }
        const std::string result = text(*it->second, "result");
        const bool sameIdentity = text(*it->second, "identity") == e.identity;
        const bool recordDown = e.message.find(kUncompleted) != std::string::npos ||
                                (m_runs[static_cast<std::size_t>(e.run - 1)].stoppedOnRecord &&
                                 !m_pgStoppedUtc.empty() && e.endedUtc >= m_pgStoppedUtc);
        if (recordDown && result == "interrupted" && sameIdentity) {
            ++uncompleted;
        } else if (result != e.result || !sameIdentity) {
            ++differ;
            std::printf("  differs from its event: %s (row %s, event %s)\n", e.key.c_str(), result.c_str(),
                        e.result.c_str());
        }
    }
    std::printf("\nrecord rows:\n");
    std::string results;
    for (const char* r : {"passed", "failed", "cancelled", "interrupted"})
        results += std::string(results.empty() ? "" : ", ") + r + " " + std::to_string(byResult[r]);
    int otherResults = static_cast<int>(rows.size());
    for (const char* r : {"passed", "failed", "cancelled", "interrupted"})
        otherResults -= byResult[r];
    rule(otherResults == 0, "total: " + std::to_string(rows.size()) + " (" + results + ", other " +
                                std::to_string(otherResults) + ")");
    rule(true, "board events printed by the stations: " + std::to_string(m_events.size()));
    rule(duplicates == 0, "duplicates (same station, port, board and start): " + std::to_string(duplicates));
    rule(lost == 0, "rows lost (a board event without its row): " + std::to_string(lost));
    rule(true, "rows left interrupted as their completion could not be written (record down): " +
                   std::to_string(uncompleted));
    rule(differ == 0, "rows that differ from their board event otherwise: " + std::to_string(differ));

    // Every passed board's flash: its images, its identity at 0x10 of NVDS.
    std::map<std::string, const BoardEvent*> eventOf;
    for (const BoardEvent& e : m_events)
        eventOf[e.key] = &e;
    // Dumps by the identity they hold, for passed rows whose event never came
    // (the station was killed after it recorded the board).
    auto expectedFlash = [&](const Bytes& flash, std::uint64_t identity) {
        if (flash.size() < kAppAddress + kAppBytes)
            return false;
        Bytes nvds = m_nvds;
        for (std::size_t i = 0; i < kIdentityWidth; ++i)
            nvds[kIdentityOffset + i] = static_cast<std::uint8_t>(identity >> (8 * i));
        return std::equal(nvds.begin(), nvds.end(), flash.begin()) &&
               std::equal(m_app.begin(), m_app.end(), flash.begin() + kAppAddress);
    };
    int equal = 0, notEqual = 0, byIdentity = 0;
    for (const QJsonObject& r : rows) {
        if (text(r, "result") != "passed")
            continue;
        const std::uint64_t identity = std::stoull(text(r, "identity"), nullptr, 16);
        const auto e = eventOf.find(rowKey(r));
        bool same = false;
        if (e != eventOf.end()) {
            const Fixture& f = *m_fixtures[static_cast<std::size_t>(e->second->fixture)];
            same = expectedFlash(readBytes(f.dump(e->second->simBoard)), identity);
            if (!same)
                std::printf("  flash differs: %s (simulated board %d)\n", rowKey(r).c_str(), e->second->simBoard);
        } else {
            const auto port = m_fixtureOfPort.find(text(r, "port"));
            if (port != m_fixtureOfPort.end()) {
                const Fixture& f = *m_fixtures[static_cast<std::size_t>(port->second)];
                for (int n = 1; n <= f.board && !same; ++n)
                    same = expectedFlash(readBytes(f.dump(n)), identity);
            }
            ++byIdentity;
            if (!same)
                std::printf("  no board holds the flash of %s\n", rowKey(r).c_str());
        }
        (same ? equal : notEqual) += 1;
    }
    std::printf("\npassed boards' flash (images, identity little-endian at NVDS 0x10):\n");
    rule(true, "equal: " + std::to_string(equal) + " (" + std::to_string(byIdentity) +
                   " of them found by identity: passed rows whose event a killed station never printed)");
    rule(notEqual == 0, "not equal: " + std::to_string(notEqual));

    // The station's resources per run.
    std::printf("\nstation process per run (threads / descriptors / RSS KiB: first, max, last; flat: after %.0f s "
                "warm-up, last - first <= %ld / %ld / %ld):\n",
                kWarmUpSeconds, kThreadSlack, kFdSlack, kRssSlackKb);
    for (const StationRun& run : m_runs) {
        std::string line = "run " + std::to_string(run.number) + " (" + run.how + ", " + std::to_string(run.boards) +
                           " boards, " + std::to_string(run.samples.size()) + " samples): ";
        if (run.samples.empty()) {
            rule(true, line + "no samples");
            continue;
        }
        Sample first = run.samples.front(), last = run.samples.back(), max = first;
        for (const Sample& s : run.samples) {
            max.threads = std::max(max.threads, s.threads);
            max.fds = std::max(max.fds, s.fds);
            max.rssKb = std::max(max.rssKb, s.rssKb);
        }
        line += "threads " + std::to_string(first.threads) + ", " + std::to_string(max.threads) + ", " +
                std::to_string(last.threads) + "; fds " + std::to_string(first.fds) + ", " +
                std::to_string(max.fds) + ", " + std::to_string(last.fds) + "; RSS " +
                std::to_string(first.rssKb) + ", " + std::to_string(max.rssKb) + ", " + std::to_string(last.rssKb);
        const auto warm = std::find_if(run.samples.begin(), run.samples.end(),
                                       [](const Sample& s) { return s.t >= kWarmUpSeconds; });
        if (warm == run.samples.end() || last.t - warm->t < kJudgedSeconds) {
            rule(true, line + ": too short to judge");
            continue;
        }
        const bool flat = last.threads - warm->threads <= kThreadSlack && last.fds - warm->fds <= kFdSlack &&
                          last.rssKb - warm->rssKb <= kRssSlackKb;
        rule(flat, line + "; after warm-up " + std::to_string(warm->threads) + "/" + std::to_string(warm->fds) +
                       "/" + std::to_string(warm->rssKb) + ": " + (flat ? "flat" : "GROWS"));
    }

    std::printf("\nstation runs: %zu (killed twice, stopped on the record %d times, other ends %d)\n", m_runs.size(),
                m_recordStops, m_otherExits);
    rule(m_otherExits == 0, "hangs and unexpected ends: " + std::to_string(m_otherExits));
    rule(m_kills == 2 && m_pgDone && m_unplugDone, "every planned fault was injected");
    std::printf("\n%s\n", ok ? "soak: every rule held" : "soak: A RULE WAS BROKEN");
    return ok ? kExitOk : kExitBroken;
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
    m_cluster.stop();
    if (m_o.keep.empty() && !m_work.empty()) {
        std::error_code ec;
        fs::remove_all(m_work, ec);
    }
}

}  // namespace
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
