// The station: its set-up (Start's checks for every fixture, the record and
// the identity's space), then the fixtures' loops, the summary and the exit
// status.
#include "cli/station_command.h"

#include "cli/interrupt.h"
#include "cli/job_run.h"
#include "cli/json_events.h"
#include "cli/outcome.h"
#include "cli/output_writer.h"
#include "cli/run_setup.h"
#include "cli/station_journal_setup.h"
#include "cli/station_observer.h"
#include "job/sha256.h"
#include "link/port_thread.h"
#include "link/serial_port.h"
#include "protocol/clock.h"
#include "record/sql_record_store.h"
#include "record/station_record.h"
#include "station/fixture_loop.h"
#include "station/record_wait.h"
#include "station/station_setup.h"
#include "station/station_summary.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halyard::cli {
namespace {

// How often the main thread looks for Ctrl-C while the fixtures run.
constexpr unsigned long kInterruptPollMs = 20;

// A station that starts while its record does not answer waits for it
// (saying so once, as a fixture does), trying again every kRecordRetryMs:
// a station restarted while the server is away takes boards once it is
// back, and its journal is forwarded first. False when Ctrl-C ends the wait.
class StartWait {
public:
    StartWait(OutputWriter& writer, const std::atomic<bool>& cancel, bool json)
        : m_writer(writer), m_cancel(cancel), m_json(json)
    {
    }
    bool again(const RecordError& error)
    {
        if (!m_said) {
            m_writer.writeTexts({}, {recordWaitingText(error)});
            if (m_json)
                m_writer.writeJson(recordWaitEvent(std::nullopt, &error));
            m_said = true;
        }
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kRecordRetryMs) {
            if (m_cancel.load(std::memory_order_acquire))
                return false;
            QThread::msleep(kInterruptPollMs);
        }
        return !m_cancel.load(std::memory_order_acquire);
    }
    // The record answered: said once, when it had been waited for.
    void answered()
    {
        if (!m_said)
            return;
        m_writer.writeTexts({}, {"the record answers again"});
        if (m_json)
            m_writer.writeJson(recordWaitEvent(std::nullopt, nullptr));
        m_said = false;
    }

private:
    OutputWriter& m_writer;
    const std::atomic<bool>& m_cancel;
    bool m_json;
    bool m_said = false;
};

QJsonObject tallyJson(const FixtureTally& t, double seconds)
{
    QJsonObject o;
    o.insert(QStringLiteral("port"), QString::fromStdString(t.port));
    o.insert(QStringLiteral("boards"), static_cast<qint64>(t.boards()));
    o.insert(QStringLiteral("passed"), static_cast<qint64>(t.passed));
    o.insert(QStringLiteral("failed"), static_cast<qint64>(t.failed));
    o.insert(QStringLiteral("cancelled"), static_cast<qint64>(t.cancelled));
    o.insert(QStringLiteral("yield"), t.boards() ? static_cast<double>(t.passed) / t.boards() : QJsonValue());
    o.insert(QStringLiteral("boardsPerHour"), seconds > 0 ? t.boards() * 3600.0 / seconds : QJsonValue());
    return o;
}

