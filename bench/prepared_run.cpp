// The benchmark's prepared run and its simulator's arguments.
#include "bench/prepared_run.h"

#include "images/start_checks.h"
#include "operation/isp_operation.h"
#include "protocol/clock.h"
#include "protocol/observer.h"

#include <atomic>

namespace halyard::bench {
namespace {

// Keeps the first message a check showed, for the table.
class MessageObserver final : public IObserver {
public:
    void showMessage(const Message& message) override
    {
        if (first.empty())
            first = message.text;
    }
    std::string first;
};

}  // namespace

// Runs the checks once and keeps their result for many runs; ok stays false when PrepareRun
// returns no options, and callers must test it because runPrepared does not.
PreparedRun prepareBenchRun(const BenchImages& files)
{
    PreparedRun p;
    RunRequest request;
    request.appPath = files.app;
    request.nvdsPath = files.nvds;
    request.dataPath = files.data;
    request.options.downloadNvds = true;
    request.options.downloadData = true;
    request.dataAddressText = kDataAddressText;
    MessageObserver observer;
    // The callback answers true at once, so the checks never wait for a person.
    const auto options = PrepareRun(request, *p.images, [] { return true; }, observer);
    if (options) {
        p.options = *options;
        p.ok = true;
    }
    p.message = observer.first;
    return p;
}

// Options are copied and the images lent by pointer, so one PreparedRun serves run after run but
// must outlive each call.
bool runPrepared(ILink& link, const std::string& port, Crystal crystal, std::size_t row, PreparedRun& prepared,
                 Readback readback)
{
    NullObserver observer;
    std::atomic<bool> cancel{false};
    RunCounters counters;
    OperationInputs inputs;
    inputs.connection = ConnectionSettings::fromTable(port, crystal, row);
    inputs.options = prepared.options;
    inputs.images = prepared.images.get();
    inputs.counters = &counters;
    // Reports success without touching the image, so repeated runs use the NVDS loaded by
    // prepareBenchRun and no file reading enters the timed run.
    inputs.reloadNvds = [](NvdsImage&, IObserver&) { return true; };
    inputs.readback = readback;
    IspOperation operation(link, SteadyClock::instance(), observer, cancel, std::move(inputs));
    return operation.run().succeeded();
}

std::vector<std::string> benchSimArgs(bool crystal32, bool wire)
{
    std::vector<std::string> args{"--quiet", "--crystal", crystal32 ? "32" : "16"};
    if (wire) {
        // These constants also feed the full-run benchmark's ideal time, so simulator and
        // calculation stay in step: 1 ms per page, 5 ms per sector, 2 ms per verify.
        args.insert(args.end(), {"--wire-model", "--page-program-ms", std::to_string(kPageProgramMs), "--erase-ms",
                                 std::to_string(kSectorEraseMs), "--verify-ms", std::to_string(kVerifyMs)});
    }
    return args;
}

}  // namespace halyard::bench
