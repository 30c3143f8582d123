// Start's checks for every fixture, then the record and the identity's space.
#include "station/station_setup.h"

#include "images/start_checks.h"
#include "production/board_record.h"
#include "production/identity.h"
#include "production/field_lists.h"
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
        // Only the first message is kept; later ones still reach the fixture's observer but leave
        // this text alone. Line ends at its tail go before the detail is joined, so "Port busy\n"
        // with the detail "in use" becomes "Port busy: in use" on one line.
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

    // Read by prepareStation once a check has failed, as the problem's text. It stays empty until
    // a message arrives.
    std::string text;

private:
    // Held by reference: the observer that checkObserver returns must live at least as long as
    // this object, which prepareStation makes anew for each port.
    IObserver& m_next;
};

// The result holds the problem and nothing else. The plans and images that prepareStation had
// gathered for earlier fixtures are dropped with its own setup, which keeps the rule that a
// refused station carries only its problem.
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
    // Zero still takes one byte, as the count starts at 1. For 0x1ff the shift by 8 leaves 1 and
    // the shift by 16 leaves 0, so the answer is 2. The test against 8 must come first: a shift by
    // 64 is undefined for a 64-bit value.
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
    // The width is checked before the range, so a space with both problems is reported for its
    // width. A highest value of 0x1ff against a width of 1 needs 2 bytes: the text shows the value
    // with 4 hex digits and asks for 2 bytes or more. A space without a highest value passes this
    // check.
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
    // The empty hash function is never called on this path: readSpaceFacts uses it for list fields
    // alone, and there are no fields here.
    return checkRecord(store, location, identity, {}, {}, facts);
}

std::string readStationFields(std::vector<BoardField>& fields, const std::optional<IdentityPool>& identity)
{
    // The lists are read into the caller's own vector, so the same vector has to be used for
    // everything that follows. The first error ends the loop and leaves the later lists unread.
    for (BoardField& field : fields) {
        if (field.kind == FieldKind::List) {
            std::string error;
            if (!readFieldList(field, error))
                return error;
        }
        // Two definitions drawing from one space would count each other's values as their own, so
        // a given field may not name the identity's space. Without an identity there is nothing to
        // compare with.
        if (identity && field.given() && field.space == identity->space)
            return "the field " + field.name + " takes its values from the space " + field.space +
                   ", which the identity gives: name another space for one of them";
    }
    return {};
}

std::optional<std::vector<IdentitySpaceFacts>> readSpaceFacts(IRecordStore& store,
                                                              const std::optional<IdentityPool>& identity,
                                                              const std::vector<BoardField>& fields,
                                                              const Sha256Function& sha256)
{
    // A single space that cannot be read discards those already collected: the caller gets all the
    // facts or nothing, and then asks the store for its last error. The store has to be open by
    // now.
    std::vector<IdentitySpaceFacts> spaces;
    if (identity) {
        const std::optional<IdentitySpaceState> state = store.identitySpace(*identity);
        if (!state)
            return std::nullopt;
        spaces.push_back(IdentitySpaceFacts{*identity, *state});
    }
    for (const BoardField& field : fields) {
        // Fields that are neither a counter nor a list draw on no space and add no entry, so the
        // result can be shorter than the fields and must not be indexed by field.
        if (field.kind == FieldKind::Counter) {
            const std::optional<IdentitySpaceState> state = store.identitySpace(field.pool);
            if (!state)
                return std::nullopt;
            spaces.push_back(IdentitySpaceFacts{field.pool, *state});
        } else if (field.kind == FieldKind::List) {
            const std::optional<IdentitySpaceState> state = store.listSpace(fieldValueList(field, sha256));
            if (!state)
                return std::nullopt;
            // A list has no range of numbers, so its pool carries the space's name alone and
            // remaining() counts by the list's size instead: 100 values with 3 of them given leave
            // 97.
            IdentitySpaceFacts space{IdentityPool{}, *state, true, field.listFile, field.listValues.size()};
            space.pool.space = field.space;
            spaces.push_back(std::move(space));
        }
    }
    return spaces;
}

std::optional<StationProblem> checkRecord(IRecordStore& store, const RecordLocation& location,
                                          const std::optional<IdentityPool>& identity,
                                          const std::vector<BoardField>& fields, const Sha256Function& sha256,
                                          StationFacts& facts)
{
    // Set before the first check, so that a caller's old facts never survive a refusal. The spaces
    // are filled in only at the end, once every one of them has passed.
    facts = StationFacts{location, {}};
    std::string folderError;
    if (!prepareRecordFolder(location, folderError))
        return StationProblem{StationProblem::Check::Record, {}, folderError};
    // The folder has to exist before the store opens its record in it. The store's failure is
    // handed on twice, as words for the operator and as the value in recordError, which tells
    // whether trying again may help.
    if (!store.open())
        return StationProblem{StationProblem::Check::Record, {}, recordOpenFailure(location, store.lastError()),
                              store.lastError()};
    const std::optional<std::vector<IdentitySpaceFacts>> spaces = readSpaceFacts(store, identity, fields, sha256);
    if (!spaces)
        return StationProblem{StationProblem::Check::Record, {}, recordOpenFailure(location, store.lastError()),
                              store.lastError()};
    for (const IdentitySpaceFacts& space : *spaces) {
        // A list's pool has no width or range worth checking, so it is judged by its remaining
        // values alone. The first space that fails ends the check, in the order of readSpaceFacts:
        // identity, then fields.
        if (!space.list) {
            if (std::optional<StationProblem> problem = spaceProblem(space.pool, space.state))
                return problem;
        } else if (space.remaining() == 0) {
            return StationProblem{StationProblem::Check::IdentityRange, {},
                                  "every value of the list " + space.listFile + " has been given in the space " +
                                      space.pool.space +
                                      " on this record: give a list with values still to give, or name another "
                                      "space"};
        }
    }
    facts.spaces = *spaces;
    return std::nullopt;
}

