// The production record at a year's size and beyond: SQLite and PostgreSQL
// records filled to each size (record_fill.h), then, at each size, what a
// station pays per board and what the reading commands pay:
// - a board's whole record sequence (record_probe.h's recordBoard) through
//   one SqlRecordStore, warm (a station keeps its store open), the median,
//   mean and slowest of the timed boards after a warm-up, a board on this
//   record and one on a reference record of kReferenceBoards in turn, and
//   the ratio of their medians; then the same of a board with data fields
//   (record_probe.h's recordFieldBoard: a counter, a list's value and a
//   text), on records whose filled boards hold the same fields;
// - summary: the reader's tallies({}) and spaces() in a new process (SQLite's
//   page cache empty, the system's file cache warm), and `halyard-cli record
//   summary`;
// - export: `halyard-cli record export` as CSV and JSON Lines, its rows
//   counted from its output as they come: rows per second of its whole run
//   and its peak memory (its VmHWM while it runs);
// - find: the reader's find() of random values in a new process (the first
//   one also from a file out of the system's cache, on SQLite), and
//   `halyard-cli record find`.
// One table per database, a row per size; then 32 station processes
// reserving at once on the PostgreSQL server (record_stations.h). Every
// command runs with its address space capped (kAddressLimitBytes), so that
// one that loads the whole record fails instead of taking the machine.
#include "bench/bench_table.h"
#include "bench/child_run.h"
#include "bench/record_fill.h"
#include "bench/record_probe.h"
#include "bench/record_stations.h"
#include "bench/statistics.h"
#include "production/record_location.h"
#include "record/record_connection.h"
#include "record/sql_record_store.h"
#include "tests/record/postgres_cluster.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <optional>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace halyard::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long long kAddressLimitBytes = 4ULL << 30;
constexpr double kCommandTimeoutSeconds = 900;
// How often a command's peak memory is read while it runs.
constexpr std::chrono::milliseconds kMemorySample{5};
constexpr int kStations = 32;
// The record a board's cost is compared with.
constexpr std::uint64_t kReferenceBoards = 10'000;

// The targets.
constexpr double kBoardRatioTarget = 1.2;
constexpr double kSummaryTargetMs = 1000;
constexpr double kFindTargetMs = 10;
constexpr double kExportRowsTarget = 200'000;
constexpr long kExportMemoryTargetKiB = 64 * 1024;

struct Counts {
    int warmupBoards, timedBoards, findLookups, cliFindRuns, stationBoards;
};
constexpr Counts kFull{20, 200, 100, 5, 50};
constexpr Counts kQuick{5, 40, 20, 2, 5};

// A command of this build run to its end: its standard output read as it
// comes (lines counted, the first bytes kept), its standard error kept in a
// file for the reason of a failure, its peak memory read from the system
// every few milliseconds while it runs (wait4's ru_maxrss would count the
// benchmark's own pages, which the child held until its exec).
struct Command {
    bool started = false;
    int exitStatus = -1;
    double seconds = 0;
    long maxRssKiB = 0;
    std::uint64_t lines = 0;
    std::string text;  // the first 64 KiB of its output
    std::string why;   // the first line of its standard error

    bool ok() const { return started && exitStatus == 0; }
};

Command runCommand(const std::string& program, const std::vector<std::string>& args, const std::string& folder)
{
    Command c;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return c;
    ChildIo io;
    io.stdoutFd = out[1];
    io.stderrPath = folder + "/command.err";
    io.addressLimitBytes = kAddressLimitBytes;
    const auto start = Clock::now();
    const int pid = startChild(program, args, io);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return c;
    }
    c.started = true;
    std::vector<char> buffer(1 << 16);
    const auto deadline = start + std::chrono::duration<double>(kCommandTimeoutSeconds);
    auto sampled = Clock::time_point{};
    for (;;) {
        const auto now = Clock::now();
        if (now - sampled >= kMemorySample) {
            c.maxRssKiB = std::max(c.maxRssKiB, peakMemoryKiB(pid));
            sampled = now;
        }
        if (now > deadline) {
            ::kill(pid, SIGKILL);
            c.why = "stopped after " + std::to_string(static_cast<int>(kCommandTimeoutSeconds)) + " s";
            break;
        }
        pollfd fd{out[0], POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(kMemorySample.count())) <= 0)
            continue;
        const ssize_t n = ::read(out[0], buffer.data(), buffer.size());
        if (n <= 0)
            break;
        c.lines += static_cast<std::uint64_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
        if (c.text.size() < buffer.size())
            c.text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // Its output has ended: it is at its end, with its peak behind it.
    c.maxRssKiB = std::max(c.maxRssKiB, peakMemoryKiB(pid));
    ::close(out[0]);
    const ChildResult r = waitChild(pid);
    c.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    c.exitStatus = r.exitStatus;
    if (c.why.empty() && !c.ok()) {
        std::ifstream in(io.stderrPath);
        std::getline(in, c.why);
        if (c.why.empty())
            c.why = r.exitStatus < 0 ? "ended by a signal (over its " +
                                           std::to_string(kAddressLimitBytes >> 30) + " GiB of address space?)"
                                     : "exit " + std::to_string(r.exitStatus);
    }
    return c;
}

