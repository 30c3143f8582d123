// Marshalling a run's reports from the worker to the user-interface thread.
#include "ui/ui_observer.h"

#include <QObject>
#include <QThread>

namespace halyard {

void ReplyLatch::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_released.notify_all();
}

void ReplyLatch::wait()
{
    std::unique_lock lock(m_mutex);
    m_released.wait(lock, [this] { return m_done; });
}

CRunObserver::CRunObserver(QObject* context, IRunView& view)
    : m_context(context), m_view(view), m_calls(std::make_unique<UiCallQueue>())
{
    if (context)
        m_calls->moveToThread(context->thread());
}

CRunObserver::~CRunObserver() = default;

void CRunObserver::blockingCall(const std::function<void()>& call)
{
    // The window outlives every run (it waits for the worker before it goes),
    // so the context is there; called on its own thread the call runs directly.
    if (!m_context)
        return;
    if (QThread::currentThread() == m_context->thread()) {
        call();
        return;
    }
    auto latch = std::make_shared<ReplyLatch>();
    m_calls->post([&call, latch] {
        call();
        latch->release();
    });
    latch->wait();
}

// Status texts and fields go without waiting, like the progress: the worker
// must not stall on the user-interface thread between two exchanges. The one
// queue keeps them in order with everything else the run reports.
void CRunObserver::setStatus(const std::string& text)
{
    if (!m_context)
        return;
    IRunView* view = &m_view;
    m_calls->post([view, text] { view->runStatus(text); });
}

void CRunObserver::showMessage(const Message& message)
{
    if (!m_context)
        return;
    auto latch = std::make_shared<ReplyLatch>();
    IRunView* view = &m_view;
    m_calls->post([view, message, latch] { view->runMessage(message, [latch] { latch->release(); }); });
    latch->wait();
}

void CRunObserver::setField(Field field, const std::string& text)
{
    if (!m_context)
        return;
    IRunView* view = &m_view;
    m_calls->post([view, field, text] { view->runField(field, text); });
}

void CRunObserver::progress(std::uint64_t done, std::uint64_t total)
{
    if (!m_context)
        return;
    IRunView* view = &m_view;
    m_calls->post([view, done, total] { view->runProgress(done, total); });
}

void CRunObserver::runConnected()
{
    blockingCall([&] { m_view.runConnected(); });
}

void CRunObserver::runEnded(RunOutcome outcome)
{
    blockingCall([&] { m_view.runEnded(outcome); });
}

std::optional<AppSettings> CRunObserver::settingsToSave()
{
    std::optional<AppSettings> settings;
    blockingCall([&] { settings = m_view.runSettingsToSave(); });
    return settings;
}

}  // namespace halyard
