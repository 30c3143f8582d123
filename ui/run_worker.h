// The worker thread of one programming run. It is a QThread because the
// serial port is opened (and so owned) by the thread that runs the
// handshake. The run reports through a CRunObserver to the window; after a
// successful run it saves the settings with the values the window hands over.
#pragma once

#include "protocol/link.h"
#include "operation/isp_operation.h"
#include "settings/ini_op.h"
#include "ui/ui_observer.h"

#include <QThread>

#include <atomic>
#include <string>

namespace halyard {

// What the worker is given for one run.
struct RunJob {
    OperationInputs inputs;     // reloadNvds and saveSettings are filled by the worker
    std::string nvdsPath;       // the NVDS file that is read again before its area is written
    const CIniOp* ini = nullptr;  // where the settings go after a successful run
};

class RunWorker final : public QThread {
    Q_OBJECT
public:
    // context lives on the user-interface thread and carries the view's calls.
    RunWorker(ILink& link, const std::atomic<bool>& cancelRequested, RunJob job, QObject* context,
              IRunView& view);

    RunOutcome outcome() const { return m_outcome.load(); }

    // Starts the thread. Connect to finished before: the worker's own
    // connection, made here, must be the last one.
    void startRun();
    // Waits until the thread has finished, including Qt's own work after
    // run() (the finished signal). Then the worker may be deleted.
    void waitUntilFinished();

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
    // Set on the worker thread by the last slot of finished. QThread::wait()
    // synchronises through Qt, which race detectors cannot see; reading this
    // after the wait orders the thread's last accesses to the worker (Qt's
    // emission of finished) before its delete.
    std::atomic<bool> m_finishedEmitted{false};
};

}  // namespace halyard
