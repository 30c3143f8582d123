// What one fixture of the station window shows, kept up to date from the
// fixture's own thread and read by the window a few times a second. Status
// texts and progress are coalesced (only the latest counts), so the window
// stays responsive however many fixtures report at once; the ended boards
// queue up until the window takes them.
#pragma once

#include "production/board_record.h"
#include "station/fixture_observer.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace halyard {

enum class TileState {
    Starting,         // Start's checks, the fixture's thread starting
    WaitingForPort,   // its port is not there
    WaitingForBoard,  // nothing in the fixture yet
    WaitingForRecord, // its board waits for the record to answer
    Programming,      // a board is being programmed
    Passed,           // its last board passed (until the next one starts)
    Failed,           // its last board failed (until the next one starts)
    Cancelled,        // its last board was cancelled (the station stopped)
    Stopped,          // the fixture's loop has ended
};

// "waiting for a board", "programming", "PASS", "FAIL", ...
const char* tileStateText(TileState state);

struct TileView {
    std::string port;
    std::string description;
    TileState state = TileState::Starting;
    std::string status;   // the run's latest status text, or what the fixture waits for
    std::string message;  // FAIL: the board's message; Stopped: the reason (if any)
    std::string cause;    // FAIL, cancelled: the cause's code of the last board ("program")
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint32_t board = 0;   // the board under way, or the last one
    std::string lastIdentity;  // the identity of its last board, "0x..."
    std::vector<BoardFieldValue> lastFields;  // its last board's data fields' values
    std::uint32_t passed = 0;
    std::uint32_t failed = 0;
    std::uint32_t cancelled = 0;
};

class FixtureFeed final : public IFixtureObserver {
public:
    FixtureFeed(std::string port, std::string description);

    // The fixture's thread.
    void setStatus(const std::string& text) override;
    void progress(std::uint64_t done, std::uint64_t total) override;
    void runConnected() override;
    void waitingForBoard(std::uint32_t board) override;
    void portGone(const std::string& reason) override;
    void portBack() override;
    void recordWaiting(const RecordError& error) override;
    void recordBack() override;
    void boardEnded(const BoardRecord& record) override;
    void fixtureStopped(FixtureStop why, const std::string& reason) override;

    // The window's thread: the view when it changed since the last take
    // (false otherwise), and the boards that ended since then, oldest first.
    bool take(TileView& view, std::vector<BoardRecord>& ended);

private:
    bool showsResult() const;

    std::mutex m_mutex;
    TileView m_view;
    bool m_changed = true;
    TileState m_beforeRecord = TileState::Programming;  // what the tile showed when the record stopped answering
    std::string m_statusBeforeRecord;
    std::vector<BoardRecord> m_ended;
};

}  // namespace halyard
