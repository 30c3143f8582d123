/*
 * Takes one board from handshake to closed record row. It connects, opens the row, reserves an
 * identity and field values under that row's id, patches them into a private copy of the images,
 * runs the operation and writes the outcome back. A reserved value is spent just before the first
 * write, then marked used when the board passes or released when the erase never began. The
 * operation calls back into lambdas that share program()'s locals by reference, so those locals
 * carry grants, errors and record fields between the hooks and the code after the run. The order
 * matters: the row must exist before anything is reserved, and a value must be spent before flash
 * changes.
 */
#include "station/board_session.h"

#include "images/image_files.h"
#include "production/identity.h"
#include "production/utc_time.h"
#include "protocol/crc16.h"
#include "production/field_lists.h"
#include "station/image_files_written.h"

#include <algorithm>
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
    // Only the file name goes into the record, without its directory. The CRC covers the bytes
    // passed in, so it reflects whatever has been patched into them by then.
    ImageFacts facts{std::filesystem::path(path).filename().string(), length, crc16(bytes, length)};
    // The area's numeric value is the index here, so the plan's digests must be in ImageArea
    // order.
    facts.fileSha256 = plan.fileSha256[static_cast<std::size_t>(area)];
    if (plan.sha256)
        facts.writtenSha256 = sha256Text(plan.sha256(std::span<const std::uint8_t>(bytes, length)));
    return facts;
}

// How the run proved each image it wrote.
void recordProofs(const RunProofs& proofs, BoardRecord& record)
{
    // The pairs hold pointers to the record's own optionals, so the loop writes the proofs in
    // place. An image that was not described stays empty and gets no proof.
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

// A run that never connected counts as failed; the record has no separate result for it.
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


// What one counter or list field of a board has from the record: the value
// reserved for it, or the one the board holds and keeps.
struct FieldGrant {
    // Points into the plan's fields, also when this board works from its own copy of them, so the
    // pool used for store calls is the plan's.
    const BoardField* field = nullptr;
    const ValueList* list = nullptr;  // a list field's pool
    // Cleared when the value goes back, which is how the later spend, mark and release loops know
    // to pass over this grant.
    bool reserved = false;            // a new value is reserved (and not released)
    // Set once the store has accepted the spend before the first write; from then on
    // releaseGrants() leaves the value alone.
    bool spent = false;
    bool kept = false;                // the board keeps the value it holds
    std::uint64_t number = 0;         // a counter's value
    // Counts in the fields this board uses, so it can lie one past the end of the plan's list when
    // a held value was appended for this board.
    std::size_t index = 0;            // a list's value, in the list in use
    std::string text;                 // a list's value

    std::string valueText() const { return list ? text : field->pool.valueText(number); }
};

}  // namespace

// Rebuilds the facts from the current bytes, so it is called again after each patch to bring the
// CRCs up to date. Each call replaces the whole entry, proof included, so proofs have to be
// recorded after the last one. An area with an empty path leaves its entry as it was.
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

// The id is not set here, since it comes from the store once the row is open.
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

// The action is worded to follow "cannot": "write the production record" becomes "cannot write the
// production record".
std::string recordFailureReason(const char* action, const RecordError& error)
{
    // The store's error is worded once, naming the record and what failed;
    // only a store that failed without saying why leaves it to the action.
    if (error.kind == RecordError::Kind::None)
        return std::string("cannot ") + action;
    return recordErrorText(error);
}

// Reads the store's last error at the moment of the call, so call it straight after the failing
// store call and before any other.
BoardEnding BoardSession::recordFailed(const char* action) const
{
    BoardEnding ending;
    ending.kind = BoardEnding::Kind::RecordFailed;
    ending.error = m_store.lastError();
    ending.reason = recordFailureReason(action, ending.error);
    return ending;
}

