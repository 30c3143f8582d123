// Station processes reserving at once on one record (record_stations.h).
#include "bench/record_stations.h"

#include "bench/child_run.h"
#include "bench/record_probe.h"
#include "bench/statistics.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace halyard::bench {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReadyTimeoutMs = 120'000;

// A file that is missing or empty gives an empty string, which the caller takes as no message from
// that station.
std::string firstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

StationsRun runStations(const std::string& location, const std::string& space, int stations, int boardsEach,
                        const std::string& folder)
{
    StationsRun run;
    run.stations = stations;
    run.boardsEach = boardsEach;
    int start[2], ready[2];
    // Close-on-exec keeps a station from inheriting pipe ends it was not handed. A stray copy of
    // the start pipe's writing end would keep standard input open, and the stations would wait on
    // after the parent has closed its own.
    if (::pipe2(start, O_CLOEXEC) != 0)
        return run.error = "no pipe", run;
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ::close(start[0]);
        ::close(start[1]);
        return run.error = "no pipe", run;
    }
    std::vector<int> pids;
    std::vector<std::string> outputs, errors;
    for (int i = 0; i < stations; ++i) {
        outputs.push_back(folder + "/station-" + std::to_string(i) + ".out");
        errors.push_back(folder + "/station-" + std::to_string(i) + ".err");
        const int out = ::open(outputs.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ChildIo io;
        io.stdinFd = start[0];
        io.stdoutFd = out;
        io.readyFd = ready[1];
        io.stderrPath = errors.back();
        // A station whose output file cannot be opened is not started. It leaves no pid, and the
        // shorter list is noticed when it is compared with the number asked for.
        const int pid = out >= 0 ? startChild("halyard-bench",
                                              {kRecordChildFlag, "station", location, space, std::to_string(boardsEach)},
                                              io)
                                 : -1;
        if (out >= 0)
            ::close(out);
        if (pid > 0)
            pids.push_back(pid);
    }
    ::close(start[0]);
    ::close(ready[1]);
    // Every station has opened its store when its byte is in (or it ended:
    // the pipe ends once every station has closed its side).
    int readyCount = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    while (readyCount < static_cast<int>(pids.size()) && Clock::now() < deadline) {
        pollfd fd{ready[0], POLLIN, 0};
        // The wait is cut into pieces of at most a second, so the deadline is looked at again even
        // when no byte comes. A poll that fails also leads back to it.
        if (::poll(&fd, 1, 1000) <= 0)
            continue;
        char bytes[64];
        const ssize_t n = ::read(ready[0], bytes, sizeof bytes);
        if (n <= 0)
            break;
        // One read can bring the bytes of several stations: three that became ready together may
        // give n = 3.
        readyCount += static_cast<int>(n);
    }
    ::close(ready[0]);
    const auto began = Clock::now();
    ::close(start[1]);  // the common start
    bool allExited = true;
    for (const int pid : pids) {
        // Waiting in start order does not distort the time: it is taken after the last wait, so it
        // runs to the end of the slowest station.
        const ChildResult r = waitChild(pid);
        allExited = allExited && r.exitStatus == 0;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - began).count();
    if (static_cast<int>(pids.size()) != stations || readyCount != stations || !allExited) {
        // The first station with something in its error file supplies the message. The counts are
        // used only when all the files are empty.
        for (const std::string& path : errors)
            if (const std::string line = firstLine(path); !line.empty() && run.error.empty())
                run.error = line;
        if (run.error.empty())
            run.error = std::to_string(pids.size()) + " stations started, " + std::to_string(readyCount) + " ready";
    }
    const std::uint64_t expected = static_cast<std::uint64_t>(stations) * static_cast<std::uint64_t>(boardsEach);
    // One extra element lets a value be its own index. With 4 stations of 50 boards, 200 values
    // are expected, seen has 201 elements and element 0 stays unused.
    std::vector<int> seen(expected + 1, 0);
    std::vector<double> boardMs;
    for (const std::string& path : outputs) {
        std::ifstream in(path);
        std::uint64_t value = 0;
        double micros = 0;
        while (in >> value >> micros) {
            ++run.values;
            boardMs.push_back(micros / 1000);
            // The range is checked before seen is indexed. A value printed three times adds two
            // duplicates, and one outside the range is not looked at for duplicates.
            if (value == 0 || value > expected)
                ++run.outside;
            else if (++seen[value] > 1)
                ++run.duplicates;
        }
    }
    for (std::uint64_t v = 1; v <= expected; ++v)
        run.missing += seen[v] == 0 ? 1 : 0;
    run.boardMedianMs = median(boardMs);
    for (const double ms : boardMs)
        run.boardMaxMs = std::max(run.boardMaxMs, ms);
    run.reservationsPerSecond = run.seconds > 0 ? static_cast<double>(run.values) / run.seconds : 0;
    // This says only that the run was complete. Duplicate, missing and outside values leave it
    // true, and right() judges them.
    run.ran = run.error.empty() && run.values == expected;
    if (run.error.empty() && !run.ran)
        run.error = std::to_string(run.values) + " values printed of " + std::to_string(expected);
    return run;
}

}  // namespace halyard::bench