// The order is fields, then each port in turn, then the record. The record is opened last, so a
// missing image or a bad port is reported without the record having been touched.
StationSetup prepareStation(const StationRequest& request)
{
    StationSetup setup;
    // The fields' lists, read once for every fixture.
    std::vector<BoardField> fields = request.fields;
    if (std::string error = readStationFields(fields, request.identity); !error.empty())
        return failed(StationProblem::Check::Fields, {}, std::move(error));
    const std::vector<ValueList> lists = fieldValueLists(fields, request.sha256);
    std::map<ImagePaths, ImagePaths> digestsOf;  // fixtures with the same files read them once
    for (std::size_t i = 0; i < request.ports.size(); ++i) {
        RunRequest portRequest = request.run;
        portRequest.portName = request.ports[i];
        auto images = std::make_unique<RunImages>();  // about 195 KB: not on the stack
        FirstMessage observer(request.checkObserver(i));
        // Declared outside the block because the checks' result outlives the link: the link is
        // destroyed at the block's end, before the next fixture's port is tested.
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
        if (!fields.empty()) {
            if (std::string misfit = boardFieldsError(fields, *options, *images); !misfit.empty())
                return failed(StationProblem::Check::Fields, portRequest.portName, std::move(misfit));
        }
        // Each fixture checks the files for itself, and reads the same bytes
        // when they have not changed meanwhile: those fixtures share one
        // copy (with 64 fixtures that is 12 MB less).
        const auto same = std::find_if(setup.images.begin(), setup.images.end(),
                                       [&](const auto& earlier) { return *earlier == *images; });
        // The address is taken before the move, which hands over the ownership but leaves the
        // RunImages where it is, also when the vector grows. Ports reading files A, B and A end
        // with two entries, and the first and third plans point to the same one. The plans own no
        // images: they are valid only as long as setup.images is kept.
        const RunImages* fixtureImages = images.get();
        if (same != setup.images.end())
            fixtureImages = same->get();
        else
            setup.images.push_back(std::move(images));
        BoardPlan plan{request.station, portRequest, *options, fixtureImages, request.identity};
        plan.fields = fields;
        plan.lists = lists;
        plan.readback = request.readback;
        plan.provenance = request.provenance;
        plan.sha256 = request.sha256;
        // The files as they are now, just after Start's checks read them.
        const ImagePaths files = imageFilesWritten(portRequest, *options, *fixtureImages);
        // A fixture with the same set of files takes the digests already computed. Otherwise the
        // files are hashed into this plan, and the result is remembered only when that succeeded.
        if (const auto known = digestsOf.find(files); known != digestsOf.end()) {
            plan.fileSha256 = known->second;
        } else if (std::string error = imageFileDigests(files, request.sha256, plan.fileSha256); !error.empty()) {
            // Told to the observer first, as with every StartChecks problem, whose observer is
            // expected to know of it already.
            observer.showMessage({error, {}, MessageIcon::Error});
            return failed(StationProblem::Check::StartChecks, portRequest.portName, observer.text);
        } else {
            digestsOf.emplace(files, plan.fileSha256);
        }
        setup.plans.push_back(std::move(plan));
    }
    if (std::optional<StationProblem> problem =
            checkRecord(*request.store, request.record, request.identity, fields, request.sha256, setup.facts)) {
        StationSetup refused;
        // The whole problem is moved rather than rebuilt through failed(), which takes no
        // RecordError and would lose the store's failure.
        refused.problem = std::move(*problem);  // with the record's failure as a value
        return refused;
    }
    return setup;
}

std::string recordInUseText(const StationFacts& facts)
{
    return "record: " + facts.record.displayText();
}

std::string identitySpaceText(const IdentitySpaceFacts& space)
{
    const IdentityPool& pool = space.pool;
    const std::string kept = space.state.kept > 0 ? ", " + std::to_string(space.state.kept) + " kept" : "";
    return (space.list ? "list space " : "identity space ") + pool.space + ": " + std::to_string(space.state.given) +
           " given" + kept + ", " + std::to_string(space.remaining()) + " left in " +
           (space.list ? space.listFile : pool.valueText(pool.first) + "-" + pool.valueText(pool.last));
}

}  // namespace halyard