// The ending's kind tells how far the board came: a default ending when nothing connected,
// NotStarted when mayStart() declined, PoolExhausted when a pool ran out, RecordFailed when the
// store failed, and Ran otherwise. mayStart() is asked after the handshake but before the row is
// opened.
BoardEnding BoardSession::program(HandshakeMode mode, std::uint32_t board, const std::function<bool()>& mayStart)
{
    // Identity and fields are patched into this copy, so the plan's images stay unpatched for the
    // next board.
    auto images = std::make_unique<RunImages>(*m_plan.images);  // this board's copy
    RunCounters counters;
    OperationInputs inputs = operationInputs(m_plan.request, m_plan.options, *images, counters);
    inputs.readback = m_plan.readback;

    // Null when the plan has no identity; the code below tests the pool before it touches the
    // identity.
    const IdentityPool* pool = m_plan.identity ? &*m_plan.identity : nullptr;
    std::optional<std::uint64_t> identity;
    bool spent = false;
    // The hook before the first write can only answer false, so it leaves the store's error here
    // for the code after the run.
    std::optional<RecordError> spendError;

    // The data fields: the lists' pools, each given field's grant, and the
    // fields as this board writes them (a copy only for a board that keeps
    // a list value its list in use does not hold).
    std::vector<ValueList> madeLists;
    // Points at the plan's lists or at madeLists, which is declared outside the branch so that it
    // lives as long as this pointer.
    const std::vector<ValueList>* lists = &m_plan.lists;
    if (lists->empty() && std::any_of(m_plan.fields.begin(), m_plan.fields.end(),
                                      [](const BoardField& f) { return f.kind == FieldKind::List; })) {
        madeLists = fieldValueLists(m_plan.fields, m_plan.sha256);
        lists = &madeLists;
    }
    std::vector<FieldGrant> grants;
    {
        // The lists have one entry per given list field, in field order, so this index moves on
        // for those alone. With a counter, a list and another list, the two list fields get
        // entries 0 and 1.
        std::size_t nextList = 0;
        for (const BoardField& field : m_plan.fields) {
            if (!field.given())
                continue;
            FieldGrant grant;
            grant.field = &field;
            if (field.kind == FieldKind::List)
                grant.list = &(*lists)[nextList++];
            grants.push_back(grant);
        }
    }
    // Stays empty unless a kept value is missing from its list. fieldsInUse() looks at it on each
    // call, so an NVDS reload after the copy was made uses the copy.
    std::optional<std::vector<BoardField>> boardFields;
    const auto fieldsInUse = [&]() -> const std::vector<BoardField>& { return boardFields ? *boardFields : m_plan.fields; };
    FieldAssignment assignment;
    bool fieldsApplied = false;
    std::optional<std::string> fieldsFailure;  // a record failure of the fields (the station's reason)
    RecordError fieldsError;
    const char* fieldAction = "record the values given to the board's fields";

    // Gives back the values that are reserved but not spent. The store call stands left of the &&
    // so that one failure does not stop the remaining releases. A grant is cleared even when its
    // release fails, so it is not tried twice; the result is false if any release failed.
    const auto releaseGrants = [&]() {
        bool ok = true;
        for (FieldGrant& grant : grants) {
            if (!grant.reserved || grant.spent)
                continue;
            ok = (grant.list ? m_store.releaseListValue(*grant.list, grant.text)
                             : m_store.releaseIdentity(grant.field->pool, grant.number)) && ok;
            grant.reserved = false;
        }
        return ok;
    };

    // Loading the file overwrites the patched bytes, so the values are put in again: identity
    // first, then fields, the same order as the first time.
    inputs.reloadNvds = [&](NvdsImage& image, IObserver& observer) {
        if (!LoadNvdsImage(image, m_plan.request.nvdsPath, observer))
            return false;
        if (pool && identity)
            applyIdentity(*pool, *identity, *images);  // the file read again holds no identity
        // Until the hook before the erase has run, the assignment is empty and there is nothing to
        // put back.
        if (fieldsApplied)
            applyBoardFields(fieldsInUse(), assignment, *images);  // nor any field
        return true;
    };
    // Declared ahead of the hooks because they write into it; it is filled after the handshake,
    // before the run that calls them.
    BoardRecord record;
    if (!m_plan.fields.empty()) {
        // Reads what the board holds while it is still there, and settles for each field whether
        // the reserved value or the held one is written. An empty verdict lets the run go on; one
        // with a cause ends it before the images are patched.
        inputs.beforeErase = [&](const FlashReader& read) -> FirstWriteVerdict {
            for (FieldGrant& grant : grants) {
                const BoardField& field = *grant.field;
                // With this policy the held value does not matter, so the flash is not read and
                // the reserved value stands.
                if (field.rework == ReworkPolicy::New)
                    continue;
                const std::uint32_t address = fieldFlashAddress(field, m_plan.options);
                std::vector<std::uint8_t> bytes(field.width);
                // A failed read ends the run. Treating it as blank could overwrite a value the
                // rework policy says to keep or refuse.
                if (!read(address, field.width, bytes.data()))
                    return {FailureCause::Identify, "reading the field " + field.name + "'s " +
                                                        std::to_string(field.width) + " bytes at " +
                                                        hexText(address, 8) + " failed"};
                HeldValue held = heldFieldValue(field, bytes);
                // Nothing held, so the board takes the value reserved for it.
                if (held.blank())
                    continue;
                // The store looks list values up by text, so a held number 42 is looked up as
                // "42".
                if (grant.list && !held.text && held.number)
                    held.text = std::to_string(*held.number);  // a list of numbers keeps them as its file has them
                // Three answers: true when this record gave the value, false when it did not or
                // the bytes are not of the field's kind, and empty when the store could not say.
                std::optional<bool> given;
                if (grant.list && held.text)
                    given = m_store.listValueGiven(*grant.list, *held.text);
                else if (!grant.list && held.number)
                    given = m_store.identityGiven(field.pool, *held.number);
                else
                    given = false;
                if (!given) {
                    fieldsError = m_store.lastError();
                    fieldsFailure = recordFailureReason(fieldAction, fieldsError);
                    return {FailureCause::Record, *fieldsFailure};
                }
                if (!*given)
                    continue;  // a value of elsewhere: the board gets a new one
                const std::string heldText = grant.list ? *held.text : field.pool.valueText(*held.number);
                // The value reserved for this field is still unspent here, so the code after the
                // run releases it.
                if (field.rework == ReworkPolicy::Refuse)
                    return {FailureCause::Rework, "the board holds " + heldText + " in its field " + field.name +
                                                      ", a value given in the space " + field.space +
                                                      " on this record (rework=refuse)"};
                // Keep: the new value goes back, the held one is written again.
                const bool released = grant.list ? m_store.releaseListValue(*grant.list, grant.text)
                                                 : m_store.releaseIdentity(field.pool, grant.number);
                // The held value is claimed only once the new one has gone back. If the release
                // fails, the grant stays reserved and is tried again after the run.
                const bool keptOk = released && (grant.list ? m_store.keepListValue(*grant.list, *held.text)
                                                            : m_store.keepIdentity(field.pool, *held.number));
                if (released)
                    grant.reserved = false;
                if (!keptOk) {
                    fieldsError = m_store.lastError();
                    fieldsFailure = recordFailureReason(fieldAction, fieldsError);
                    return {FailureCause::Record, *fieldsFailure};
                }
                // A kept grant is no longer reserved, so it is neither spent nor marked used
                // later.
                grant.kept = true;
                if (grant.list) {
                    grant.text = *held.text;
                    const std::vector<std::string>& values = field.listValues;
                    const auto at = std::find(values.begin(), values.end(), grant.text);
                    if (at != values.end()) {
                        grant.index = static_cast<std::size_t>(at - values.begin());
                    } else {
                        // Given by another list or an import: this board's fields hold it.
                        if (!boardFields)
                            boardFields = m_plan.fields;
                        // Found by name in the copy, because "field" refers to the plan's own
                        // entry, which must stay unchanged for other boards.
                        BoardField& own = *std::find_if(boardFields->begin(), boardFields->end(),
                                                        [&](const BoardField& f) { return f.name == field.name; });
                        own.listValues.push_back(grant.text);
                        // The numbers run parallel to the values, so both grow together and one
                        // index serves for both.
                        if (own.listNumbers)
                            own.listNumbersRead.push_back(held.number.value_or(0));
                        // A list of three values gets the held one as a fourth, at index 3.
                        grant.index = own.listValues.size() - 1;
                    }
                } else {
                    grant.number = *held.number;
                }
            }
            // Starts only after every field has been settled, so an early return above leaves the
            // images without any field values.
            for (const FieldGrant& grant : grants) {
                if (grant.list)
                    assignment.listIndex[grant.field->name] = grant.index;
                else
                    assignment.counters[grant.field->name] = grant.number;
            }
            record.fields = applyBoardFields(fieldsInUse(), assignment, *images);
            fieldsApplied = true;
            for (BoardFieldValue& value : record.fields)
                for (const FieldGrant& grant : grants)
                    if (grant.field->name == value.field) {
                        value.space = grant.field->space;
                        value.given = grant.kept ? BoardFieldValue::Given::Kept : BoardFieldValue::Given::New;
                    }
            if (!pool)
                for (const FieldGrant& grant : grants)
                    if (!grant.list) {
                        // Replaces the number noted at reservation, which differs when the counter
                        // kept its value: with 1001 reserved and 950 held, the row now says 950.
                        record.identity = grant.number;  // the first counter names the row's identity
                        break;
                    }
            describeImages(m_plan, *images, record);  // the CRCs of the bytes this board is given
            return {};
        };
    }
    // Spending comes before the flash changes, so a value that may have reached a board is not
    // handed to another, even if the run then breaks off. Returning false stops the run.
    inputs.beforeFirstWrite = [&] {
        if (pool && identity) {
            spent = m_store.spendIdentity(*pool, *identity);
            if (!spent) {
                spendError = m_store.lastError();
                return false;
            }
        }
        for (FieldGrant& grant : grants) {
            if (!grant.reserved)
                continue;
            grant.spent = grant.list ? m_store.spendListValue(*grant.list, grant.text)
                                     : m_store.spendIdentity(grant.field->pool, grant.number);
            if (!grant.spent) {
                spendError = m_store.lastError();
                return false;
            }
        }
        return true;
    };

    // The hooks must be in place before the inputs are moved in. They refer to locals declared
    // above, which outlive the operation because it is destroyed first.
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
    // No row is open and nothing is reserved yet, so closing the link is all there is to undo.
    if (!mayStart()) {
        m_link.close();
        BoardEnding ending;
        ending.kind = BoardEnding::Kind::NotStarted;
        return ending;
    }

    // Taken after the handshake, so the total time leaves out the wait for a board.
    const std::uint32_t startMs = m_clock.nowMs();
    record = startingRecord(board);
    // These facts describe the unpatched bytes, so that the row names its images from the start;
    // they are renewed once values are patched in.
    describeImages(m_plan, *images, record);
    // The id returned here ties the reservations below to this row.
    const std::optional<std::int64_t> id = m_store.startBoard(record);
    if (!id) {
        m_link.close();
        return recordFailed("write the production record");
    }
    record.id = *id;

    // A pool (the identity's or a field's) with nothing left: whatever was
    // reserved for the board goes back, and the row ends cancelled.
    const auto exhausted = [&](std::string reason) {
        // The callers have already closed the link. The row gives up its identity as well, so it
        // does not claim a value that went back to the pool.
        BoardEnding ending;
        ending.kind = BoardEnding::Kind::PoolExhausted;
        ending.reason = std::move(reason);
        bool released = releaseGrants();
        if (identity)
            released = m_store.releaseIdentity(*pool, *identity) && released;
        if (!released)
            return recordFailed("release the values reserved for the board");
        record.identity.reset();
        record.identityWidth = 0;
        record.identityPool.clear();
        record.identitySpace.clear();
        record.result = BoardResult::Cancelled;
        record.cause = FailureCause::Identity;
        record.message = ending.reason;
        record.endedUtc = utcText(utcNowMs());
        if (!m_store.finishBoard(*id, record))
            return recordFailed("write the production record");
        ending.record = record;
        return ending;
    };

    if (pool) {
        const IdentityReservation reservation = m_store.reserveIdentity(*id, *pool);
        if (reservation.status != IdentityReservation::Status::Reserved) {
            m_link.close();
            if (reservation.status == IdentityReservation::Status::Failed)
                return recordFailed("reserve an identity in the production record");
            return exhausted("the identity pool " + pool->key() + " is used up: every value has been given");
        }
        identity = reservation.value;
        applyIdentity(*pool, *identity, *images);
        record.identity = identity;
        record.identityWidth = pool->width;
        record.identityPool = pool->key();
        record.identitySpace = pool->space;
        describeImages(m_plan, *images, record);  // the CRCs of the bytes this board is given
    }
    for (FieldGrant& grant : grants) {
        if (grant.list) {
            const ValueReservation reservation = m_store.reserveListValue(*id, *grant.list);
            if (reservation.status != ValueReservation::Status::Reserved) {
                m_link.close();
                if (reservation.status == ValueReservation::Status::Failed) {
                    // The ending is built before the releases so that it carries the reservation's
                    // error and not that of a later store call.
                    const BoardEnding failure = recordFailed("reserve a list value in the production record");
                    releaseGrants();
                    if (identity)
                        m_store.releaseIdentity(*pool, *identity);
                    return failure;
                }
                return exhausted("the list of space " + grant.field->space +
                                 " is used up: every value has been given");
            }
            grant.index = reservation.index;
            // The text, not the index, is what the later store calls use to name the value. at()
            // throws if the index lies outside the list.
            grant.text = grant.list->values.at(reservation.index);
        } else {
            const IdentityReservation reservation = m_store.reserveIdentity(*id, grant.field->pool);
            if (reservation.status != IdentityReservation::Status::Reserved) {
                m_link.close();
                if (reservation.status == IdentityReservation::Status::Failed) {
                    const BoardEnding failure = recordFailed("reserve an identity in the production record");
                    releaseGrants();
                    if (identity)
                        m_store.releaseIdentity(*pool, *identity);
                    return failure;
                }
                return exhausted("the identity pool " + grant.field->pool.key() +
                                 " is used up: every value has been given");
            }
            grant.number = reservation.value;
            if (!pool && !record.identity) {
                // The row's identity is the first counter's (the store names it so).
                record.identity = grant.number;
                record.identityWidth = grant.field->width;
                record.identityPool = grant.field->pool.key();
                record.identitySpace = grant.field->pool.space;
            }
        }
        // Set last, so a grant whose reservation failed is not released with the earlier ones.
        grant.reserved = true;
    }

    BoardEnding ending;
    ending.kind = BoardEnding::Kind::Ran;
    // The hooks run inside this call. When it returns, the grants, spendError, fieldsFailure and
    // the record's fields show how far they came.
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
    // Comes after the run because the hook before the erase may describe the images again, which
    // would drop proofs set earlier.
    recordProofs(report.proofs, record);
    record.totalMs = m_clock.nowMs() - startMs;
    record.endedUtc = utcText(utcNowMs());

    // The identity's and the fields' state, then the row. A record that
    // fails here still gets the rest written where the store takes it; the
    // station stops.
    const char* identityAction = "record the identity given to the board";
    // Starts from a failure met in the hook before the erase, so that first reason is the one
    // reported.
    std::optional<std::string> identityFailure = fieldsFailure;  // the station's reason
    RecordError identityError = fieldsError;
    // The erase counts as begun when every value still reserved was spent and the fields, if any,
    // were applied. The last condition covers a board whose only grant was released but whose held
    // value could not be kept: nothing is reserved any more, yet the erase was not reached.
    const bool eraseBegan = (!pool || spent) &&
                            std::all_of(grants.begin(), grants.end(),
                                        [](const FieldGrant& g) { return !g.reserved || g.spent; }) &&
                            (fieldsApplied || grants.empty());
    // After a failed spend, no value is marked or released here; the store's error becomes the
    // station's reason.
    if (spendError) {
        identityError = *spendError;
        identityFailure = recordFailureReason(identityAction, *spendError);
    } else if ((pool && identity) || !grants.empty()) {
        bool kept = true;
        // A pass turns spent values into used ones. A board that failed or was cancelled after the
        // erase began matches neither branch, so its values stay spent and do not return to the
        // pool.
        if (record.result == BoardResult::Passed) {
            if (pool && identity)
                kept = m_store.markIdentityUsed(*pool, *identity);
            for (const FieldGrant& grant : grants)
                if (grant.spent)
                    kept = (grant.list ? m_store.markListValueUsed(*grant.list, grant.text)
                                       : m_store.markIdentityUsed(grant.field->pool, grant.number)) &&
                           kept;
        } else if (!eraseBegan) {
            // The erase never began: the values go back to their pools, and
            // the board's row no longer claims them (the next board gets them).
            if (pool && identity && !spent)
                kept = m_store.releaseIdentity(*pool, *identity);
            kept = releaseGrants() && kept;
            record.identity.reset();
            record.identityWidth = 0;
            record.identityPool.clear();
            record.identitySpace.clear();
            record.fields.clear();
        }
        // An earlier reason is not overwritten by a later one.
        if (!kept && !identityFailure) {
            identityError = m_store.lastError();
            identityFailure = recordFailureReason(identityAction, identityError);
        }
    }
    // A board that failed and whose record failed as well is recorded with
    // the record as its cause, the run's own words kept before it.
    if (identityFailure && record.result == BoardResult::Failed) {
        // A board that passed keeps its result in the row; the record failure then shows only in
        // the ending.
        record.cause = FailureCause::Record;
        // When the spend failed, the message is rebuilt from the run's headline and the store's
        // reason. Otherwise the reason is appended, unless the message has it already, as it can
        // when the hook before the erase returned that same text.
        if (spendError)
            record.message = failureHeadline(report) + ": " + *identityFailure;
        else if (record.message.find(*identityFailure) == std::string::npos)
            record.message += "; " + *identityFailure;
    }
    ending.record = record;
    // Called even after an identity failure, so that the row is closed where the store still
    // allows it.
    const bool finished = m_store.finishBoard(*id, record);
    if (!identityFailure && finished)
        return ending;

    // An identity or field failure takes precedence over one from finishing the row;
    // recordFailed() reads the store's error for the latter.
    BoardEnding failed = identityFailure ? BoardEnding{} : recordFailed("write the production record");
    failed.kind = BoardEnding::Kind::RecordFailed;
    if (identityFailure) {
        failed.reason = *identityFailure;
        failed.error = identityError;
    }
    // The run did take place, so its outcome and report go along with the record failure.
    failed.outcome = ending.outcome;
    failed.report = ending.report;
    failed.record = record;
    return failed;
}

}  // namespace halyard
