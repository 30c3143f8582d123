// Starting the runs, waiting for them and summing up; a recorded run first
// checks its record and says what it holds.
#include "cli/program_command.h"

#include "cli/cli_observer.h"
#include "cli/output_writer.h"
#include "cli/port_runner.h"
#include "cli/run_setup.h"
#include "job/sha256.h"
#include "record/sql_record_store.h"
#include "station/station_setup.h"

#include <memory>
#include <string>
#include <vector>

namespace halyard::cli {

int runProgram(const CliOptions& options, const std::atomic<bool>& cancelRequested)
{
    const RunRequest request = makeRunRequest(options, programDirectory());
    const bool several = options.ports.size() > 1;

    // With one port its lines carry no prefix and its progress no label.
    std::vector<std::string> labels;
    for (const std::string& port : options.ports)
        labels.push_back(several ? port : std::string{});
    OutputWriter writer(stderr, stdout, OutputWriter::isTerminal(stderr), labels);

    std::optional<RecordedRun> recorded;
    if (options.recordText) {
        // The record and the identity's space before any board.
        StationFacts facts;
        SqlRecordStore probe(options.record);
        if (const std::optional<StationProblem> problem = checkRecord(probe, options.record, options.identity, facts)) {
            writer.writeTexts({}, {"halyard-cli: " + problem->text});
            writer.finish();
            return exitStatusOf(*problem);
        }
        probe.close();
        showStationFacts(writer, facts, options.json);
        recorded = RecordedRun{options.record, stationNameOf(options), options.identity, provenanceOf(options),
                               job::sha256};
    }

    std::vector<std::unique_ptr<CliObserver>> observers;
    std::vector<std::unique_ptr<PortRunner>> runners;
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        const std::string& port = options.ports[i];
        observers.push_back(
            std::make_unique<CliObserver>(writer, port, several ? port + ": " : std::string{}, i, options.json));
        runners.push_back(std::make_unique<PortRunner>(request, *observers.back(), cancelRequested, recorded));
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
    return exitCode;
}

}  // namespace halyard::cli
