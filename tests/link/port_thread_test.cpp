// A port's thread: its work's result after the wait, a wait in slices while
// the work goes on, and a wait that returns only once Qt has handled every
// other connection of the thread's finished signal.
#include "link/port_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <string>
#include <thread>

namespace halyard {
namespace {

TEST(PortThread, TheWaiterTakesTheResultOnceTheWorkHasEnded)
{
    std::latch release(1);
    PortTask<std::string> task([&] {
        release.wait();
        return std::string("passed on fixture 3");
    });
    EXPECT_TRUE(task.finishedWithin(0)) << "a task never begun has nothing to wait for";
    task.begin();
    EXPECT_FALSE(task.finishedWithin(20)) << "the work is still under way";
    release.count_down();
    while (!task.finishedWithin(20)) {
    }
    EXPECT_EQ(task.result(), "passed on fixture 3");
    task.join();  // again: returns at once
    EXPECT_TRUE(task.isFinished());
}

TEST(PortThread, TheWaitEndsAfterTheFinishedSignalsOtherConnections)
{
    // A slot connected before the start, run on the thread as it ends: what
    // it does is done when join() returns, so the waiter may then destroy
    // what the slot used.
    std::atomic<bool> slotDone{false};
    PortTask<int> task([] { return 7; });
    QObject::connect(
        &task, &QThread::finished, &task,
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            slotDone.store(true, std::memory_order_relaxed);
        },
        Qt::DirectConnection);
    task.begin();
    task.join();
    EXPECT_TRUE(slotDone.load(std::memory_order_relaxed));
    EXPECT_EQ(task.result(), 7);
}

TEST(PortThread, ATaskDestroyedWhileItRunsWaitsForItsWork)
{
    std::atomic<bool> ended{false};
    {
        PortTask<bool> task([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ended.store(true);
            return true;
        });
        task.begin();
    }
    EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace halyard
