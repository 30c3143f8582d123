// Start's checks for every fixture, then the record and the identity's space.
#include "station/station_setup.h"

#include "images/start_checks.h"
#include "production/board_record.h"
#include "production/identity.h"
#include "station/fixture_loop.h"
#include "station/image_files_written.h"

#include <algorithm>
#include <map>

namespace halyard {
namespace {

// Passes Start's checks on to the fixture's observer and keeps the first
// message, the problem's text.
class FirstMessage final : public IObserver {
public:
    explicit FirstMessage(IObserver& next) : m_next(next) {}

    void setStatus(const std::string& text) override { m_next.setStatus(text); }
    void showMessage(const Message& message) override
    {
        if (text.empty()) {
            text = message.text;
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            if (!message.detail.empty())
                text += ": " + message.detail;
        }
        m_next.showMessage(message);
    }
    void setField(Field field, const std::string& value) override { m_next.setField(field, value); }
    void progress(std::uint64_t done, std::uint64_t total) override { m_next.progress(done, total); }
    void runConnected() override { m_next.runConnected(); }
    void runEnded(RunOutcome outcome) override { m_next.runEnded(outcome); }

    std::string text;

private:
    IObserver& m_next;
};

StationSetup failed(StationProblem::Check check, std::string port, std::string text)
{
    StationSetup setup;
    setup.problem = StationProblem{check, std::move(port), std::move(text)};
    return setup;
}

// The bytes a value takes, at least one.
unsigned bytesFor(std::uint64_t value)
{
    unsigned bytes = 1;
    while (bytes < 8 && (value >> (8 * bytes)) != 0)
        ++bytes;
    return bytes;
}

std::string bytesText(unsigned n)
{
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// A definition against what its space has given.
std::optional<StationProblem> spaceProblem(const IdentityPool& pool, const IdentitySpaceState& state)
{
    const std::string space = "the identity space " + pool.space;
    if (state.highest && bytesFor(*state.highest) > pool.width) {
        const unsigned needed = bytesFor(*state.highest);
        return StationProblem{StationProblem::Check::IdentityWidth, {},
                              space + " has given values up to " + hexText(*state.highest, 2 * needed) +
                                  " on this record, which do not fit in " + bytesText(pool.width) +
                                  ": give it a width of " + bytesText(needed) + " or more, or name another space"};
    }
    if (state.remaining(pool) == 0)
        return StationProblem{StationProblem::Check::IdentityRange, {},
                              "every value of " + pool.valueText(pool.first) + "-" + pool.valueText(pool.last) +
                                  " has been given in " + space +
                                  " on this record: give a range with values still to give, or name another space"};
    return std::nullopt;
}

}  // namespace

std::optional<StationProblem> checkRecord(IRecordStore& store, const RecordLocation& location,
                                          const std::optional<IdentityPool>& identity, StationFacts& facts)
{
    facts = StationFacts{location, {}};
    std::string folderError;
    if (!prepareRecordFolder(location, folderError))
        return StationProblem{StationProblem::Check::Record, {}, folderError};
    if (!store.open())
        return StationProblem{StationProblem::Check::Record, {}, recordOpenFailure(location, store.lastError())};
    if (identity) {
        const std::optional<IdentitySpaceState> state = store.identitySpace(*identity);
        if (!state)
            return StationProblem{StationProblem::Check::Record, {}, recordOpenFailure(location, store.lastError())};
        if (std::optional<StationProblem> problem = spaceProblem(*identity, *state))
            return problem;
        facts.spaces.push_back(IdentitySpaceFacts{*identity, *state});
    }
    return std::nullopt;
}

StationSetup prepareStation(const StationRequest& request)
{
    StationSetup setup;
    std::map<ImagePaths, ImagePaths> digestsOf;  // fixtures with the same files read them once
    for (std::size_t i = 0; i < request.ports.size(); ++i) {
        RunRequest portRequest = request.run;
        portRequest.portName = request.ports[i];
        auto images = std::make_unique<RunImages>();  // about 195 KB: not on the stack
        FirstMessage observer(request.checkObserver(i));
        std::optional<OperationOptions> options;
        {
            // A fixture whose adapter sits on the board has no port until a
            // board is in: its loop waits for the port, and says so.
            const std::unique_ptr<ILink> link = request.makeLink();
            // A fault found once the boards come would cost each its run
            // (and its identity): the strict checks, before the first board.
            options = PrepareRun(portRequest, *images, fixturePortTest(*link, portRequest, observer), observer,
                                 StartPolicy::Strict);
        }
        if (!options)
            return failed(StationProblem::Check::StartChecks, portRequest.portName, observer.text);
        if (request.identity) {
            if (std::string misfit = identityFitError(*request.identity, *options, *images); !misfit.empty())
                return failed(StationProblem::Check::IdentityPlace, portRequest.portName, std::move(misfit));
        }
        // Each fixture checks the files for itself, and reads the same bytes
        // when they have not changed meanwhile: those fixtures share one
        // copy (with 64 fixtures that is 12 MB less).
        const auto same = std::find_if(setup.images.begin(), setup.images.end(),
                                       [&](const auto& earlier) { return *earlier == *images; });
        const RunImages* fixtureImages = images.get();
        if (same != setup.images.end())
            fixtureImages = same->get();
        else
            setup.images.push_back(std::move(images));
        BoardPlan plan{request.station, portRequest, *options, fixtureImages, request.identity};
        plan.readback = request.readback;
        plan.provenance = request.provenance;
        plan.sha256 = request.sha256;
        // The files as they are now, just after Start's checks read them.
        const ImagePaths files = imageFilesWritten(portRequest, *options, *fixtureImages);
        if (const auto known = digestsOf.find(files); known != digestsOf.end()) {
            plan.fileSha256 = known->second;
        } else if (std::string error = imageFileDigests(files, request.sha256, plan.fileSha256); !error.empty()) {
            observer.showMessage({error, {}, MessageIcon::Error});
            return failed(StationProblem::Check::StartChecks, portRequest.portName, observer.text);
        } else {
            digestsOf.emplace(files, plan.fileSha256);
        }
        setup.plans.push_back(std::move(plan));
    }
    if (std::optional<StationProblem> problem =
            checkRecord(*request.store, request.record, request.identity, setup.facts))
        return failed(problem->check, std::move(problem->port), std::move(problem->text));
    return setup;
}

std::string recordInUseText(const StationFacts& facts)
{
    return "record: " + facts.record.displayText();
}

std::string identitySpaceText(const IdentitySpaceFacts& space)
{
    const IdentityPool& pool = space.pool;
    return "identity space " + pool.space + ": " + std::to_string(space.state.given) + " given, " +
           std::to_string(space.state.remaining(pool)) + " left in " + pool.valueText(pool.first) + "-" +
           pool.valueText(pool.last);
}

}  // namespace halyard
