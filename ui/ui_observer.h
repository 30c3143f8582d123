// How a run on its worker thread reaches the window. The worker reports
// through CRunObserver (an IObserver); each report is carried out on the
// user-interface thread by the window's IRunView, in the order reported:
// status texts, fields and the byte progress without waiting (the byte path
// never stalls on the window), the end of the run as a call the worker waits
// for, and a message box as a request that the
// worker waits on until the box has been dismissed (all through one
// UiCallQueue). The box itself never runs a nested event loop on the
// user-interface thread, so a window that closes while the worker waits on a
// box can dismiss it and wait for the worker without either side waiting on
// the other.
#pragma once

#include "protocol/observer.h"
#include "settings/settings.h"
#include "ui/ui_call_queue.h"

#include <QPointer>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;

namespace halyard {

// The user-interface side of a run; every call comes on the user-interface
// thread.
class IRunView {
public:
    virtual ~IRunView() = default;
    virtual void runStatus(const std::string& text) = 0;
    // Shows the message and calls dismissed once it has gone (at once when the
    // window is closing or the run was cancelled).
    virtual void runMessage(const Message& message, std::function<void()> dismissed) = 0;
    virtual void runField(Field field, const std::string& text) = 0;
    virtual void runProgress(std::uint64_t done, std::uint64_t total) = 0;
    virtual void runConnected() = 0;
    virtual void runEnded(RunOutcome outcome) = 0;
    // The control values to save after a successful run, with the recent-file
    // lists updated; nothing when the window is closing.
    virtual std::optional<AppSettings> runSettingsToSave() = 0;
};

// A one-shot latch: the worker waits on it, the user-interface thread
// releases it.
class ReplyLatch {
public:
    void release();
    void wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_done = false;
};

// Runs on the worker thread; context is the QObject that lives on the
// user-interface thread and carries the calls (the window).
class CRunObserver final : public IObserver {
public:
    // Made on the user-interface thread (its queue lives there).
    CRunObserver(QObject* context, IRunView& view);
    ~CRunObserver() override;

    void setStatus(const std::string& text) override;
    void showMessage(const Message& message) override;
    void setField(Field field, const std::string& text) override;
    void progress(std::uint64_t done, std::uint64_t total) override;
    void runConnected() override;
    void runEnded(RunOutcome outcome) override;

    // The settings to save, read from the controls on the user-interface thread.
    std::optional<AppSettings> settingsToSave();

private:
    // Carries out call on the user-interface thread and waits until it is done.
    void blockingCall(const std::function<void()>& call);

    QPointer<QObject> m_context;
    IRunView& m_view;
    std::unique_ptr<UiCallQueue> m_calls;  // carries every report, in order
};

}  // namespace halyard
