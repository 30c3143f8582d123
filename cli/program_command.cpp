// Starting the runs, waiting for them and summing up; a recorded run first
// checks its record and says what it holds.
#include "cli/program_command.h"

#include "cli/cli_observer.h"
#include "cli/interrupt.h"
#include "cli/job_run.h"
#include "cli/outcome.h"
#include "cli/output_writer.h"
#include "cli/port_runner.h"
#include "cli/run_setup.h"
#include "job/sha256.h"
#include "record/sql_record_store.h"
#include "station/station_setup.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halyard::cli {

int runProgram(const CliOptions& options, const std::atomic<bool>& cancelRequested)
{
    // A job is read and judged before any port is opened.
    std::optional<JobRun> jobRun;
    if (!openJobOf(options, jobRun))
        return kExitUsage;
    if (jobRun && (jobRun->identity || !jobRun->fields.empty()) && !options.recordText) {
        // Without the record nothing would give each board its own value.
        std::fprintf(stderr, "halyard-cli: %s: the job gives every board %s: run it with --record\n",
                     options.runJobPath->c_str(), jobRun->identity ? "an identity" : "its own data fields");
        return kExitUsage;
    }
    const RunRequest request = jobRun ? jobRun->request : makeRunRequest(options, programDirectory());
    const std::optional<IdentityPool>& identity = jobRun ? jobRun->identity : options.identity;
    std::vector<BoardField> fields = jobRun ? jobRun->fields : options.fields;
    const Readback readback = jobRun ? jobRun->readback : Readback::None;
    const bool several = options.ports.size() > 1;

    // With one port its lines carry no prefix and its progress no label.
    std::vector<std::string> labels;
    for (const std::string& port : options.ports)
        labels.push_back(several ? port : std::string{});
    OutputWriter writer(stderr, stdout, OutputWriter::isTerminal(stderr), labels);
    // A reader that closed its pipe cancels the runs as SIGTERM does; unless
    // a signal came first, that is a failure of the run.
    std::atomic<bool> outputFailed{false};
    writer.whenOutputLost([&] {
        if (!cancelRequested.load(std::memory_order_acquire))
            outputFailed.store(true, std::memory_order_release);
        requestCancel();
    });

    std::optional<RecordedRun> recorded;
    if (options.recordText) {
        // The record and the identity's space before any board.
        StationFacts facts;
        SqlRecordStore probe(options.record);
        // The lists read, and no field in the identity's space, before the record is opened.
        if (const std::string error = readStationFields(fields, identity); !error.empty()) {
            writer.writeTexts({}, {"halyard-cli: " + error});
            writer.finish();
            return kExitUsage;
        }
        if (const std::optional<StationProblem> problem =
                checkRecord(probe, options.record, identity, fields, job::sha256, facts)) {
            writer.writeTexts({}, {"halyard-cli: " + problem->text});
            writer.finish();
            return exitStatusOf(*problem);
        }
        probe.close();
        showStationFacts(writer, facts, options.json);
        recorded = RecordedRun{options.record, stationNameOf(options), identity, fields, provenanceOf(options),
                               job::sha256};
        if (jobRun)
            withJobProvenance(recorded->provenance, jobRun->provenance);
    }

    std::vector<std::unique_ptr<CliObserver>> observers;
    std::vector<std::unique_ptr<PortRunner>> runners;
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        const std::string& port = options.ports[i];
        observers.push_back(
            std::make_unique<CliObserver>(writer, port, several ? port + ": " : std::string{}, i, options.json));
        runners.push_back(std::make_unique<PortRunner>(request, *observers.back(), cancelRequested, recorded, readback));
    }
    for (auto& runner : runners)
        runner->begin();
    for (auto& runner : runners)
        runner->join();
    writer.finish();

    int exitCode = kExitOk;
    for (std::size_t i = 0; i < runners.size(); ++i) {
        const OutcomeInfo info = outcomeInfo(runners[i]->outcome());
        if (several)
            writer.writeTexts({}, {options.ports[i] + ": " + info.name + " (exit " + std::to_string(info.exitCode) +
                                   ")"});
        if (exitCode == kExitOk)
            exitCode = info.exitCode;
    }
    if (outputFailed.load(std::memory_order_acquire)) {
        writer.writeTexts({}, {"halyard-cli: the run stopped: " + writer.lostOutputText()});
        if (exitCode == kExitOk || exitCode == kExitInterrupted)
            exitCode = kExitFailed;
    }
    return exitCode;
}

}  // namespace halyard::cli
