// One fixture of a station: wait for a board, program and record it, show
// the result, wait for the next one, until the station's board limit, an
// interrupt, an exhausted identity pool or a record that cannot be written.
//
// Waiting sends the handshake's sync bytes without its time limit and without
// DTR pulses (a pulse would put the board just programmed back into its
// bootloader); after a board that did not pass, the fixture must fall quiet
// once (the board taken out) before an answer counts as the next board. A port that vanishes is looked for every
// kPortPollMs and opened again when it is back.
#pragma once

#include "images/start_checks.h"
#include "production/record_store.h"
#include "protocol/clock.h"
#include "protocol/link.h"
#include "station/board_session.h"
#include "station/fixture_observer.h"
#include "station/station_control.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace halyard {

inline constexpr std::uint32_t kPortPollMs = 250;

// A fixture's boards, by how they ended.
struct FixtureTally {
    std::string port;
    std::uint32_t passed = 0;
    std::uint32_t failed = 0;
    std::uint32_t cancelled = 0;

    std::uint32_t boards() const { return passed + failed + cancelled; }
    void add(BoardResult result);
};

struct FixtureResult {
    FixtureTally tally;
    FixtureStop stop = FixtureStop::Finished;
    std::string reason;  // PoolExhausted, RecordFailed
};

class FixtureLoop {
public:
    // fixture: this fixture's place in control. The store is this thread's.
    FixtureLoop(ILink& link, IClock& clock, IFixtureObserver& observer, IRecordStore& store,
                StationControl& control, std::size_t fixture, BoardPlan plan);

    FixtureResult run();

private:
    bool cancelled() const { return m_control.cancelFlag(m_fixture).load(std::memory_order_acquire); }
    // Opens the port, waiting for it while it is not there; false when the
    // fixture is cancelled first.
    bool waitForPort();

    ILink& m_link;
    IClock& m_clock;
    IFixtureObserver& m_observer;
    IRecordStore& m_store;
    StationControl& m_control;
    std::size_t m_fixture;
    BoardPlan m_plan;
};

// A fixture's loop on a record connection of its own, as each fixture's
// thread runs it: the store is opened first, and a record that cannot be
// opened stops the whole station (reported as the fixture's stop).
FixtureResult runFixture(ILink& link, IClock& clock, IFixtureObserver& observer, IRecordStore& store,
                         StationControl& control, std::size_t fixture, BoardPlan plan);

// Start's port test for a fixture: none for a port that is not there (an
// adapter that sits on the board has no port until a board is in; the loop
// waits for it), the usual test otherwise. request must outlive the test.
PortTest fixturePortTest(ILink& link, const RunRequest& request, IObserver& observer);

}  // namespace halyard
