// The benchmark's full run as Start's checks prepare it (images loaded and
// checked, the run's options), and the simulator it runs against with the
// wire model's busy times. Shared by the full-run, floor and fleet benchmarks.
#pragma once

#include "bench/bench_images.h"
#include "operation/operation_options.h"
#include "operation/run_images.h"
#include "operation/run_proof.h"
#include "protocol/baud_table.h"
#include "protocol/link.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halyard::bench {

// The simulated chip's busy times with the wire model (milliseconds).
inline constexpr std::uint32_t kPageProgramMs = 1;
inline constexpr std::uint32_t kSectorEraseMs = 5;
inline constexpr std::uint32_t kVerifyMs = 2;

struct PreparedRun {
    std::unique_ptr<RunImages> images = std::make_unique<RunImages>();
    OperationOptions options;
    bool ok = false;
    std::string message;  // the first message of a failed check
};

// The application, NVDS and data images of `files`, with verify: what
// `halyard-cli program --app --nvds --data --data-address` runs.
PreparedRun prepareBenchRun(const BenchImages& files);

// One whole run of `prepared` over `link` on `port` at the baud-table row
// `row` of `crystal`, proving what it wrote by `readback` (None: a plain
// run); true when it succeeded.
bool runPrepared(ILink& link, const std::string& port, Crystal crystal, std::size_t row, PreparedRun& prepared,
                 Readback readback = Readback::None);

// halyard-sim's arguments: quiet, the crystal, and with `wire` the wire model
// with the busy times above.
std::vector<std::string> benchSimArgs(bool crystal32, bool wire);

}  // namespace halyard::bench
