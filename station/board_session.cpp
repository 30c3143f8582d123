#include "station/board_session.h"

#include "images/image_files.h"
#include "production/identity.h"
#include "production/utc_time.h"
#include "protocol/crc16.h"
#include "station/image_files_written.h"

#include <filesystem>
#include <memory>
#include <span>
#include <utility>

namespace halyard {
namespace {

// An image as this board gets it: its file, the length and CRC-16 of the
// bytes written, the file's SHA-256 as Start's checks read it and the
// SHA-256 of the bytes (when the plan has a digest function).
ImageFacts factsOf(const BoardPlan& plan, ImageArea area, const std::string& path, const std::uint8_t* bytes,
                   std::uint32_t length)
{
    ImageFacts facts{std::filesystem::path(path).filename().string(), length, crc16(bytes, length)};
    facts.fileSha256 = plan.fileSha256[static_cast<std::size_t>(area)];
    if (plan.sha256)
        facts.writtenSha256 = sha256Text(plan.sha256(std::span<const std::uint8_t>(bytes, length)));
    return facts;
}

// How the run proved each image it wrote.
void recordProofs(const RunProofs& proofs, BoardRecord& record)
{
    const std::pair<std::optional<ImageFacts>*, ImageArea> images[] = {
        {&record.app, ImageArea::App},
        {&record.nvds, ImageArea::Nvds},
        {&record.data, ImageArea::Data},
        {&record.ota, ImageArea::OtaLoader},
    };
    for (const auto& [image, area] : images)
        if (*image)
            (*image)->proof = proofs.of(area);
    record.readbackMs = proofs.readbackMs;
}

BoardResult resultOf(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Succeeded:
        return BoardResult::Passed;
    case RunOutcome::Cancelled:
        return BoardResult::Cancelled;
    case RunOutcome::Failed:
    case RunOutcome::NotConnected:
        break;
    }
    return BoardResult::Failed;
}

}  // namespace

void describeImages(const BoardPlan& plan, const RunImages& images, BoardRecord& record)
{
    const ImagePaths files = imageFilesWritten(plan.request, plan.options, images);
    auto path = [&files](ImageArea area) -> const std::string& { return files[static_cast<std::size_t>(area)]; };
    if (!path(ImageArea::App).empty())
        record.app = factsOf(plan, ImageArea::App, path(ImageArea::App), images.app.bytes.data(), images.app.length);
    if (!path(ImageArea::Nvds).empty())
        record.nvds =
            factsOf(plan, ImageArea::Nvds, path(ImageArea::Nvds), images.nvds.bytes.data(), images.nvds.length);
    if (!path(ImageArea::Data).empty())
        record.data =
            factsOf(plan, ImageArea::Data, path(ImageArea::Data), images.data.bytes.data(), images.data.length);
    if (!path(ImageArea::OtaLoader).empty())
        record.ota = factsOf(plan, ImageArea::OtaLoader, path(ImageArea::OtaLoader), images.otaLoader.bytes.data(),
                             images.otaLoader.length);
}

BoardSession::BoardSession(ILink& link, IClock& clock, IObserver& observer, IRecordStore& store,
                           const std::atomic<bool>& cancelRequested, const BoardPlan& plan)
    : m_link(link), m_clock(clock), m_observer(observer), m_store(store), m_cancel(cancelRequested), m_plan(plan)
{
}

BoardRecord BoardSession::startingRecord(std::uint32_t board) const
{
    BoardRecord record;
    record.station = m_plan.station;
    record.port = m_plan.request.portName;
    record.board = board;
    record.startedUtc = utcText(utcNowMs());
    record.provenance = m_plan.provenance;
    return record;
}

std::string recordFailureReason(const char* action, const RecordError& error)
{
    // The store's error is worded once, naming the record and what failed;
    // only a store that failed without saying why leaves it to the action.
    if (error.kind == RecordError::Kind::None)
        return std::string("cannot ") + action;
    return recordErrorText(error);
}

BoardEnding BoardSession::recordFailed(const char* action) const
{
    BoardEnding ending;
    ending.kind = BoardEnding::Kind::RecordFailed;
    ending.reason = recordFailureReason(action, m_store.lastError());
    return ending;
}

