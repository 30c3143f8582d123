// Runs a program of this build (beside halyard-bench) as a child and reports
// what it cost: wall time, CPU time and peak memory of that one child
// (wait4 gives its own rusage, not the sum of all children).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace halyard::bench {

struct ChildResult {
    bool started = false;
    int exitStatus = -1;       // -1 when it did not exit normally
    double wallSeconds = 0;
    double cpuSeconds = 0;     // user + system
    long maxRssKiB = 0;
    bool markerSeen = false;   // runUntilMarker: the line appeared
};

// The folder of the running executable.
std::string benchProgramDir();

// Runs `program` (a file in benchProgramDir) with `args` to its end; its
// standard output and error go to /dev/null. `env` adds NAME=VALUE entries.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {});

// Starts `program` with its standard output on a pipe, waits (up to
// timeoutSeconds) for a line beginning with `marker`, then ends it with
// SIGTERM. wallSeconds is the time from the start to the marker.
ChildResult runUntilMarker(const std::string& program, const std::vector<std::string>& args,
                           const std::vector<std::string>& env, const std::string& marker, double timeoutSeconds);

// Runs `program` to its end, handing each line of its standard output to
// onLine as it comes (on the calling thread). Ended with SIGTERM after
// timeoutSeconds.
ChildResult runReadingLines(const std::string& program, const std::vector<std::string>& args,
                            const std::function<void(const std::string&)>& onLine, double timeoutSeconds,
                            const std::vector<std::string>& env = {});

// User and system CPU time a running process has used so far (0 when unknown).
double processCpuSeconds(int pid);

// A child whose standard streams the caller wires itself: standard input
// from `stdinFd` (-1: /dev/null), standard output to `stdoutFd` (-1:
// /dev/null), `readyFd` as its file descriptor 3 (-1: none), standard error
// to the file `stderrPath` (empty: /dev/null). With `addressLimitBytes` the
// child's address space is capped (RLIMIT_AS), so that a program that loads
// more than it should fails instead of taking the machine's memory.
struct ChildIo {
    int stdinFd = -1;
    int stdoutFd = -1;
    int readyFd = -1;
    std::string stderrPath;
    unsigned long long addressLimitBytes = 0;
};
// The child's process id once it runs the program, or -1 when it could not
// be started.
int startChild(const std::string& program, const std::vector<std::string>& args, const ChildIo& io);
// The peak resident memory of a running child since it started its program
// (VmHWM; 0 once it has ended). wait4's ru_maxrss of a child also counts
// the pages of the process it was forked from, before its exec: for the
// child's own peak, read this while it runs.
long peakMemoryKiB(int pid);
// Waits for it; exitStatus -1 when a signal ended it. wallSeconds is left to
// the caller.
ChildResult waitChild(int pid);

}  // namespace halyard::bench