Command runCli(const std::vector<std::string>& args, const std::string& folder)
{
    return runCommand("halyard-cli", args, folder);
}

Command runProbe(const std::vector<std::string>& args, const std::string& folder)
{
    std::vector<std::string> all{kRecordChildFlag};
    all.insert(all.end(), args.begin(), args.end());
    return runCommand("halyard-bench", all, folder);
}

// "key value key value ..." of a probe's line.
std::optional<double> field(const std::string& text, const std::string& key)
{
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        if (word == key) {
            double value = 0;
            if (in >> value)
                return value;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A SQLite file's pages leave the system's cache (its dirty ones written
// first), so that the next reader reads them from the disk.
void evictFromCache(const std::string& path)
{
    for (const std::string& file : {path, path + "-wal"}) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

std::string grouped(std::uint64_t n)
{
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string format(const char* pattern, double a, double b = 0)
{
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, pattern, a, b);
    return buffer;
}

// Milliseconds with about three significant digits.
std::string ms(double value)
{
    if (value >= 100)
        return format("%.0f ms", value);
    if (value >= 10)
        return format("%.1f ms", value);
    return format("%.2f ms", value);
}

std::string mib(long kib)
{
    return format("%.1f MB", static_cast<double>(kib) / 1024);
}

// The figures of one size of one database.
struct SizeFigures {
    std::uint64_t boards = 0;
    std::string error;  // the benchmark itself failed here
    double fillSeconds = 0;
    double boardMedianMs = 0, boardMeanMs = 0, boardMaxMs = 0;
    double referenceMedianMs = 0;  // the reference record's, at the same moments
    // The same of a board with data fields.
    double fieldMedianMs = 0, fieldMeanMs = 0, fieldMaxMs = 0;
    double fieldReferenceMedianMs = 0;
    std::uint64_t recorded = 0;  // the boards the benchmark added
    std::uint64_t fieldRecorded = 0;  // of those, the ones with fields (each a list value)
    // The reader's summary in a new process.
    double summaryOpenMs = 0, summaryFirstMs = 0, summaryWarmMs = 0;
    double groupedFirstMs = 0;  // the same grouped as record summary asks
    bool summaryRight = false;  // both counted every board and every value
    Command cliSummary, cliReport, exportCsv, exportJsonl;
    std::uint64_t csvRows = 0, jsonlRows = 0;
    double findFirstMs = 0, findMedianMs = 0, findMaxMs = 0, findEvictedMs = -1;
    int findWrong = 0;
    std::vector<Command> cliFinds;
    double cliFindMs = 0;

    std::uint64_t rows() const { return boards + recorded; }
    // The values the record gave: an identity to every board, a list value
    // to every filled board and every one with fields.
    std::uint64_t given() const { return rows() + boards + fieldRecorded; }
    bool exportRight(const Command& c, std::uint64_t rowsOut) const { return c.ok() && rowsOut == rows(); }
    double rowsPerSecond(const Command& c, std::uint64_t rowsOut) const { return c.seconds > 0 ? rowsOut / c.seconds : 0; }
};

struct Database {
    std::string name;  // "SQLite", "PostgreSQL"
    bool postgres = false;
    std::string skipped;  // why it was not measured
    std::vector<SizeFigures> sizes;
    std::optional<StationsRun> stations;  // on its largest record
    RecordLocation reference;             // kReferenceBoards boards, beside every size
    ValueList referenceList;              // its list (record_fill.h)
    std::uint64_t referenceRecorded = 0;  // the boards the benchmark added to it
    std::uint64_t referenceListed = 0;    // of those, the ones with fields
};

// Where the record of a size is, made empty; and removed again.
class RecordPlace {
public:
    RecordPlace(const std::string& folder, test::PostgresCluster* cluster)
        : m_folder(folder), m_cluster(cluster)
    {
    }

    // `name`: letters, digits and '_' (a database's name as it is).
    std::optional<std::string> make(const std::string& name, std::string& error)
    {
        if (!m_cluster) {
            m_path = m_folder + "/" + name + ".sqlite";
            remove();
            return m_path;
        }
        if (!admin("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)", error) ||
            !admin("CREATE DATABASE " + name, error))
            return std::nullopt;
        m_database = name;
        return "postgresql://postgres@127.0.0.1:" + std::to_string(m_cluster->port()) + "/" + name;
    }
    const std::string& path() const { return m_path; }

    void remove()
    {
        std::error_code ec;
        if (!m_path.empty())
            for (const char* suffix : {"", "-wal", "-shm", "-journal"})
                std::filesystem::remove(m_path + suffix, ec);
        if (!m_database.empty()) {
            std::string error;
            admin("DROP DATABASE IF EXISTS " + m_database + " WITH (FORCE)", error);
            m_database.clear();
        }
    }

private:
    bool admin(const std::string& sql, std::string& error)
    {
        RecordLocation location;
        if (!parseRecordLocation(m_cluster->url(), location, error))
            return false;
        const QString name = newConnectionName();
        bool done = false;
        if (const RecordError opened = openConnection(location, name, RecordAccess::ReadWrite); opened.failed()) {
            error = recordErrorText(opened);
        } else {
            QSqlQuery query(connectionNamed(name));
            done = query.exec(QString::fromStdString(sql));
            if (!done)
                error = databaseWords(query.lastError());
        }
        closeConnection(name);
        return done;
    }

    std::string m_folder;
    test::PostgresCluster* m_cluster;
    std::string m_path;
    std::string m_database;
};

void progress(const std::string& line)
{
    std::fprintf(stderr, "record bench: %s\n", line.c_str());
}

// A record that a station writes boards to, and what they cost.
struct Station {
    explicit Station(const RecordLocation& location)
        : store(location)
    {
    }
    SqlRecordStore store;
    std::uint64_t nextValue = 0;  // the value its next board must be given
    std::vector<double> times;
    const ValueList* list = nullptr;  // its boards with fields reserve from it
    std::uint64_t nextSlot = 0;       // the list's value their next one must be given
    std::vector<double> fieldTimes;

    // One board, timed when `timed`; false with `error` set when it fails.
    bool board(bool timed, std::string& error)
    {
        const auto at = Clock::now();
        const BoardOutcome board = recordBoard(store, fillPool(), "bench-station", "/dev/ttyBENCH",
                                               static_cast<std::uint32_t>(times.size() + 1));
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - at).count();
        if (!board.ok) {
            error = board.error;
            return false;
        }
        if (board.value != nextValue) {
            error = "a board was given " + std::to_string(board.value) + ", not the next value " +
                    std::to_string(nextValue);
            return false;
        }
        ++nextValue;
        if (timed)
            times.push_back(took);
        return true;
    }

    // One board with data fields, the same way.
    bool fieldBoard(bool timed, std::string& error)
    {
        const auto at = Clock::now();
        const BoardOutcome board = recordFieldBoard(store, fillPool(), *list, "bench-station", "/dev/ttyBENCH",
                                                    static_cast<std::uint32_t>(times.size() + fieldTimes.size() + 1));
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - at).count();
        if (!board.ok) {
            error = board.error;
            return false;
        }
        if (board.value != nextValue || board.listIndex != nextSlot) {
            error = "a board with fields was given " + std::to_string(board.value) + " and " +
                    list->values.at(board.listIndex) + ", not the next " + std::to_string(nextValue) + " and " +
                    list->values.at(nextSlot);
            return false;
        }
        ++nextValue;
        ++nextSlot;
        if (timed)
            fieldTimes.push_back(took);
        return true;
    }
};

double mean(const std::vector<double>& times)
{
    return std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
}

// A board's whole sequence, warm, after a warm-up, on the record of this
// size and on the reference record in turn: the machine's speed drifts from
// minute to minute by more than the ratio judged, while boards next to each
// other see the same machine.
bool measureBoards(Database& db, const RecordLocation& location, const Counts& counts, SizeFigures& f)
{
    Station big(location), reference(db.reference);
    if (!big.store.open() || !reference.store.open()) {
        f.error = "open: " + big.store.errorString() + reference.store.errorString();
        return false;
    }
    big.nextValue = f.boards + 1;
    reference.nextValue = kReferenceBoards + db.referenceRecorded + 1;
    const ValueList bigList = fillList(f.boards);
    big.list = &bigList;
    big.nextSlot = f.boards;
    reference.list = &db.referenceList;
    reference.nextSlot = kReferenceBoards + db.referenceListed;
    std::string error;
    for (int i = 0; i < counts.warmupBoards + counts.timedBoards; ++i) {
        const bool timed = i >= counts.warmupBoards;
        // Either one first, in turn.
        Station& first = i % 2 ? big : reference;
        Station& second = i % 2 ? reference : big;
        const bool done = first.board(timed, error) && second.board(timed, error);
        f.recorded = big.nextValue - f.boards - 1;
        db.referenceRecorded = reference.nextValue - kReferenceBoards - 1;
        if (!done) {
            f.error = error;
            return false;
        }
    }
    f.boardMedianMs = median(big.times);
    f.boardMaxMs = *std::max_element(big.times.begin(), big.times.end());
    f.boardMeanMs = std::accumulate(big.times.begin(), big.times.end(), 0.0) / static_cast<double>(big.times.size());
    f.referenceMedianMs = median(reference.times);
    // Then boards with fields, the same way.
    for (int i = 0; i < counts.warmupBoards + counts.timedBoards; ++i) {
        const bool timed = i >= counts.warmupBoards;
        Station& first = i % 2 ? big : reference;
        Station& second = i % 2 ? reference : big;
        const bool done = first.fieldBoard(timed, error) && second.fieldBoard(timed, error);
        f.recorded = big.nextValue - f.boards - 1;
        f.fieldRecorded = big.nextSlot - f.boards;
        db.referenceRecorded = reference.nextValue - kReferenceBoards - 1;
        db.referenceListed = reference.nextSlot - kReferenceBoards;
        if (!done) {
            f.error = error;
            return false;
        }
    }
    f.fieldMedianMs = median(big.fieldTimes);
    f.fieldMaxMs = *std::max_element(big.fieldTimes.begin(), big.fieldTimes.end());
    f.fieldMeanMs = mean(big.fieldTimes);
    f.fieldReferenceMedianMs = median(reference.fieldTimes);
    return true;
}

bool measureSize(Database& db, RecordPlace& place, std::uint64_t boards, const Counts& counts, bool stationsHere,
                 const std::string& folder)
{
    SizeFigures f;
    f.boards = boards;
    std::string error;
    const std::optional<std::string> where = place.make("record_" + std::to_string(boards), error);
    RecordLocation location;
    if (!where || !parseRecordLocation(*where, location, error)) {
        f.error = error;
        db.sizes.push_back(f);
        return false;
    }
    const std::string tag = db.name + ", " + grouped(boards) + " boards";
    progress(tag + ": filling");
    // In a process of its own, so that what the fill's connection holds is
    // gone when the benchmark goes on.
    const Command fill = runProbe({"fill", *where, std::to_string(boards)}, folder);
    if (!fill.ok()) {
        f.error = "fill: " + fill.why;
        db.sizes.push_back(f);
        return false;
    }
    f.fillSeconds = fill.seconds;
    progress(tag + ": filled in " + format("%.1f s", f.fillSeconds) + "; a board's record sequence");
    if (!measureBoards(db, location, counts, f)) {
        db.sizes.push_back(f);
        return false;
    }
    progress(tag + ": summary");
    const Command summary = runProbe({"summary", *where, "every"}, folder);
    const Command bySummary = runProbe({"summary", *where, "summary"}, folder);
    if (!summary.ok() || !bySummary.ok()) {
        f.error = "summary: " + summary.why + bySummary.why;
        db.sizes.push_back(f);
        return false;
    }
    f.summaryOpenMs = field(summary.text, "open_ms").value_or(0);
    f.summaryFirstMs = field(summary.text, "first_ms").value_or(0);
    f.summaryWarmMs = field(summary.text, "warm_ms").value_or(0);
    f.groupedFirstMs = field(bySummary.text, "first_ms").value_or(0);
    f.summaryRight = true;
    for (const Command* c : {&summary, &bySummary})
        f.summaryRight = f.summaryRight && field(c->text, "tallied").value_or(0) == static_cast<double>(f.rows()) &&
                         field(c->text, "given").value_or(0) == static_cast<double>(f.given());
    f.cliSummary = runCli({"record", "summary", "--record", *where}, folder);
    f.cliReport = runCli({"record", "report", "--record", *where, "--output", folder + "/report.html"}, folder);
    progress(tag + ": export");
    f.exportCsv = runCli({"record", "export", "--record", *where}, folder);
    f.csvRows = f.exportCsv.lines > 0 ? f.exportCsv.lines - 1 : 0;  // less the header
    f.exportJsonl = runCli({"record", "export", "--format", "jsonl", "--record", *where}, folder);
    f.jsonlRows = f.exportJsonl.lines;
    progress(tag + ": find");
    const std::string seed = std::to_string(boards % 1000 + 7);
    if (!db.postgres) {
        evictFromCache(place.path());
        const Command cold = runProbe({"find", *where, "1", std::to_string(boards), seed}, folder);
        if (cold.ok())
            f.findEvictedMs = field(cold.text, "first_ms").value_or(-1);
    }
    const Command found =
        runProbe({"find", *where, std::to_string(counts.findLookups), std::to_string(boards), seed}, folder);
    if (!found.ok()) {
        f.error = "find: " + found.why;
        db.sizes.push_back(f);
        return false;
    }
    f.findFirstMs = field(found.text, "first_ms").value_or(0);
    f.findMedianMs = field(found.text, "median_ms").value_or(0);
    f.findMaxMs = field(found.text, "max_ms").value_or(0);
    f.findWrong = static_cast<int>(field(found.text, "wrong").value_or(counts.findLookups));
    std::vector<double> cliTimes;
    for (int i = 0; i < counts.cliFindRuns; ++i) {
        char value[24];
        std::snprintf(value, sizeof value, "0x%08llx",
                      static_cast<unsigned long long>(1 + (boards / (counts.cliFindRuns + 1)) * (i + 1) % boards));
        f.cliFinds.push_back(runCli({"record", "find", value, "--record", *where}, folder));
        cliTimes.push_back(f.cliFinds.back().seconds * 1000);
    }
    f.cliFindMs = median(cliTimes);
    if (stationsHere) {
        progress(tag + ": " + std::to_string(kStations) + " stations at once");
        db.stations = runStations(*where, "stations", kStations, counts.stationBoards, folder);
    }
    db.sizes.push_back(f);
    return true;
}

// --- the tables ---

void printTable(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows)
{
    std::vector<std::size_t> width(header.size());
    for (std::size_t i = 0; i < header.size(); ++i) {
        width[i] = header[i].size();
        for (const auto& row : rows)
            width[i] = std::max(width[i], row[i].size());
    }
    const auto line = [&](const std::vector<std::string>& cells) {
        std::string text = "|";
        for (std::size_t i = 0; i < cells.size(); ++i)
            text += " " + cells[i] + std::string(width[i] - cells[i].size(), ' ') + " |";
        std::printf("%s\n", text.c_str());
    };
    line(header);
    std::vector<std::string> rule;
    for (const std::size_t w : width)
        rule.push_back(std::string(w, '-'));
    line(rule);
    for (const auto& row : rows)
        line(row);
}

// Why commands failed, numbered below the table that refers to them.
class Notes {
public:
    std::string refer(const std::string& why)
    {
        auto at = std::find(m_notes.begin(), m_notes.end(), why);
        if (at == m_notes.end())
            at = m_notes.insert(m_notes.end(), why);
        return "[" + std::to_string(at - m_notes.begin() + 1) + "]";
    }
    void print() const
    {
        for (std::size_t i = 0; i < m_notes.size(); ++i)
            std::printf("[%zu] %s\n", i + 1, m_notes[i].c_str());
    }

private:
    std::vector<std::string> m_notes;
};

std::string commandCell(Notes& notes, const Command& c, const std::string& figure)
{
    return c.ok() ? figure : "failed " + notes.refer(c.why) + " after " + ms(c.seconds * 1000);
}

double boardRatio(const SizeFigures& f)
{
    return f.referenceMedianMs > 0 ? f.boardMedianMs / f.referenceMedianMs : 0;
}

double fieldBoardRatio(const SizeFigures& f)
{
    return f.fieldReferenceMedianMs > 0 ? f.fieldMedianMs / f.fieldReferenceMedianMs : 0;
}

// What each target says of a size: its name when missed.
std::vector<std::string> missed(const SizeFigures& f)
{
    std::vector<std::string> out;
    if (boardRatio(f) > kBoardRatioTarget)
        out.push_back("board");
    if (fieldBoardRatio(f) > kBoardRatioTarget)
        out.push_back("board with fields");
    // The summary's target is what record summary asks (the whole record's
    // totals, counted at its grain) and the command itself; the finest grain
    // (every hour, fixture and image), which no command asks for at once, is
    // shown beside it.
    if (!f.summaryRight || f.groupedFirstMs >= kSummaryTargetMs || !f.cliSummary.ok() ||
        f.cliSummary.seconds * 1000 >= kSummaryTargetMs)
        out.push_back("summary");
    if (!f.exportRight(f.exportCsv, f.csvRows) || f.rowsPerSecond(f.exportCsv, f.csvRows) < kExportRowsTarget ||
        !f.exportRight(f.exportJsonl, f.jsonlRows) || f.rowsPerSecond(f.exportJsonl, f.jsonlRows) < kExportRowsTarget)
        out.push_back("export rate");
    if (f.exportCsv.maxRssKiB >= kExportMemoryTargetKiB || f.exportJsonl.maxRssKiB >= kExportMemoryTargetKiB)
        out.push_back("export memory");
    if (f.findWrong > 0 || f.findMedianMs >= kFindTargetMs)
        out.push_back("find");
    return out;
}

std::string exportCell(Notes& notes, const SizeFigures& f, const Command& c, std::uint64_t rows)
{
    if (!c.ok())
        return commandCell(notes, c, {}) + ", " + mib(c.maxRssKiB);
    std::string cell = format("%.0f rows/s, ", f.rowsPerSecond(c, rows)) + mib(c.maxRssKiB);
    if (rows != f.rows())
        cell += ", " + grouped(rows) + " of " + grouped(f.rows()) + " rows";
    return cell;
}

void printDatabase(const Database& db)
{
    std::printf("\nrecord, %s%s\n", db.name.c_str(),
                db.postgres ? " (a throwaway server on this machine, fsync off; its caches warm)"
                            : " (a file in a temporary folder; each probe and command a new process: SQLite's page "
                              "cache empty, the system's file cache warm)");
    if (!db.skipped.empty()) {
        std::printf("skipped: %s\n", db.skipped.c_str());
        return;
    }
    const std::vector<std::string> header{
        "boards", "fill", "board: median (mean, max)", "vs " + grouped(kReferenceBoards) + " (its median)",
        "board with fields: median (mean, max)", "vs " + grouped(kReferenceBoards) + " (its median)",
        "summary: first (again; open)", "as record summary groups", "record summary", "record report", "export csv", "export jsonl",
        db.postgres ? "find: median (first, max)" : "find: median (first, max; from disk)", "record find",
        "targets"};
    std::vector<std::vector<std::string>> rows;
    Notes notes;
    for (const SizeFigures& f : db.sizes) {
        if (!f.error.empty()) {
            std::vector<std::string> row(header.size(), "");
            row[0] = grouped(f.boards);
            row[1] = "failed: " + f.error;
            rows.push_back(row);
            continue;
        }
        const std::vector<std::string> misses = missed(f);
        std::string targets = misses.empty() ? "all met" : "NOT met:";
        for (const std::string& m : misses)
            targets += " " + m;
        std::string find = ms(f.findMedianMs) + " (" + ms(f.findFirstMs) + ", " + ms(f.findMaxMs);
        if (f.findEvictedMs >= 0)
            find += "; " + ms(f.findEvictedMs);
        find += ")";
        if (f.findWrong)
            find += ", " + std::to_string(f.findWrong) + " wrong";
        rows.push_back({grouped(f.boards), format("%.1f s", f.fillSeconds),
                        ms(f.boardMedianMs) + " (" + ms(f.boardMeanMs) + ", " + ms(f.boardMaxMs) + ")",
                        format("%.2fx", boardRatio(f)) + " (" + ms(f.referenceMedianMs) + ")",
                        ms(f.fieldMedianMs) + " (" + ms(f.fieldMeanMs) + ", " + ms(f.fieldMaxMs) + ")",
                        format("%.2fx", fieldBoardRatio(f)) + " (" + ms(f.fieldReferenceMedianMs) + ")",
                        ms(f.summaryFirstMs) + " (" + ms(f.summaryWarmMs) + "; " + ms(f.summaryOpenMs) + ")" +
                            (f.summaryRight ? "" : ", WRONG COUNT"),
                        ms(f.groupedFirstMs),
                        commandCell(notes, f.cliSummary,
                                    ms(f.cliSummary.seconds * 1000) + ", " + mib(f.cliSummary.maxRssKiB)),
                        commandCell(notes, f.cliReport,
                                    ms(f.cliReport.seconds * 1000) + ", " + mib(f.cliReport.maxRssKiB)),
                        exportCell(notes, f, f.exportCsv, f.csvRows), exportCell(notes, f, f.exportJsonl, f.jsonlRows),
                        find, f.cliFinds.empty() ? "-" : commandCell(notes, f.cliFinds.front(), ms(f.cliFindMs)),
                        targets});
    }
    printTable(header, rows);
    notes.print();
    std::printf("board: startBoard, reserveIdentity, spendIdentity, finishBoard, markIdentityUsed through one open "
                "store (warm), after a warm-up; vs: the median over that of a record of %s boards, a board on\n"
                "each in turn (target at most %.1fx).\n"
                "board with fields: the same of a board with data fields (a counter, a list's value, a text; every filled board holds them): "
                "startBoard, reserveIdentity + reserveListValue, spendIdentity + spendListValue,\n"
                "finishBoard (its 3 field values), markIdentityUsed + markListValueUsed (same target).\n"
                "summary: the reader's tallies({}) + spaces() at their finest grain (every hour, fixture and image), the first call in a new process, "
                "again: the median of 5 more in it; open: the reader's open() before them; as record summary groups:\n"
                "tallies({}, kSummaryGrouping) + spaces(), the first call in a new process (target under %.0f ms, and for record summary).\n"
                "record summary, report (HTML to a file), export, find: the whole halyard-cli process (its start included), peak memory from "
                "/proc (VmHWM); export's rows counted from its output (targets: %.0f rows/s, under %ld MB).\n"
                "find: the reader's find() of random values of the filled space (target: median under %.0f ms).\n",
                grouped(kReferenceBoards).c_str(), kBoardRatioTarget, kSummaryTargetMs, kExportRowsTarget, kExportMemoryTargetKiB / 1024, kFindTargetMs);
}

void printStations(const StationsRun& run, const std::string& where)
{
    std::printf("\n%d station processes reserving at once on one PostgreSQL server (%s), %d boards each:\n",
                run.stations, where.c_str(), run.boardsEach);
    if (!run.error.empty())
        std::printf("  failed: %s\n", run.error.c_str());
    std::printf("  %s reservations in %.2f s: %.0f reservations/s (a board's whole sequence: median %s, slowest %s)\n"
                "  given twice: %s, missing of the first %s: %s, beyond them: %s\n",
                grouped(run.values).c_str(), run.seconds, run.reservationsPerSecond, ms(run.boardMedianMs).c_str(),
                ms(run.boardMaxMs).c_str(), grouped(run.duplicates).c_str(),
                grouped(static_cast<std::uint64_t>(run.stations) * static_cast<std::uint64_t>(run.boardsEach)).c_str(),
                grouped(run.missing).c_str(), grouped(run.outside).c_str());
}

// The summary table's rows: each target at the largest size measured.
void addRows(std::vector<BenchRow>& rows, const Database& db)
{
    const std::string what = "record, " + db.name;
    if (!db.skipped.empty()) {
        rows.push_back({what, "skipped: " + db.skipped, "-", "-", false, true});
        return;
    }
    const SizeFigures* big = nullptr;
    for (const SizeFigures& f : db.sizes)
        if (f.error.empty())
            big = &f;
    for (const SizeFigures& f : db.sizes)
        if (!f.error.empty())
            rows.push_back({what + ", " + grouped(f.boards) + " boards", "failed: " + f.error, "-", "-", false, false});
    if (!big)
        return;
    const std::string at = what + ", " + grouped(big->boards) + " boards: ";
    const double ratio = boardRatio(*big);
    rows.push_back({at + "a board's record sequence", ms(big->boardMedianMs) + format(" (%.2fx)", ratio),
                    ms(big->referenceMedianMs) + " at " + grouped(kReferenceBoards), format("at most %.1fx", kBoardRatioTarget),
                    ratio <= kBoardRatioTarget});
    const double fieldRatio = fieldBoardRatio(*big);
    rows.push_back({at + "a board with data fields", ms(big->fieldMedianMs) + format(" (%.2fx)", fieldRatio),
                    ms(big->fieldReferenceMedianMs) + " at " + grouped(kReferenceBoards),
                    format("at most %.1fx", kBoardRatioTarget), fieldRatio <= kBoardRatioTarget});
    rows.push_back({at + "summary (reader's tallies at record summary's grain + spaces(), new process)",
                    ms(big->groupedFirstMs), "-", "under " + ms(kSummaryTargetMs),
                    big->summaryRight && big->groupedFirstMs < kSummaryTargetMs});
    rows.push_back({at + "halyard-cli record summary", big->cliSummary.ok() ? ms(big->cliSummary.seconds * 1000) : "failed: " + big->cliSummary.why,
                    "-", "under " + ms(kSummaryTargetMs),
                    big->cliSummary.ok() && big->cliSummary.seconds * 1000 < kSummaryTargetMs});
    for (const auto& [name, c, n] : {std::tuple{"export csv", &big->exportCsv, big->csvRows},
                                     std::tuple{"export jsonl", &big->exportJsonl, big->jsonlRows}}) {
        rows.push_back({at + name + ": rows/s", c->ok() ? format("%.0f", big->rowsPerSecond(*c, n)) : "failed: " + c->why,
                        "-", format("at least %.0f", kExportRowsTarget),
                        big->exportRight(*c, n) && big->rowsPerSecond(*c, n) >= kExportRowsTarget});
        rows.push_back({at + name + ": peak memory", mib(c->maxRssKiB), "-", "under " + mib(kExportMemoryTargetKiB),
                        c->ok() && c->maxRssKiB < kExportMemoryTargetKiB});
    }
    rows.push_back({at + "find (reader, median)", ms(big->findMedianMs), "-", "under " + ms(kFindTargetMs),
                    big->findWrong == 0 && big->findMedianMs < kFindTargetMs});
}

void addStationsRows(std::vector<BenchRow>& rows, const StationsRun& run, const std::string& where)
{
    const std::string what = "record, PostgreSQL, " + std::to_string(run.stations) + " stations at once (" + where + ")";
    rows.push_back({what + ": reservations/s", run.ran ? format("%.0f", run.reservationsPerSecond) : "failed: " + run.error,
                    "-", "-", run.ran, run.ran});
    rows.push_back({what + ": given twice, missing", grouped(run.duplicates) + ", " + grouped(run.missing), "-", "0, 0",
                    run.right(), run.ran});
}

std::string makeFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "halyard-record-bench-XXXXXX").string();
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

}  // namespace