// outputFailed: an output that could not be written ended the station (as it
// fails a record export), not a signal.
int exitStatusOf(const std::vector<FixtureResult>& results, bool interrupted, bool outputFailed)
{
    bool failed = outputFailed;
    for (const FixtureResult& r : results) {
        if (r.stop == FixtureStop::PoolExhausted)
            return kExitPoolExhausted;
        failed = failed || r.tally.failed > 0 || r.stop == FixtureStop::RecordFailed ||
                 r.stop == FixtureStop::RecordConflict;
    }
    if (failed)
        return kExitFailed;
    return interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace

int runStation(const CliOptions& options, const std::atomic<bool>& cancelRequested)
{
    // A job is read and judged before any port is opened.
    std::optional<JobRun> jobRun;
    if (!openJobOf(options, jobRun))
        return kExitUsage;
    const RunRequest request = jobRun ? jobRun->request : makeRunRequest(options, programDirectory());
    const std::string station = stationNameOf(options);
    const bool several = options.ports.size() > 1;
    std::vector<std::string> labels;
    for (const std::string& port : options.ports)
        labels.push_back(several ? port : std::string{});
    OutputWriter writer(stderr, stdout, OutputWriter::isTerminal(stderr), labels);
    // A reader that closed its pipe ends the station as SIGTERM does; unless
    // a signal came first, that is a failure of the run.
    std::atomic<bool> outputFailed{false};
    writer.whenOutputLost([&] {
        if (!cancelRequested.load(std::memory_order_acquire))
            outputFailed.store(true, std::memory_order_release);
        requestCancel();
    });

    std::vector<std::unique_ptr<StationObserver>> observers;
    for (std::size_t i = 0; i < options.ports.size(); ++i)
        observers.push_back(std::make_unique<StationObserver>(
            writer, options.ports[i], several ? options.ports[i] + ": " : std::string{}, i, options.json));

    // Start's checks for every fixture before any board: the images, the
    // port, the addresses, the identity's place, the record and the
    // identity's space.
    SqlRecordStore probe(options.record);
    StationRequest setupRequest;
    setupRequest.run = request;
    setupRequest.ports = options.ports;
    setupRequest.station = station;
    setupRequest.identity = jobRun ? jobRun->identity : options.identity;
    setupRequest.fields = jobRun ? jobRun->fields : options.fields;
    setupRequest.provenance = provenanceOf(options);
    if (jobRun) {
        setupRequest.readback = jobRun->readback;
        withJobProvenance(setupRequest.provenance, jobRun->provenance);
    }
    setupRequest.record = options.record;
    setupRequest.sha256 = job::sha256;
    setupRequest.makeLink = [] { return std::make_unique<CSerialPort>(); };
    setupRequest.checkObserver = [&](std::size_t i) -> IObserver& { return observers[i]->runObserver(); };
    setupRequest.store = &probe;
    StationSetup setup = prepareStation(setupRequest);
    probe.close();
    // A station that ran on this record before (its journal is there) is
    // waited for when the record does not answer: it may be restarted after
    // a crash while the server is away, and goes on once it is back. One
    // that never ran here is refused at once (a mistyped server is said,
    // not waited for).
    const bool ranBefore =
        options.record.kind == RecordLocation::Kind::PostgreSql &&
        QFileInfo::exists(QString::fromStdString(options.journalPath.value_or(defaultJournalPath(station, options.record))));
    StartWait startWait(writer, cancelRequested, options.json);
    while (ranBefore && !setup.ready() && setup.problem->check == StationProblem::Check::Record &&
           setup.problem->recordError.transient()) {
        if (!startWait.again(setup.problem->recordError)) {
            writer.finish();
            return kExitInterrupted;
        }
        setup = prepareStation(setupRequest);
        probe.close();
    }
    if (setup.ready())
        startWait.answered();
    if (!setup.ready()) {
        if (setup.problem->check != StationProblem::Check::StartChecks)  // those the fixture's observer said
            writer.writeTexts({}, {"halyard-cli: " + setup.problem->text});
        writer.finish();
        return exitStatusOf(*setup.problem);
    }
    showStationFacts(writer, setup.facts, options.json);
    if (cancelRequested.load(std::memory_order_acquire)) {
        writer.finish();
        if (outputFailed.load(std::memory_order_acquire)) {
            writer.writeTexts({}, {"halyard-cli: the station stopped: " + writer.lostOutputText()});
            return kExitFailed;
        }
        return kExitInterrupted;
    }

    // A PostgreSQL record shared by a line: the boards go first into the
    // station's journal, forwarded from there (an SQLite record is written
    // straight). What an earlier run left in it is forwarded now.
    std::unique_ptr<StationRecord> stationRecord;
    std::uint64_t pendingShown = 0;
    if (options.record.kind == RecordLocation::Kind::PostgreSql) {
        StationRecordOptions journal;
        journal.record = options.record;
        journal.station = station;
        journal.fixtures = options.ports.size();
        journal.journalPath = options.journalPath.value_or(defaultJournalPath(station, options.record));
        std::string error;
        if (!prepareJournalFolder(journal.journalPath, error)) {
            writer.writeTexts({}, {"halyard-cli: " + error});
            writer.finish();
            return kExitUsage;
        }
        stationRecord = std::make_unique<StationRecord>(journal);
        // What an earlier run left in the journal is forwarded before the
        // first board: a record away at this moment is waited for.
        while (!stationRecord->open() && stationRecord->lastError().transient()) {
            if (!startWait.again(stationRecord->lastError())) {
                writer.finish();
                return kExitInterrupted;
            }
            stationRecord = std::make_unique<StationRecord>(journal);
        }
        if (stationRecord->lastError().failed()) {
            writer.writeTexts({}, {"halyard-cli: " + recordErrorText(stationRecord->lastError())});
            writer.finish();
            return kExitUsage;
        }
        startWait.answered();
        // Called on the forwarder's thread; the writer takes turns.
        stationRecord->onChange([&](const StationRecordState& state) {
            if (const auto line = pendingLine(pendingShown, state.pendingBoards))
                writer.writeTexts({}, {*line});
            if (options.json && state.pendingBoards != pendingShown)
                writer.writeJson(recordStateEvent(options.record, state));
            pendingShown = state.pendingBoards;
        });
    }

    // Each fixture's loop on its own thread, with its own serial port and
    // its own connection to the record (both belong to the thread that uses
    // them).
    StationControl control(options.ports.size(), options.boards);
    std::vector<std::unique_ptr<PortTask<FixtureResult>>> runners;
    for (std::size_t i = 0; i < options.ports.size(); ++i)
        runners.push_back(std::make_unique<PortTask<FixtureResult>>([&, i] {
            std::unique_ptr<IRecordStore> store = stationRecord ? stationRecord->fixtureStore()
                                                                : std::make_unique<SqlRecordStore>(options.record);
            CSerialPort link;
            return runFixture(link, SteadyClock::instance(), *observers[i], *store, control, i, setup.plans[i]);
        }));
    QElapsedTimer elapsed;
    elapsed.start();
    for (auto& runner : runners)
        runner->begin();
    std::vector<FixtureResult> results;
    std::vector<FixtureTally> tallies;
    for (auto& runner : runners) {
        while (!runner->finishedWithin(kInterruptPollMs)) {
            // The boards under way end cancelled, in the journal; the
            // station's record then forwards what it can within its bound
            // (a record that answers again at that moment still gets them).
            if (cancelRequested.load(std::memory_order_acquire) && !control.interrupted())
                control.interrupt();
        }
        results.push_back(runner->result());
        tallies.push_back(runner->result().tally);
    }
    const double seconds = static_cast<double>(elapsed.elapsed()) / 1000.0;
    // What the journal could not forward within close()'s bound stays in
    // it for the next start.
    std::optional<std::uint64_t> leftInJournal;
    if (stationRecord) {
        stationRecord->close();
        leftInJournal = stationRecord->state().pendingBoards;
    }
    writer.finish();
    const bool interrupted = control.interrupted() || cancelRequested.load(std::memory_order_acquire);
    const int status = exitStatusOf(results, interrupted, outputFailed.load(std::memory_order_acquire));

    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f s", seconds);
    const std::string heading = "station " + station + " summary, " + duration + ":";
    writer.writeTexts({}, {heading, stationSummary(tallies, seconds)});
    if (leftInJournal)
        writer.writeTexts({}, {"record: " + std::to_string(*leftInJournal) +
                                   (*leftInJournal == 1 ? " board" : " boards") + " left in the journal"});
    // What each space has given, kept and left now, by every station on the
    // record, for a station that gives data fields.
    const std::vector<BoardField>& fields = setup.plans.front().fields;
    if (std::any_of(fields.begin(), fields.end(), [](const BoardField& f) { return f.given(); })) {
        SqlRecordStore reader(options.record);
        std::optional<std::vector<IdentitySpaceFacts>> spaces;
        if (reader.open())
            spaces = readSpaceFacts(reader, setupRequest.identity, fields, job::sha256);
        if (spaces)
            writer.writeTexts({}, {spaceSummary(*spaces)});
    }
    if (const std::string reason = control.stopReason(); !reason.empty())
        writer.writeTexts({}, {"halyard-cli: the station stopped: " + reason});
    if (const std::string lost = writer.lostOutputText(); !lost.empty())
        writer.writeTexts({}, {"halyard-cli: the station stopped: " + lost});
    if (options.json) {
        QJsonArray fixtures;
        for (const FixtureTally& t : tallies)
            fixtures.append(tallyJson(t, seconds));
        QJsonObject summary;
        summary.insert(QStringLiteral("event"), QStringLiteral("summary"));
        summary.insert(QStringLiteral("station"), QString::fromStdString(station));
        summary.insert(QStringLiteral("seconds"), seconds);
        summary.insert(QStringLiteral("fixtures"), fixtures);
        QJsonObject total = tallyJson(stationTotal(tallies), seconds);
        total.remove(QStringLiteral("port"));
        summary.insert(QStringLiteral("all"), total);
        if (leftInJournal)
            summary.insert(QStringLiteral("journalPending"), static_cast<qint64>(*leftInJournal));
        summary.insert(QStringLiteral("exit"), status);
        writer.writeJson(summary);
    }
    return status;
}

}  // namespace halyard::cli
