// The worker thread of one programming run. It is a QThread because the
// serial port is opened (and so owned) by the thread that runs the
// handshake. The run reports through a CRunObserver to the window; after a
// successful run it saves the settings with the values the window hands over.
#pragma once

#include "link/link.h"
#include "protocol/isp_operation.h"
#include "ui/ini_op.h"
#include "ui/ui_observer.h"

#include <QThread>

#include <atomic>
#include <string>

namespace halyard {

struct RunRequest {
    OperationInputs inputs;     // reloadNvds and saveSettings are filled by the worker
    std::string nvdsPath;       // the NVDS file that is read again before its area is written
    const CIniOp* ini = nullptr;  // where the settings go after a successful run
};

class RunWorker final : public QThread {
    Q_OBJECT
public:
    // context lives on the user-interface thread and carries the view's calls.
    RunWorker(ILink& link, const std::atomic<bool>& cancelRequested, RunRequest request, QObject* context,
              IRunView& view);

    RunOutcome outcome() const { return m_outcome.load(); }

    // Runs alive now, and the most that were ever alive at once in this
    // process: the window promises that this never exceeds one.
    static int liveRuns();
    static int mostRunsAtOnce();

protected:
    void run() override;

private:
    ILink& m_link;
    const std::atomic<bool>& m_cancel;
    RunRequest m_request;
    CRunObserver m_observer;
    std::atomic<RunOutcome> m_outcome{RunOutcome::Cancelled};
};

}  // namespace halyard
