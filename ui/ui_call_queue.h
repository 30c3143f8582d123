// Calls carried from a worker thread to the user-interface thread, in the
// order they were posted. The calls travel through this queue under a
// std::mutex; Qt's event queue only carries a wake-up (a queued call of
// runNext by name, whose event Qt makes and frees itself). So everything a
// call captures is handed over under a lock that race detectors see (Qt's own
// queue and semaphores are not instrumented), and no object of ours is handed
// from thread to thread by Qt.
#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace halyard {

class UiCallQueue final : public QObject {
    Q_OBJECT
public:
    UiCallQueue() = default;

    // Any thread: queues call to run on this object's thread.
    void post(std::function<void()> call);

private:
    void wakeUp();
    Q_INVOKABLE void runNext();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
    bool m_wakeUpPosted = false;
};

}  // namespace halyard
