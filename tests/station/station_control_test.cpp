// The board limit, the interrupt and the stop that the fixtures of a station
// share.
#include "station/station_control.h"

#include <gtest/gtest.h>

namespace halyard {
namespace {

// The flag is loaded afresh on each call, so a test can watch it turn from false to true as boards
// begin and end.
bool raised(const StationControl& control, std::size_t fixture)
{
    return control.cancelFlag(fixture).load();
}

TEST(StationControl, TheLastBoardOfTheLimitStopsTheWaitingFixturesButNotTheOneRunning)
{
    // Three fixtures share a limit of two boards, so fixture 2 is still without one when the limit
    // is reached.
    StationControl control(3, 2);
    ASSERT_TRUE(control.beginBoard(0));
    EXPECT_FALSE(raised(control, 1));
    ASSERT_TRUE(control.beginBoard(1));  // the second and last board
    EXPECT_FALSE(raised(control, 0)) << "a board under way finishes";
    EXPECT_FALSE(raised(control, 1));
    EXPECT_TRUE(raised(control, 2)) << "a waiting fixture stops waiting";
    // A refused beginBoard() is not counted: boardsStarted() below still gives 2.
    EXPECT_FALSE(control.beginBoard(2));
    // finished() is already true while both boards are under way; it means that no further board
    // may begin, not that the work is done.
    EXPECT_TRUE(control.finished());

    control.endBoard(0);
    EXPECT_TRUE(raised(control, 0)) << "once its board is done, a fixture takes no further one";
    EXPECT_FALSE(raised(control, 1));
    EXPECT_EQ(control.boardsStarted(), 2u);
    EXPECT_FALSE(control.interrupted());
}

TEST(StationControl, InterruptCancelsEveryFixtureStopCancelsOnlyTheWaitingOnes)
{
    StationControl stopped(2, std::nullopt);
    ASSERT_TRUE(stopped.beginBoard(0));
    stopped.stop("cannot write the production record: disk full");
    EXPECT_FALSE(raised(stopped, 0));
    EXPECT_TRUE(raised(stopped, 1));
    EXPECT_FALSE(stopped.beginBoard(1));
    EXPECT_EQ(stopped.stopReason(), "cannot write the production record: disk full");
    stopped.stop("a second reason");
    EXPECT_EQ(stopped.stopReason(), "cannot write the production record: disk full") << "the first reason stays";

    StationControl interrupted(2, std::nullopt);
    ASSERT_TRUE(interrupted.beginBoard(0));
    interrupted.interrupt();
    EXPECT_TRUE(raised(interrupted, 0));
    EXPECT_TRUE(raised(interrupted, 1));
    EXPECT_TRUE(interrupted.interrupted());
    EXPECT_FALSE(interrupted.beginBoard(1));
}

TEST(StationControl, WithoutALimitBoardsGoOnAndAFixtureThatLeftIsNotCancelledLater)
{
    StationControl control(2, std::nullopt);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(control.beginBoard(i % 2));
        control.endBoard(i % 2);
    }
    EXPECT_FALSE(control.finished());
    // Fixture 1 has to leave before the stop. It has no board under way, so it would otherwise be
    // cancelled like the waiting fixture in the test above.
    control.leave(1);
    control.stop("stopped");
    EXPECT_TRUE(raised(control, 0));
    EXPECT_FALSE(raised(control, 1));
}

}  // namespace
}  // namespace halyard
