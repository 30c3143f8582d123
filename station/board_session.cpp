#include "station/board_session.h"

#include "images/image_files.h"
#include "production/identity.h"
#include "production/utc_time.h"
#include "protocol/crc16.h"
#include "station/board_facts.h"

#include <filesystem>
#include <memory>

namespace halyard {
namespace {

ImageFacts factsOf(const std::string& path, const std::uint8_t* bytes, std::uint32_t length)
{
    return {std::filesystem::path(path).filename().string(), length, crc16(bytes, length)};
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
    const OperationOptions& o = plan.options;
    const bool flash = o.appLocation == AppLocation::Flash;
    if (o.downloadApp)
        record.app = factsOf(plan.request.appPath, images.app.bytes.data(), images.app.length);
    if (o.downloadNvds)
        record.nvds = factsOf(plan.request.nvdsPath, images.nvds.bytes.data(), images.nvds.length);
    if (o.downloadData && flash)
        record.data = factsOf(plan.request.dataPath, images.data.bytes.data(), images.data.length);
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
    return record;
}

BoardEnding BoardSession::recordFailed(const char* action)
{
    BoardEnding ending;
    ending.kind = BoardEnding::Kind::RecordFailed;
    // The store's own words name the record; they lead when they say it.
    const std::string error = m_store.errorString();
    ending.reason = error.rfind("cannot ", 0) == 0 ? error : std::string("cannot ") + action + ": " + error;
    return ending;
}

BoardEnding BoardSession::program(HandshakeMode mode, std::uint32_t board, const std::function<bool()>& mayStart)
{
    auto images = std::make_unique<RunImages>(*m_plan.images);  // this board's copy
    BoardFacts facts(m_observer);
    RunCounters counters;
    OperationInputs inputs = operationInputs(m_plan.request, m_plan.options, *images, counters);

    const IdentityPool* pool = m_plan.identity ? &*m_plan.identity : nullptr;
    std::optional<std::uint64_t> identity;
    bool spent = false;
    bool spendFailed = false;
    inputs.reloadNvds = [&](NvdsImage& image) {
        if (!LoadNvdsImage(image, m_plan.request.nvdsPath, facts))
            return false;
        if (pool && identity)
            applyIdentity(*pool, *identity, *images);  // the file read again holds no identity
        return true;
    };
    inputs.beforeFirstWrite = [&] {
        if (!pool || !identity)
            return true;
        spent = m_store.spendIdentity(*pool, *identity);
        spendFailed = !spent;
        return spent;
    };

    IspOperation operation(m_link, m_clock, facts, m_cancel, std::move(inputs));
    if (!operation.connect(mode)) {
        BoardEnding ending;
        // A plain run's handshake ends as that run does; a station's wait
        // for its next board ends quietly.
        if (mode.timeLimit)
            ending.outcome = operation.endWithoutConnection();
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
    ending.outcome = operation.runConnected();

    record.result = resultOf(ending.outcome);
    if (record.result == BoardResult::Failed)
        record.message = facts.failureText();
    else if (record.result == BoardResult::Cancelled)
        record.message = kBoardCancelledText;
    facts.fillRecord(record);
    record.totalMs = m_clock.nowMs() - startMs;
    record.endedUtc = utcText(utcNowMs());
    ending.record = record;

    // The identity's state, then the row. A record that fails here still
    // gets the rest written where the store takes it; the station stops.
    const char* failedAction = nullptr;
    if (spendFailed)
        failedAction = "record the identity given to the board";
    else if (pool && identity) {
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
            ending.record = record;
        }
        if (!kept)
            failedAction = "record the identity given to the board";
    }
    const std::string identityError = failedAction ? m_store.errorString() : std::string{};
    if (!m_store.finishBoard(*id, record) && !failedAction)
        failedAction = "write the production record";
    if (failedAction) {
        BoardEnding failed = recordFailed(failedAction);
        if (!identityError.empty() && identityError.rfind("cannot ", 0) == 0)
            failed.reason = identityError;
        else if (!identityError.empty())
            failed.reason = std::string("cannot ") + failedAction + ": " + identityError;
        failed.outcome = ending.outcome;
        failed.record = record;
        return failed;
    }
    return ending;
}

}  // namespace halyard
