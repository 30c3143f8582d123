#include "station/fixture_loop.h"

#include "protocol/baud_table.h"
#include "station/record_wait.h"

#include <filesystem>

namespace halyard {

// Interrupted and Started count as failed, so each result lands in one of the three counters and
// boards() is their full sum.
void FixtureTally::add(BoardResult result)
{
    switch (result) {
    case BoardResult::Passed:
        ++passed;
        break;
    case BoardResult::Cancelled:
        ++cancelled;
        break;
    case BoardResult::Failed:
    case BoardResult::Interrupted:
    case BoardResult::Started:
        ++failed;
        break;
    }
}

FixtureLoop::FixtureLoop(ILink& link, IClock& clock, IFixtureObserver& observer, IRecordStore& store,
                         StationControl& control, std::size_t fixture, BoardPlan plan)
    : m_link(link),
      m_clock(clock),
      m_observer(observer),
      m_store(store),
      m_control(control),
      m_fixture(fixture),
      m_plan(std::move(plan))
{
}

// portGone is reported at the first failed open only, however many retries follow, and portBack
// only when an earlier open in this call had failed.
bool FixtureLoop::waitForPort()
{
    bool gone = false;
    while (!cancelled()) {
        if (m_link.open(m_plan.request.portName, handshakeRate(m_plan.request.crystal))) {
            if (gone)
                m_observer.portBack();
            return true;
        }
        if (!gone)
            m_observer.portGone(m_link.errorString());
        gone = true;
        m_link.deliverReceived(kPortPollMs);  // a closed port lets the time pass
    }
    return false;
}

FixtureResult FixtureLoop::run()
{
    FixtureResult result;
    result.tally.port = m_plan.request.portName;
    std::uint32_t lastBoard = 0;
    std::uint32_t announced = 0;
    HandshakeMode mode = kWaitForBoard;

    while (!cancelled() && waitForPort()) {
        if (announced != lastBoard + 1) {
            announced = lastBoard + 1;
            m_observer.waitingForBoard(announced);
        }
        // A record that does not answer holds the board (and says so) until
        // it answers again or the operator ends the station.
        WaitingRecordStore store(m_store, m_link, m_clock, m_control.cancelFlag(m_fixture), &m_observer);
        BoardSession session(m_link, m_clock, m_observer, store, m_control.cancelFlag(m_fixture), m_plan);
        const BoardEnding ending =
            session.program(mode, lastBoard + 1, [this] { return m_control.beginBoard(m_fixture); });
        if (ending.kind == BoardEnding::Kind::NoBoard)
            continue;  // cancelled, or the port went away: looked at above
        if (ending.kind == BoardEnding::Kind::NotStarted)
            break;

        const bool boardWritten = ending.record.id != 0 && !ending.record.endedUtc.empty();
        if (boardWritten) {
            BoardRecord shown = ending.record;
            if (ending.kind == BoardEnding::Kind::RecordFailed && shown.result == BoardResult::Passed) {
                // Its chip is right but nothing proves it: it goes aside with
                // the failed ones.
                shown.result = BoardResult::Failed;
                shown.cause = FailureCause::Record;
                shown.message = "passed, but its record could not be completed: " + ending.reason;
            }
            lastBoard = shown.board;
            result.tally.add(shown.result);
            m_observer.boardEnded(shown);
        }
        if (ending.kind == BoardEnding::Kind::RecordFailed && ending.error.transient() && cancelled()) {
            // The operator ended the station while the board waited for
            // the record: the station was interrupted, and says what it waited for.
            result.reason = ending.reason;
        } else if (ending.kind == BoardEnding::Kind::RecordFailed && ending.error.kind == RecordError::Kind::Conflict) {
            // A value of this fixture's was given to another board: this
            // fixture stops, the others go on.
            result.stop = FixtureStop::RecordConflict;
            result.reason = ending.reason;
        } else if (ending.kind == BoardEnding::Kind::RecordFailed) {
            m_control.stop(ending.reason);
            result.stop = FixtureStop::RecordFailed;
            result.reason = ending.reason;
        } else if (ending.kind == BoardEnding::Kind::PoolExhausted) {
            result.stop = FixtureStop::PoolExhausted;
            result.reason = ending.reason;
        }
        m_control.endBoard(m_fixture);
        if (result.stop != FixtureStop::Finished || !result.reason.empty())
            break;
        // A board that passed runs its application and answers no sync
        // byte; one that did not may still be in its bootloader, and is
        // not the next board until it has been taken out.
        mode = boardWritten && ending.record.result == BoardResult::Passed ? kWaitForBoard : kWaitForNextBoard;
    }
    m_control.leave(m_fixture);
    m_link.close();
    m_observer.fixtureStopped(result.stop, result.reason);
    return result;
}

FixtureResult runFixture(ILink& link, IClock& clock, IFixtureObserver& observer, IRecordStore& store,
                         StationControl& control, std::size_t fixture, BoardPlan plan)
{
    if (!store.open()) {
        FixtureResult result;
        result.tally.port = plan.request.portName;
        result.stop = FixtureStop::RecordFailed;
        // The store's words name the record.
        result.reason = store.lastError().failed() ? store.errorString()
                                                   : std::string("cannot open the production record");
        control.stop(result.reason);
        control.leave(fixture);
        observer.fixtureStopped(result.stop, result.reason);
        return result;
    }
    FixtureLoop loop(link, clock, observer, store, control, fixture, std::move(plan));
    return loop.run();
}

PortTest fixturePortTest(ILink& link, const RunRequest& request, IObserver& observer)
{
    std::error_code error;
    // The error_code overloads return false instead of throwing, so a path that cannot be examined
    // counts as absent. The second look lets a bare ttyUSB0 match /dev/ttyUSB0.
    const bool present = std::filesystem::exists(request.portName, error) ||
                         std::filesystem::exists("/dev/" + request.portName, error);
    if (!present)
        return [] { return true; };
    return portTestOf(link, request, observer);
}

}  // namespace halyard
