// The station: Start's checks for every fixture first, then the fixtures'
// loops, the summary and the exit status.
#include "cli/station_command.h"

#include "cli/outcome.h"
#include "cli/output_writer.h"
#include "cli/run_setup.h"
#include "cli/station_observer.h"
#include "images/start_checks.h"
#include "link/serial_port.h"
#include "production/identity.h"
#include "protocol/clock.h"
#include "record/sql_record_store.h"
#include "station/fixture_loop.h"
#include "station/station_summary.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace halyard::cli {
namespace {

// How often the main thread looks for Ctrl-C while the fixtures run.
constexpr unsigned long kInterruptPollMs = 20;

// One fixture's loop on its own thread, with its own serial port and its own
// connection to the record (both belong to the thread that uses them).
class FixtureRunner final : public QThread {
public:
    FixtureRunner(StationObserver& observer, StationControl& control, std::size_t fixture, BoardPlan plan,
                  RecordLocation location)
        : m_observer(observer), m_control(control), m_fixture(fixture), m_plan(std::move(plan)),
          m_location(std::move(location))
    {
    }

    // Once wait() has returned true: what the fixture's loop ended with.
    // QThread::wait() orders the thread's work before its return through Qt's
    // own mutex, which race detectors cannot see; the acquire here pairs with
    // the release that ends run(), after the port and the record connection
    // are closed, so everything the thread did with this runner, its observer
    // and the record is ordered before the caller reads the result, prints
    // the summary and destroys them.
    const FixtureResult& result() const
    {
        while (!m_done.load(std::memory_order_acquire))
            QThread::yieldCurrentThread();  // set before wait() returns; never loops in practice
        return m_result;
    }

protected:
    void run() override
    {
        FixtureResult result;
        {
            SqlRecordStore store(m_location);
            CSerialPort link;
            result = runFixture(link, SteadyClock::instance(), m_observer, store, m_control, m_fixture, m_plan);
        }
        m_result = std::move(result);
        m_done.store(true, std::memory_order_release);
    }

private:
    StationObserver& m_observer;
    StationControl& m_control;
    std::size_t m_fixture;
    BoardPlan m_plan;
    RecordLocation m_location;
    FixtureResult m_result;
    std::atomic<bool> m_done{false};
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

int exitStatusOf(const std::vector<FixtureResult>& results, bool interrupted)
{
    bool failed = false;
    for (const FixtureResult& r : results) {
        if (r.stop == FixtureStop::PoolExhausted)
            return kExitPoolExhausted;
        failed = failed || r.tally.failed > 0 || r.stop == FixtureStop::RecordFailed;
    }
    if (failed)
        return kExitFailed;
    return interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace

int runStation(const CliOptions& options, const std::atomic<bool>& cancelRequested)
{
    const RunRequest request = makeRunRequest(options, programDirectory());
    const std::string station = stationNameOf(options);
    const bool several = options.ports.size() > 1;
    std::vector<std::string> labels;
    for (const std::string& port : options.ports)
        labels.push_back(several ? port : std::string{});
    OutputWriter writer(stderr, stdout, OutputWriter::isTerminal(stderr), labels);

    std::vector<std::unique_ptr<StationObserver>> observers;
    for (std::size_t i = 0; i < options.ports.size(); ++i)
        observers.push_back(std::make_unique<StationObserver>(
            writer, options.ports[i], several ? options.ports[i] + ": " : std::string{}, i, options.json));

    // Start's checks for every fixture before any board: the images, the
    // port, the addresses, the identity's place, and the record.
    std::vector<std::unique_ptr<RunImages>> images;
    std::vector<BoardPlan> plans;
    for (std::size_t i = 0; i < options.ports.size(); ++i) {
        CliObserver& observer = observers[i]->runObserver();
        RunRequest portRequest = request;
        portRequest.portName = options.ports[i];
        images.push_back(std::make_unique<RunImages>());
        std::optional<OperationOptions> runOptions;
        {
            // A fixture whose adapter sits on the board has no port until a
            // board is in: its loop waits for the port, and says so.
            CSerialPort link;
            runOptions = PrepareRun(portRequest, *images.back(), fixturePortTest(link, portRequest, observer), observer);
        }
        if (!runOptions) {
            writer.finish();
            return kExitUsage;
        }
        if (options.identity) {
            if (const std::string misfit = identityFitError(*options.identity, *runOptions, *images.back());
                !misfit.empty()) {
                writer.writeTexts({}, {"halyard-cli: " + misfit});
                writer.finish();
                return kExitUsage;
            }
        }
        // Each fixture checks the files for itself, and reads the same bytes
        // when they have not changed meanwhile: those fixtures share one
        // copy (with 64 fixtures that is 12 MB less).
        const auto last = images.end() - 1;
        const auto same =
            std::find_if(images.begin(), last, [&](const auto& earlier) { return *earlier == **last; });
        const RunImages* fixtureImages = same->get();  // its own when no earlier fixture's match
        if (same != last)
            images.pop_back();
        plans.push_back(BoardPlan{station, portRequest, *runOptions, fixtureImages, options.identity});
    }
    {
        SqlRecordStore probe(options.record);
        if (!probe.open()) {
            writer.writeTexts({}, {"halyard-cli: " + recordOpenFailure(options.record, probe.errorString())});
            writer.finish();
            return kExitUsage;
        }
    }
    if (cancelRequested.load(std::memory_order_acquire)) {
        writer.finish();
        return kExitInterrupted;
    }

    StationControl control(options.ports.size(), options.boards);
    std::vector<std::unique_ptr<FixtureRunner>> runners;
    for (std::size_t i = 0; i < options.ports.size(); ++i)
        runners.push_back(std::make_unique<FixtureRunner>(*observers[i], control, i, plans[i], options.record));
    QElapsedTimer elapsed;
    elapsed.start();
    for (auto& runner : runners)
        runner->start();
    std::vector<FixtureResult> results;
    std::vector<FixtureTally> tallies;
    for (auto& runner : runners) {
        while (!runner->wait(kInterruptPollMs)) {
            if (cancelRequested.load(std::memory_order_acquire) && !control.interrupted())
                control.interrupt();
        }
        results.push_back(runner->result());
        tallies.push_back(runner->result().tally);
    }
    const double seconds = static_cast<double>(elapsed.elapsed()) / 1000.0;
    writer.finish();
    const bool interrupted = control.interrupted() || cancelRequested.load(std::memory_order_acquire);
    const int status = exitStatusOf(results, interrupted);

    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f s", seconds);
    const std::string heading = "station " + station + " summary, " + duration + ":";
    writer.writeTexts({}, {heading, stationSummary(tallies, seconds)});
    if (const std::string reason = control.stopReason(); !reason.empty())
        writer.writeTexts({}, {"halyard-cli: the station stopped: " + reason});
    if (options.json) {
        QJsonArray fixtures;
        FixtureTally all;
        all.port = "(all)";
        for (const FixtureTally& t : tallies) {
            fixtures.append(tallyJson(t, seconds));
            all.passed += t.passed;
            all.failed += t.failed;
            all.cancelled += t.cancelled;
        }
        QJsonObject summary;
        summary.insert(QStringLiteral("event"), QStringLiteral("summary"));
        summary.insert(QStringLiteral("station"), QString::fromStdString(station));
        summary.insert(QStringLiteral("seconds"), seconds);
        summary.insert(QStringLiteral("fixtures"), fixtures);
        QJsonObject total = tallyJson(all, seconds);
        total.remove(QStringLiteral("port"));
        summary.insert(QStringLiteral("all"), total);
        summary.insert(QStringLiteral("exit"), status);
        writer.writeJson(summary);
    }
    return status;
}

}  // namespace halyard::cli
