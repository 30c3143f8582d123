// Rows of the benchmark table: every figure beside its reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halyard::bench {

struct BenchRow {
    std::string name;
    std::string measured;
    std::string reference;
    std::string target;
    bool met = true;
    bool ran = true;  // false: the benchmark itself failed (no simulator, a run failed)
};

struct BenchImages;

// Exchange round trips between the command channel and halyard-sim over a pty.
std::vector<BenchRow> runRoundTripBench(double seconds);
// A whole programming run: no pacing against polling, and with the wire model.
std::vector<BenchRow> runFullRunBench(const BenchImages& files, bool quick);
// A station's board proving what it wrote (read-back written and all) beside
// the same board without, against the wire model: the added time over the
// read-back's ideal wire time.
std::vector<BenchRow> runProofBench(const BenchImages& files, bool quick);
// halyard-cli's whole-process time over the floor host's, the same run's bytes.
std::vector<BenchRow> runFloorBench(const BenchImages& files, bool quick);
// halyard-cli programming several simulated targets at once; its peak memory.
std::vector<BenchRow> runFleetBench(const BenchImages& files, bool quick);
// The same full run from the dialog and from halyard-cli: the run's own time.
std::vector<BenchRow> runDialogBench(const BenchImages& files, bool quick);
// The station window with 16 fixtures beside halyard-cli station: run time,
// the UI thread's busy share, the slowest repaint.
std::vector<BenchRow> runStationWindowBench(const BenchImages& files, bool quick);
// halyard: start to window shown.
std::vector<BenchRow> runStartupBench(bool quick);
// The production record filled to each size on SQLite and PostgreSQL: a
// board's record sequence, summary, export and find; then 32 stations
// reserving at once on one server. Prints its own tables as it goes.
std::vector<BenchRow> runRecordBench(const std::vector<std::uint64_t>& sizes, bool quick);
// Only the 32 stations, on a new record.
std::vector<BenchRow> runRecordStationsBench(bool quick);

}  // namespace halyard::bench
