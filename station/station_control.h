// What the fixtures of one station share: the number of boards it may still
// start (--boards N), the operator's interrupt, and the stop that follows a
// record that can no longer be written.
//
// Every fixture has a cancel flag here that its run and its wait for a board
// poll. The flag of a waiting fixture is raised as soon as no further board
// may start; an interrupt raises every flag, cancelling the boards under way
// as well. A board in progress is never cut short by the board limit or by
// another fixture's stop: it finishes and is recorded.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halyard {

class StationControl {
public:
    // boardLimit: boards to start in all; none runs until interrupted.
    StationControl(std::size_t fixtures, std::optional<std::uint32_t> boardLimit);

    StationControl(const StationControl&) = delete;
    StationControl& operator=(const StationControl&) = delete;

    // The flag that fixture's wait and run poll.
    const std::atomic<bool>& cancelFlag(std::size_t fixture) const { return m_flags[fixture]; }

    // A board answered on the fixture: true when it may be started (and it
    // counts towards the limit from now on), false when no further board may.
    bool beginBoard(std::size_t fixture);
    // The fixture's board has ended; it waits again (or ends its loop).
    void endBoard(std::size_t fixture);
    // The fixture's loop is over: it takes no further board.
    void leave(std::size_t fixture);

    // The operator interrupted the station (Ctrl-C).
    void interrupt();
    // The record can no longer be written: no board starts any more.
    void stop(const std::string& reason);

    bool interrupted() const;
    // No further board may start (limit reached, interrupted or stopped).
    bool finished() const;
    // The reason given to stop(); empty when the station was not stopped.
    std::string stopReason() const;
    std::uint32_t boardsStarted() const;

private:
    enum class State { Waiting, Running, Left };
    bool finishedLocked() const;
    void cancelWaitingLocked();

    mutable std::mutex m_mutex;
    std::deque<std::atomic<bool>> m_flags;  // one per fixture, never moved
    std::vector<State> m_states;
    std::optional<std::uint32_t> m_limit;
    std::uint32_t m_started = 0;
    bool m_interrupted = false;
    std::string m_stopReason;
};

}  // namespace halyard
