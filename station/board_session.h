// One board, from its handshake to its record: a station's fixture runs one
// session per board, and `program` with a record runs one.
//
//   1. The handshake (the station's waits it without a limit or DTR pulses).
//   2. The board may start (the station's board limit): else nothing is
//      written and the port is closed.
//   3. Its row is written as `started`, committed, before anything else.
//   4. With an identity pool, the next value is reserved (committed) and
//      written into the board's own copy of its image; so is the next value
//      of every counter and list field.
//   5. The run, exactly as a plain run goes after its handshake. Once the
//      target is identified the fields under keep or refuse are read from
//      the board: a value the record gave in the space is kept (the new one
//      released) or refuses the board (cause rework); then every field is
//      written into the board's copy. Just before its first erase or write
//      the identity and the fields' new values are spent; a failure to
//      record that fails the run there, with the flash untouched.
//   6. The row is completed with the result, and the ids, durations and
//      cause of the run's report; the identity and the new values become
//      used when the board passed, and go back to the pool when the erase
//      never began.
#pragma once

#include "operation/isp_operation.h"
#include "operation/run_images.h"
#include "operation/run_request.h"
#include "production/board_field.h"
#include "production/board_record.h"
#include "production/identity_pool.h"
#include "production/provenance.h"
#include "production/sha256.h"
#include "production/record_store.h"
#include "protocol/clock.h"
#include "protocol/command_channel.h"
#include "protocol/link.h"
#include "protocol/observer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halyard {

// What every board of a fixture is given.
struct BoardPlan {
    std::string station;
    RunRequest request;  // with this fixture's port
    OperationOptions options;  // as Start's checks captured them
    const RunImages* images = nullptr;  // as Start's checks loaded them; each board gets a copy
    std::optional<IdentityPool> identity;
    // The data fields every board is given besides the identity (their
    // lists read), and the record's pool of each list field's values, in
    // the fields' order (fieldValueLists; empty: the session makes them).
    std::vector<BoardField> fields;
    std::vector<ValueList> lists;
    // How each board proves its bytes (a station: Written at least), where
    // they come from, the digest to take of them, and the SHA-256 (hex) of
    // each image's file as Start's checks read it, by ImageArea; empty for
    // an image not written.
    Readback readback = Readback::Written;
    RunProvenance provenance;
    Sha256Function sha256;
    std::array<std::string, kImageAreaCount> fileSha256;
};

struct BoardEnding {
    enum class Kind {
        NoBoard,        // the handshake ended without a board (cancelled, port gone, time-out)
        NotStarted,     // a board answered but was not to be started
        Ran,            // the board's run ended (outcome, record)
        PoolExhausted,  // no identity left for the board (record: cancelled)
        RecordFailed,   // the record could not be written (reason)
    };
    Kind kind = Kind::NoBoard;
    RunOutcome outcome = RunOutcome::NotConnected;
    BoardRecord record;
    std::string reason;  // PoolExhausted, RecordFailed: said to the operator
    RecordError error;   // RecordFailed: the store's failure (kind None when it gave none)
    RunReport report;    // Ran (and RecordFailed after a run): what the run reported
};

class BoardSession {
public:
    BoardSession(ILink& link, IClock& clock, IObserver& observer, IRecordStore& store,
                 const std::atomic<bool>& cancelRequested, const BoardPlan& plan);

    // Steps 1 to 6 for board number `board` of the fixture. mayStart is
    // asked once the handshake has completed. A handshake with a time limit
    // that fails ends as a plain run does (outcome NotConnected or
    // Cancelled); a station's wait for a board that ends reports nothing.
    BoardEnding program(HandshakeMode mode, std::uint32_t board, const std::function<bool()>& mayStart);

private:
    BoardRecord startingRecord(std::uint32_t board) const;
    BoardEnding recordFailed(const char* action) const;

    ILink& m_link;
    IClock& m_clock;
    IObserver& m_observer;
    IRecordStore& m_store;
    const std::atomic<bool>& m_cancel;
    const BoardPlan& m_plan;
};

// The facts of the images a board is given (file name, size, CRC-16 and
// SHA-256 of the bytes written, the file's SHA-256), for the images the run
// writes, the OTA loader among them.
void describeImages(const BoardPlan& plan, const RunImages& images, BoardRecord& record);

// "cancelled by the operator", the message of a cancelled board's record.
inline constexpr const char* kBoardCancelledText = "cancelled by the operator";

// The reason a station stops when the record failed while it tried to
// `action` ("write the production record"): the store's error in the
// operator's words ("cannot write the record r.sqlite: disk full"), or
// "cannot <action>" when the store gave none.
std::string recordFailureReason(const char* action, const RecordError& error);

}  // namespace halyard
