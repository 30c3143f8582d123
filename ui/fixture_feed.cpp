/*
 * Folds the events of a fixture's thread into one tile view and hands copies of it to the window's
 * thread. Each observer call locks m_mutex, edits m_view and raises m_changed; take locks the same
 * mutex, copies the view out only when the flag is up, and lowers it again. Ended boards also go
 * into m_ended, which take empties. A result stays through the wait for the next board, and the
 * end of a wait for the record puts the earlier state and status back.
 */
#include "ui/fixture_feed.h"

#include "station/record_wait.h"

namespace halyard {

const char* tileStateText(TileState state)
{
    switch (state) {
    case TileState::Starting:
        return "starting";
    case TileState::WaitingForPort:
        return "waiting for the port";
    case TileState::WaitingForBoard:
        return "waiting for a board";
    case TileState::WaitingForRecord:
        return "waiting for the record";
    case TileState::Programming:
        return "programming";
    case TileState::Passed:
        return "PASS";
    case TileState::Failed:
        return "FAIL";
    case TileState::Cancelled:
        return "cancelled";
    case TileState::Stopped:
        return "stopped";
    }
    return "";
}

FixtureFeed::FixtureFeed(std::string port, std::string description)
{
    m_view.port = std::move(port);
    m_view.description = std::move(description);
}

// The caller must hold m_mutex: this reads m_view without locking, and a std::mutex must not be
// locked twice by one thread.
bool FixtureFeed::showsResult() const
{
    return m_view.state == TileState::Passed || m_view.state == TileState::Failed ||
           m_view.state == TileState::Cancelled;
}

void FixtureFeed::setStatus(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    m_view.status = text;
    m_changed = true;
}

void FixtureFeed::progress(std::uint64_t done, std::uint64_t total)
{
    std::lock_guard lock(m_mutex);
    m_view.done = done;
    m_view.total = total;
    m_changed = true;
}

void FixtureFeed::runConnected()
{
    std::lock_guard lock(m_mutex);
    m_view.state = TileState::Programming;
    m_view.message.clear();
    m_view.cause.clear();
    m_view.done = 0;
    m_view.total = 0;
    m_changed = true;
}

void FixtureFeed::waitingForBoard(std::uint32_t board)
{
    std::lock_guard lock(m_mutex);
    // A result stays on the tile until the fixture's next board starts.
    if (!showsResult())
        m_view.state = TileState::WaitingForBoard;
    m_view.board = board;
    m_view.status = "waiting for board " + std::to_string(board);
    m_changed = true;
}

void FixtureFeed::portGone(const std::string& reason)
{
    std::lock_guard lock(m_mutex);
    m_view.state = TileState::WaitingForPort;
    m_view.status = reason.empty() ? std::string("waiting for the port") : reason;
    m_changed = true;
}

void FixtureFeed::portBack()
{
    std::lock_guard lock(m_mutex);
    m_view.state = TileState::WaitingForBoard;
    m_view.status = "port found";
    m_changed = true;
}

void FixtureFeed::recordWaiting(const RecordError& error)
{
    std::lock_guard lock(m_mutex);
    // Only the first call of a wait saves the state and status. A repeated call would otherwise
    // save WaitingForRecord itself, and recordBack could not leave it.
    if (m_view.state != TileState::WaitingForRecord) {
        m_beforeRecord = m_view.state;
        m_statusBeforeRecord = m_view.status;
    }
    m_view.state = TileState::WaitingForRecord;
    m_view.status = recordWaitingText(error);
    m_changed = true;
}

void FixtureFeed::recordBack()
{
    std::lock_guard lock(m_mutex);
    if (m_view.state == TileState::WaitingForRecord) {
        m_view.state = m_beforeRecord;
        m_view.status = m_statusBeforeRecord;
    }
    m_changed = true;
}

void FixtureFeed::boardEnded(const BoardRecord& record)
{
    std::lock_guard lock(m_mutex);
    switch (record.result) {
    case BoardResult::Passed:
        m_view.state = TileState::Passed;
        ++m_view.passed;
        break;
    case BoardResult::Cancelled:
        m_view.state = TileState::Cancelled;
        ++m_view.cancelled;
        break;
    // Every result other than Passed and Cancelled counts as failed.
    default:
        m_view.state = TileState::Failed;
        ++m_view.failed;
        break;
    }
    m_view.board = record.board;
    m_view.message = record.message;
    m_view.cause = failureCauseCode(record.cause);
    // Two hex digits per unit of width: an identityWidth of 6 asks for 12. A board without an
    // identity clears the one before it.
    m_view.lastIdentity = record.identity ? hexText(*record.identity, 2 * record.identityWidth) : std::string{};
    m_view.lastFields = record.fields;
    m_ended.push_back(record);
    m_changed = true;
}

void FixtureFeed::fixtureStopped(FixtureStop, const std::string& reason)
{
    std::lock_guard lock(m_mutex);
    // With an empty reason a PASS, FAIL or cancelled stays on the tile and only the status says
    // stopped; with a reason the result gives way to Stopped.
    if (!showsResult() || !reason.empty())
        m_view.state = TileState::Stopped;
    if (!reason.empty())
        m_view.message = reason;
    m_view.status = "stopped";
    m_changed = true;
}

bool FixtureFeed::take(TileView& view, std::vector<BoardRecord>& ended)
{
    std::lock_guard lock(m_mutex);
    // Appended, so what the caller already has in ended stays. Boards never come with a false
    // return, since boardEnded raises m_changed with every push.
    ended.insert(ended.end(), m_ended.begin(), m_ended.end());
    m_ended.clear();
    if (!m_changed)
        return false;
    view = m_view;
    m_changed = false;
    return true;
}

}  // namespace halyard
