// The worker thread of one programming run. It is a port's thread
// (link/port_thread.h) because the serial port is opened (and so owned) by
// the thread that runs the handshake. The run reports through a CRunObserver to the window; after a
// successful run it saves the settings with the values the window hands over.
#pragma once

#include "link/port_thread.h"
#include "operation/isp_operation.h"
#include "protocol/link.h"
#include "settings/ini_op.h"
#include "ui/ui_observer.h"

#include <atomic>
#include <string>

namespace halyard {

// What the worker is given for one run.
struct RunJob {
    OperationInputs inputs;     // reloadNvds and saveSettings are filled by the worker
    std::string nvdsPath;       // the NVDS file that is read again before its area is written
    const CIniOp* ini = nullptr;  // where the settings go after a successful run
};

class RunWorker final : public PortThread {
    Q_OBJECT
public:
    // context lives on the user-interface thread and carries the view's calls.
    RunWorker(ILink& link, const std::atomic<bool>& cancelRequested, RunJob job, QObject* context,
              IRunView& view);

    RunOutcome outcome() const { return m_outcome.load(); }

    // Starts the thread. Connect to finished before: the thread's own
    // connection, made here, must be the last one.
    void startRun() { begin(QThread::NormalPriority); }
    // Waits until the thread has finished, including Qt's own work after
    // run() (the finished signal, which the window's connection queues).
    // Then the worker may be deleted.
    void waitUntilFinished() { join(); }

    // Runs alive now, and the most that were ever alive at once in this
    // process: the window promises that this never exceeds one.
    static int liveRuns();
    static int mostRunsAtOnce();

protected:
    void run() override;

private:
    ILink& m_link;
    const std::atomic<bool>& m_cancel;
    RunJob m_job;
    CRunObserver m_observer;
    std::atomic<RunOutcome> m_outcome{RunOutcome::Cancelled};
};

}  // namespace halyard
