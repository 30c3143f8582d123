// What the station soak's files share: its options and constants, the
// station's runs with their samples, the simulated fixtures, the events the
// soak reads from the station, the record's absences, and the soak itself
// (driven by station_soak.cpp, counted and judged by soak_checks.cpp).
#pragma once

#include "bench/soak_record.h"
#include "bench/soak_support.h"
#include "tests/support/sim_process.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace halyard::soak {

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

// Samples taken in a station run's first seconds are warm-up: the fixtures'
// threads, ports, the journal and the record connections are still being opened.
constexpr double kWarmUpSeconds = 10.0;
// A run is judged flat only when it was sampled this long after warm-up.
constexpr double kJudgedSeconds = 20.0;
// Allowed growth from the first sample after warm-up to the last: threads
// none (one per fixture and the journal's forwarder, made once); descriptors
// 2 (a port being reopened or a record connection being made at the moment
// of a sample); resident memory 2 MiB (malloc's arenas, Qt's SQL buffers and
// SQLite's page cache settle in steps; a leak of a few KiB per board shows
// well above that over hundreds of boards).
constexpr long kThreadSlack = 0;
constexpr long kFdSlack = 2;
constexpr long kRssSlackKb = 2048;

struct Options {
    int boards = 1000;
    int fixtures = 8;
    std::uint64_t seed = 0;
    std::string keep;  // keep the work folder here
    bool verbose = false;
    int stallSeconds = 30;  // the proxy stalls the record's traffic this long
    int stopSeconds = 60;   // the primary is stopped this long
    int promoteAfterMs = 3000;  // from the primary's end to the standby's promotion
    bool failover = true;
};

struct Sample {
    double t = 0;  // seconds since the run started
    long threads = 0, fds = 0, rssKb = 0;
};

struct StationRun {
    int number = 0;
    pid_t pid = -1;
    int out = -1;  // its standard output (JSON Lines)
    std::string pending;
    Clock::time_point started;
    // When it had checked its record and began its fixtures (its first
    // `record` event, the record in use): a station started while the
    // record is away waits for it first, with a thread and a few descriptors.
    std::optional<Clock::time_point> runningSince;
    double startedAt = 0, endedAt = -1;  // soak seconds
    std::vector<Sample> samples;
    int boards = 0;
    std::string how;  // how it ended
    bool ended = false;
    bool killed = false;  // the soak sent it SIGKILL
    bool stoppedOnRecord = false;  // it said it stopped because it could not write its record
    bool refused = false;          // it did not start: the record was away
    std::optional<long> journalPending;  // its summary's boards left in the journal
    long pendingNow = 0, pendingMax = 0;  // boards waiting to be forwarded, from its record events
    std::string err;  // the path of its standard error
};

struct Fixture {
    int index = 0;
    std::string link, log, dumpPattern, control;
    std::vector<std::string> faults;
    test::SimProcess sim;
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

// A board event of a station: which run printed it, when, and which
// simulated board was in the fixture then.
struct BoardEvent {
    int run = 0;
    std::string key;  // station|port|board|started
    std::string port, result, identity, message, startedUtc, endedUtc;
    int fixture = 0;
    int simBoard = 0;
    double at = 0;  // soak seconds when it was read
};

// A fixture that said it waits for the record, until it said the record
// answers again (or its run ended), and what its station held then.
struct RecordWaitSpan {
    int run = 0;
    int fixture = 0;
    double from = 0, to = -1;
    std::string reason;
    long heldLeased = -1;  // the station's leased values still unused, as estimated (below)
};

// A time the record was away for the station: the proxy stalled, the
// primary stopped, or no primary during the failover.
struct Outage {
    std::string what;
    double from = 0, to = -1;  // soak seconds; to < 0 while it lasts
    std::string fromUtc, toUtc;
    long heldLeased = -1;  // the station's leased values still unused when it began
};

// The shared record's count of leased values at a moment when the station
// had forwarded every board: what the station held then.
struct LeaseSample {
    double at = 0;
    long leased = 0;
};

std::string rowKey(const QJsonObject& o);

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
    void onRecordEvent(StationRun& run, const QJsonObject& o);
    void insert(Fixture& f);
    void freshBoards();
    void watchRemovals();
    void watchQuiet();
    void sample(StationRun& run);
    void sampleLeases(const StationRun& run);
    // The station's leased values unused at `at`: the latest lease sample
    // before it less the boards with an identity printed since.
    long heldLeasedAt(double at) const;
    bool outageActive() const;
    void beginOutage(const std::string& what);
    void endOutage();
    // Reaps the station when it has ended; true then.
    bool reaped(StationRun& run, bool wait);
    std::string lastWords(const StationRun& run) const;
    void say(const std::string& line) const;
    double now() const { return secondsSince(m_start); }
    int check();
    void cleanUp();

    Options m_o;
    std::mt19937_64 m_rng;
    std::string m_work;
    std::string m_cli;
    std::string m_journal;
    Bytes m_app, m_nvds;
    SoakRecord m_record;
    std::vector<std::unique_ptr<Fixture>> m_fixtures;
    std::vector<StationRun> m_runs;
    std::vector<BoardEvent> m_events;
    std::vector<RecordWaitSpan> m_waits;
    std::vector<Outage> m_outages;
    std::vector<LeaseSample> m_leases;
    std::map<std::string, int> m_fixtureOfPort;
    Clock::time_point m_start;
    bool m_stopping = false;
    // The faults' places, in boards handled in all.
    int m_kill1 = 0, m_kill2 = 0, m_stallAt = 0, m_stopAt = 0, m_failoverAt = 0, m_unplugAt = 0;
    // The kill while the primary is stopped, in seconds after it stopped.
    double m_killAwayAfter = 0;
    int m_kills = 0;
    bool m_stallDone = false, m_stopDone = false, m_failoverDone = false, m_unplugDone = false,
         m_killAwayDone = false;
    int m_unplugFixture = 0;
    std::optional<Clock::time_point> m_plugAt, m_resumeAt, m_primaryUpAt, m_promoteAt, m_retryAt;
    double m_removeChance = 0;
    int m_idleRuns = 0;
    int m_inserts = 0, m_removals = 0, m_recordStops = 0, m_refusedStarts = 0, m_otherExits = 0;
    std::vector<std::string> m_faultLog;
};

}  // namespace halyard::soak
