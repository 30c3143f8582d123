// What a fixture of a station reports besides the texts, fields and progress
// of each board's run (which come through the IObserver part, as for any run).
// Called on the fixture's own thread.
#pragma once

#include "production/board_record.h"
#include "production/record_error.h"
#include "protocol/observer.h"

#include <cstdint>
#include <string>

namespace halyard {

// Why a fixture's loop ended.
enum class FixtureStop {
    Finished,       // the board limit was reached, or the station was interrupted
    PoolExhausted,  // its identity pool ran out
    RecordFailed,   // the record could not be written: the whole station stops
    RecordConflict, // a value it held was given to another board (RecordError::Kind::Conflict): it alone stops
};

class IFixtureObserver : public IObserver {
public:
    // The fixture waits for its next board (number `board` on this fixture).
    virtual void waitingForBoard(std::uint32_t /*board*/) {}
    // The port is not there (its adapter unplugged, or on a board not yet
    // in) and is looked for until it is; `reason` is the system's word on
    // the failed open.
    virtual void portGone(const std::string& /*reason*/) {}
    virtual void portBack() {}
    // The record does not answer (RecordError::Kind::Unavailable): the
    // fixture's board waits while the call is tried again, until it answers
    // or the station is interrupted. `error` says why; recordBack follows
    // once it answers again.
    virtual void recordWaiting(const RecordError& /*error*/) {}
    virtual void recordBack() {}
    // A board's run ended and its record is complete.
    virtual void boardEnded(const BoardRecord& /*record*/) {}
    // The loop ends; reason is empty when it simply finished.
    virtual void fixtureStopped(FixtureStop /*why*/, const std::string& /*reason*/) {}
};

}  // namespace halyard
