// Calls carried from a worker thread to the user-interface thread.
#include "ui/ui_call_queue.h"

#include <QMetaObject>

namespace halyard {

void UiCallQueue::post(std::function<void()> call)
{
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
        wake = !m_wakeUpPosted;
        m_wakeUpPosted = true;
    }
    if (wake)
        wakeUp();
}

void UiCallQueue::wakeUp()
{
    QMetaObject::invokeMethod(this, "runNext", Qt::QueuedConnection);
}

void UiCallQueue::runNext()
{
    // One call per wake-up, the next one's wake-up posted before this call
    // runs: a call that runs an event loop of its own (a modal box) lets the
    // calls behind it go on in order, as queued calls of Qt's would.
    std::function<void()> call;
    bool more = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_calls.empty()) {
            m_wakeUpPosted = false;
            return;
        }
        call = std::move(m_calls.front());
        m_calls.pop_front();
        more = !m_calls.empty();
        m_wakeUpPosted = more;
    }
    if (more)
        wakeUp();
    call();
}

}  // namespace halyard