std::vector<BenchRow> runRecordBench(const std::vector<std::uint64_t>& sizesAsked, bool quick)
{
    // An output that goes away (a pager closed) must not end the benchmark
    // before it has stopped its server and removed its records.
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<BenchRow> rows;
    const Counts counts = quick ? kQuick : kFull;
    std::vector<std::uint64_t> sizes = quick ? std::vector<std::uint64_t>{10'000} : sizesAsked;
    std::sort(sizes.begin(), sizes.end());
    const std::string folder = makeFolder();
    if (folder.empty()) {
        rows.push_back({"record", "cannot make a temporary folder", "-", "-", false, false});
        return rows;
    }
    std::vector<Database> databases(2);
    databases[0].name = "SQLite";
    databases[1].name = "PostgreSQL";
    databases[1].postgres = true;
    for (Database& db : databases) {
        std::optional<StationsRun> fresh;
        std::optional<test::PostgresCluster> cluster;
        if (db.postgres) {
            if (test::PostgresCluster::binFolder().empty()) {
                db.skipped = "PostgreSQL is not installed";
            } else {
                cluster.emplace();
                progress("starting a PostgreSQL server");
                if (!cluster->start())
                    db.skipped = "the server did not start: " + cluster->error();
            }
        }
        RecordPlace place(folder, cluster ? &*cluster : nullptr), reference(folder, cluster ? &*cluster : nullptr);
        if (db.skipped.empty()) {
            std::string error;
            const std::optional<std::string> where = reference.make("reference", error);
            progress(db.name + ": the reference record of " + grouped(kReferenceBoards) + " boards");
            const Command fill =
                where ? runProbe({"fill", *where, std::to_string(kReferenceBoards)}, folder) : Command{};
            if (!fill.ok() || !parseRecordLocation(*where, db.reference, error))
                db.skipped = "the reference record: " + (where ? fill.why : error);
            db.referenceList = fillList(kReferenceBoards);
        }
        if (db.skipped.empty()) {
            for (const std::uint64_t size : sizes) {
                const bool last = size == sizes.back();
                measureSize(db, place, size, counts, db.postgres && last, folder);
                place.remove();
            }
            if (db.postgres) {
                // The same on a new record: its schema made by the first station.
                std::string error;
                if (const std::optional<std::string> where = place.make("record_new", error)) {
                    progress("PostgreSQL, a new record: " + std::to_string(kStations) + " stations at once");
                    fresh = runStations(*where, "identity", kStations, counts.stationBoards, folder);
                    place.remove();
                } else {
                    fresh = StationsRun{};
                    fresh->error = error;
                }
            }
        }
        reference.remove();
        printDatabase(db);
        if (fresh)
            printStations(*fresh, "a new record");
        if (db.stations)
            printStations(*db.stations, "its record of " + grouped(sizes.back()) + " boards, in a space of its own");
        std::fflush(stdout);
        addRows(rows, db);
        if (fresh)
            addStationsRows(rows, *fresh, "a new record");
        if (db.stations)
            addStationsRows(rows, *db.stations, grouped(sizes.back()) + " boards");
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return rows;
}

std::vector<BenchRow> runRecordStationsBench(bool quick)
{
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<BenchRow> rows;
    const Counts counts = quick ? kQuick : kFull;
    if (test::PostgresCluster::binFolder().empty()) {
        rows.push_back({"record, 32 stations at once", "skipped: PostgreSQL is not installed", "-", "-", false, true});
        return rows;
    }
    const std::string folder = makeFolder();
    test::PostgresCluster cluster;
    if (folder.empty() || !cluster.start()) {
        rows.push_back({"record, 32 stations at once", "the server did not start: " + cluster.error(), "-", "-", false,
                        false});
        return rows;
    }
    const StationsRun run = runStations(cluster.url(), "identity", kStations, counts.stationBoards, folder);
    printStations(run, "a new record");
    addStationsRows(rows, run, "a new record");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return rows;
}

}  // namespace halyard::bench
