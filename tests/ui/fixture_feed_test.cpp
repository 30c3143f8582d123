// What a fixture tile is fed: the latest of many reports, the board's result
// kept until its fixture's next board starts, and the ended boards queued.
#include "ui/fixture_feed.h"

#include <gtest/gtest.h>

#include <thread>

namespace halyard {
namespace {

// The tests report to a FixtureFeed as a fixture would and collect with take(), which fills a
// TileView and the list of ended boards and says whether there was anything new. Reports between
// two takes merge into one view, while every ended board is handed over. This helper makes such a
// board: its identity is 0x10 plus the board number, two bytes wide, so board 1 shows as 0x0011.
BoardRecord ended(std::uint32_t board, BoardResult result, std::string message = {},
                  FailureCause cause = FailureCause::None)
{
    BoardRecord r;
    r.board = board;
    r.result = result;
    r.message = std::move(message);
    r.cause = cause;
    r.identity = 0x10 + board;
    r.identityWidth = 2;
    r.endedUtc = "2026-12-16T07:00:00.000Z";
    return r;
}

TEST(FixtureFeed, ManyReportsFromTheFixtureThreadAreOneViewForTheWindow)
{
    FixtureFeed feed("/dev/ttyUSB0", "CP2102");
    std::thread fixture([&] {
        feed.runConnected();
        for (std::uint64_t done = 0; done <= 100000; ++done) {
            feed.progress(done, 100000);
            feed.setStatus("Current is programming " + std::to_string(done / 256 + 1) + " page...");
        }
    });
    // Joined before the first take, so the view holds the last report and the expected numbers do
    // not depend on timing.
    fixture.join();
    TileView view;
    std::vector<BoardRecord> boards;
    ASSERT_TRUE(feed.take(view, boards));
    EXPECT_EQ(view.state, TileState::Programming);
    EXPECT_EQ(view.done, 100000u);
    // The last report has done = 100000; 100000 / 256 is 390 in whole numbers, plus 1 gives page
    // 391.
    EXPECT_EQ(view.status, "Current is programming 391 page...");
    EXPECT_TRUE(boards.empty());
    EXPECT_FALSE(feed.take(view, boards)) << "nothing new";
}

TEST(FixtureFeed, AResultStaysUntilTheFixturesNextBoardStarts)
{
    FixtureFeed feed("/dev/ttyUSB0", "");
    TileView view;
    std::vector<BoardRecord> boards;
    feed.waitingForBoard(1);
    feed.take(view, boards);
    EXPECT_EQ(view.state, TileState::WaitingForBoard);

    feed.runConnected();
    feed.boardEnded(ended(1, BoardResult::Failed, "Reading chip id is failed!", FailureCause::Identify));
    // Before any result this call set the state to WaitingForBoard; now it moves only the status
    // text, and the failed board's state, message and cause stay.
    feed.waitingForBoard(2);
    feed.take(view, boards);
    EXPECT_EQ(view.state, TileState::Failed);
    EXPECT_EQ(view.message, "Reading chip id is failed!");
    EXPECT_EQ(view.cause, "identify");
    EXPECT_EQ(view.status, "waiting for board 2");
    EXPECT_EQ(view.lastIdentity, "0x0011");
    EXPECT_EQ(view.failed, 1u);

    feed.runConnected();
    feed.take(view, boards);
    EXPECT_EQ(view.state, TileState::Programming);
    EXPECT_EQ(view.message, "");
    EXPECT_EQ(view.cause, "") << "the next board has none yet";
    feed.boardEnded(ended(2, BoardResult::Passed));
    // No runConnected() comes between these two boards, so the later result replaces the earlier
    // one in the view, though both are counted.
    feed.boardEnded(ended(3, BoardResult::Cancelled));
    feed.fixtureStopped(FixtureStop::Finished, "");
    feed.take(view, boards);
    EXPECT_EQ(view.state, TileState::Cancelled) << "the last board's result stays when the loop ends";
    EXPECT_EQ(view.passed, 1u);
    EXPECT_EQ(view.cancelled, 1u);
    // Board 1 was ended before an earlier take and boards 2 and 3 before the last one; the same
    // vector holds all three in order.
    ASSERT_EQ(boards.size(), 3u);
    EXPECT_EQ(boards[0].board, 1u);
    EXPECT_EQ(boards[2].board, 3u);

    // Unlike Finished, this stop replaces the kept result, since the operator has to see why the
    // fixture no longer works.
    feed.fixtureStopped(FixtureStop::RecordFailed, "cannot write the record r.sqlite: disk full");
    feed.take(view, boards);
    EXPECT_EQ(view.state, TileState::Stopped);
    EXPECT_EQ(view.message, "cannot write the record r.sqlite: disk full");
}

TEST(FixtureFeed, ABoardHeldUpByTheRecordShowsWhyAndGoesBackToWhatItShowedWhenTheRecordAnswers)
{
    FixtureFeed feed("/dev/ttyUSB0", "");
    TileView view;
    std::vector<BoardRecord> boards;
    feed.runConnected();
    feed.setStatus("Current is erasing...");
    const RecordError away{RecordError::Kind::Unavailable, "postgresql://db/line", "no answer within 6 s"};
    feed.recordWaiting(away);
    feed.recordWaiting(away);  // said again: the tile keeps what it showed before
    ASSERT_TRUE(feed.take(view, boards));
    EXPECT_EQ(view.state, TileState::WaitingForRecord);
    EXPECT_STREQ(tileStateText(view.state), "waiting for the record");
    EXPECT_EQ(view.status, "waiting for the record: no answer within 6 s");

    // Had the second recordWaiting() saved the state anew, this would go back to WaitingForRecord
    // instead of Programming.
    feed.recordBack();
    ASSERT_TRUE(feed.take(view, boards));
    EXPECT_EQ(view.state, TileState::Programming);
    EXPECT_EQ(view.status, "Current is erasing...");
}

}  // namespace
}  // namespace halyard
