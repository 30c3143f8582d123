// Whole programming runs against halyard-sim modelling a production fixture:
// board after board on one port, the way a station programs them, with the
// board's own adapter unplugged and plugged in between.
#include "tests/integration/run_harness.h"

namespace halyard {
namespace {

using test::Bytes;
using test::pagePattern;
using test::SimRunTest;
using test::withEntry;

class FixtureRunIntegration : public SimRunTest {};

TEST_F(FixtureRunIntegration, BoardAfterBoardOnTheSamePortPath)
{
    const std::string link = dir.filePath("port").toStdString();
    startSim({"--fixture", "--link", link});
    portName = link;
    useApp(withEntry(pagePattern(600, 3), 0x000010D5));

    ASSERT_EQ(run(), RunOutcome::Succeeded);
    ASSERT_TRUE(sim.waitForLine("board 1 started"));
    const Bytes board1 = liveFlash("board-1.bin");
    EXPECT_NE(board1, oldFlash);

    // The next board arrives with its adapter: a new port behind the same path.
    ASSERT_TRUE(sim.removeBoard());
    ASSERT_TRUE(sim.unplug());
    ASSERT_EQ(sim.insertBoard(), 2);
    ASSERT_TRUE(sim.plug());
    EXPECT_EQ(sim.port(), link);
    EXPECT_EQ(liveFlash("board-2-new.bin"), oldFlash) << "a new board holds the --flash-image";

    ASSERT_EQ(run(), RunOutcome::Succeeded);
    ASSERT_TRUE(sim.waitForLine("board 2 started"));
    EXPECT_EQ(liveFlash("board-2.bin"), board1) << "the same image makes the same flash";
    EXPECT_EQ(observer.ended, (std::vector<RunOutcome>{RunOutcome::Succeeded, RunOutcome::Succeeded}));
    EXPECT_EQ(observer.connected, 2);
    EXPECT_EQ(counters.passCount, 2u);
    EXPECT_EQ(counters.failedPassCount, 0u);
}

}  // namespace
}  // namespace halyard