BoardEnding BoardSession::program(HandshakeMode mode, std::uint32_t board, const std::function<bool()>& mayStart)
{
    auto images = std::make_unique<RunImages>(*m_plan.images);  // this board's copy
    RunCounters counters;
    OperationInputs inputs = operationInputs(m_plan.request, m_plan.options, *images, counters);
    inputs.readback = m_plan.readback;

    const IdentityPool* pool = m_plan.identity ? &*m_plan.identity : nullptr;
    std::optional<std::uint64_t> identity;
    bool spent = false;
    std::optional<RecordError> spendError;
    inputs.reloadNvds = [&](NvdsImage& image, IObserver& observer) {
        if (!LoadNvdsImage(image, m_plan.request.nvdsPath, observer))
            return false;
        if (pool && identity)
            applyIdentity(*pool, *identity, *images);  // the file read again holds no identity
        return true;
    };
    inputs.beforeFirstWrite = [&] {
        if (!pool || !identity)
            return true;
        spent = m_store.spendIdentity(*pool, *identity);
        if (!spent)
            spendError = m_store.lastError();
        return spent;
    };

    IspOperation operation(m_link, m_clock, m_observer, m_cancel, std::move(inputs));
    if (!operation.connect(mode)) {
        BoardEnding ending;
        // A plain run's handshake ends as that run does; a station's wait
        // for its next board ends quietly.
        if (mode.timeLimit) {
            ending.report = operation.endWithoutConnection();
            ending.outcome = ending.report.outcome;
        }
        return ending;
    }
    if (!mayStart()) {
        m_link.close();
        BoardEnding ending;
        ending.kind = BoardEnding::Kind::NotStarted;
        return ending;
    }

    const std::uint32_t startMs = m_clock.nowMs();
    BoardRecord record = startingRecord(board);
    describeImages(m_plan, *images, record);
    const std::optional<std::int64_t> id = m_store.startBoard(record);
    if (!id) {
        m_link.close();
        return recordFailed("write the production record");
    }
    record.id = *id;

    if (pool) {
        const IdentityReservation reservation = m_store.reserveIdentity(*id, *pool);
        if (reservation.status != IdentityReservation::Status::Reserved) {
            m_link.close();
            if (reservation.status == IdentityReservation::Status::Failed)
                return recordFailed("reserve an identity in the production record");
            BoardEnding ending;
            ending.kind = BoardEnding::Kind::PoolExhausted;
            ending.reason = "the identity pool " + pool->key() + " is used up: every value has been given";
            record.result = BoardResult::Cancelled;
            record.cause = FailureCause::Identity;
            record.message = ending.reason;
            record.endedUtc = utcText(utcNowMs());
            if (!m_store.finishBoard(*id, record))
                return recordFailed("write the production record");
            ending.record = record;
            return ending;
        }
        identity = reservation.value;
        applyIdentity(*pool, *identity, *images);
        record.identity = identity;
        record.identityWidth = pool->width;
        record.identityPool = pool->key();
        record.identitySpace = pool->space;
        describeImages(m_plan, *images, record);  // the CRCs of the bytes this board is given
    }

    BoardEnding ending;
    ending.kind = BoardEnding::Kind::Ran;
    ending.report = operation.runConnected();
    const RunReport& report = ending.report;
    ending.outcome = report.outcome;

    record.result = resultOf(report.outcome);
    if (record.result == BoardResult::Failed) {
        record.cause = report.failure ? report.failure->cause : FailureCause::None;
        record.message = failureSummary(report);
    } else if (record.result == BoardResult::Cancelled) {
        record.cause = FailureCause::Cancelled;
        record.message = kBoardCancelledText;
    }
    record.bootloaderVersion = report.bootloaderVersion;
    record.chipId = report.chipId;
    record.flashId = report.flashId;
    record.eraseMs = report.eraseMs;
    record.programMs = report.programMs;
    record.verifyMs = report.verifyMs;
    recordProofs(report.proofs, record);
    record.totalMs = m_clock.nowMs() - startMs;
    record.endedUtc = utcText(utcNowMs());

    // The identity's state, then the row. A record that fails here still
    // gets the rest written where the store takes it; the station stops.
    const char* identityAction = "record the identity given to the board";
    std::optional<std::string> identityFailure;  // the station's reason
    if (spendError) {
        identityFailure = recordFailureReason(identityAction, *spendError);
    } else if (pool && identity) {
        bool kept = true;
        if (record.result == BoardResult::Passed)
            kept = m_store.markIdentityUsed(*pool, *identity);
        else if (!spent) {
            // The erase never began: the value goes back to the pool, and
            // the board's row no longer claims it (the next board gets it).
            kept = m_store.releaseIdentity(*pool, *identity);
            record.identity.reset();
            record.identityWidth = 0;
            record.identityPool.clear();
            record.identitySpace.clear();
        }
        if (!kept)
            identityFailure = recordFailureReason(identityAction, m_store.lastError());
    }
    // A board that failed and whose record failed as well is recorded with
    // the record as its cause, the run's own words kept before it.
    if (identityFailure && record.result == BoardResult::Failed) {
        record.cause = FailureCause::Record;
        if (spendError)
            record.message = failureHeadline(report) + ": " + *identityFailure;
        else
            record.message += "; " + *identityFailure;
    }
    ending.record = record;
    const bool finished = m_store.finishBoard(*id, record);
    if (!identityFailure && finished)
        return ending;

    BoardEnding failed = identityFailure ? BoardEnding{} : recordFailed("write the production record");
    failed.kind = BoardEnding::Kind::RecordFailed;
    if (identityFailure)
        failed.reason = *identityFailure;
    failed.outcome = ending.outcome;
    failed.report = ending.report;
    failed.record = record;
    return failed;
}

}  // namespace halyard
