// A port's work on a QThread of its own: a serial port belongs to the thread
// that opens it, so every front end runs a port's run or a fixture's loop on
// one of these. Started once; the caller waits for it without limit (join)
// or in slices while it watches for something else (finishedWithin), and
// then reads what the work handed over.
//
// QThread::wait() orders the thread's work before its return through Qt's
// own mutex, which race detectors cannot see. So the thread's last act, once
// Qt has handled every other connection of its finished signal, is a release
// store that the waiter acquires after wait() has returned: everything the
// thread did (with the port, the record connection, its observer, its
// result, and Qt's own emission of finished) is then ordered before the
// waiter reads the result and destroys what the thread used.
#pragma once

#include <QThread>

#include <atomic>
#include <functional>
#include <utility>

namespace halyard {

class PortThread : public QThread {
public:
    ~PortThread() override;

    // Starts run() on the new thread. Connect to finished before: the
    // thread's own connection, made here, must be the last one.
    void begin(Priority priority = InheritPriority);
    // Waits up to `ms` for the thread to end; true once it has (or when it
    // was never begun), and then all it did is visible to the caller.
    bool finishedWithin(unsigned long ms);
    // Waits until the thread has ended.
    void join();

protected:
    PortThread() = default;

private:
    // The thread has ended; what it did is visible.
    bool acquireEnd();

    bool m_begun = false;
    std::atomic<bool> m_ended{false};
};

// A port's work that returns a value: the loop of a fixture, the outcome of
// a run.
template <typename Result>
class PortTask final : public PortThread {
public:
    explicit PortTask(std::function<Result()> work) : m_work(std::move(work)) {}
    ~PortTask() override { join(); }

    // Once join() or finishedWithin() has said the thread ended.
    const Result& result() const { return m_result; }

protected:
    void run() override { m_result = m_work(); }

private:
    std::function<Result()> m_work;
    Result m_result{};
};

}  // namespace halyard
