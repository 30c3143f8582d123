// A port's run: Start's checks, then the operation, on one thread.
#include "cli/port_runner.h"

#include "images/image_files.h"
#include "images/start_checks.h"
#include "link/serial_port.h"
#include "operation/isp_operation.h"
#include "operation/run_messages.h"
#include "production/identity.h"
#include "protocol/clock.h"
#include "record/sql_record_store.h"
#include "station/board_session.h"
#include "station/image_files_written.h"

#include <memory>

namespace halyard::cli {

// Takes one port from the start checks to a CliOutcome on the runner's own thread. runOnce
// prepares the images and options, checks that the identity and data fields fit them, and then
// either runs the operation itself or hands link, options and images to runRecorded. A refusal on
// the way is shown through the observer and ends as CheckFailed. The request is copied so that
// each runner can set its own port name, while the observer and the cancel flag are references
// that must outlive the thread.
PortRunner::PortRunner(const RunRequest& request, CliObserver& observer, const std::atomic<bool>& cancelRequested,
                       std::optional<RecordedRun> recorded, Readback readback)
    : m_request(request),
      m_observer(observer),
      m_cancel(cancelRequested),
      m_recorded(std::move(recorded)),
      m_readback(readback)
{
    m_request.portName = observer.port();
}

void PortRunner::run()
{
    const CliOutcome outcome = runOnce();
    m_observer.reportResult(outcome);
    // A plain member without a lock: another thread may read it only after joining this one.
    m_outcome = outcome;
}

CliOutcome PortRunner::runOnce()
{
    CSerialPort link;
    auto images = std::make_unique<RunImages>();  // about 195 KB: not on the stack
    // No value means that the run may not start. A readback of None selects the plain checks,
    // while Written, for example, selects the strict ones.
    const std::optional<OperationOptions> options =
        PrepareRun(m_request, *images, portTestOf(link, m_request, m_observer), m_observer,
                   m_readback == Readback::None ? StartPolicy::Plain : StartPolicy::Strict);
    if (!options)
        return CliOutcome::CheckFailed;
    // The fit can be judged only against the prepared options and images, so this follows
    // PrepareRun; an empty text means that it fits.
    if (m_recorded && m_recorded->identity) {
        const std::string misfit = identityFitError(*m_recorded->identity, *options, *images);
        if (!misfit.empty()) {
            m_observer.showMessage({misfit, {}, MessageIcon::Error});
            return CliOutcome::CheckFailed;
        }
    }
    if (m_recorded && !m_recorded->fields.empty()) {
        const std::string misfit = boardFieldsError(m_recorded->fields, *options, *images);
        if (!misfit.empty()) {
            m_observer.showMessage({misfit, {}, MessageIcon::Error});
            return CliOutcome::CheckFailed;
        }
    }
    // The checks above may take a while, so a cancel that arrived meanwhile is honoured before any
    // board is waited for.
    if (m_cancel.load(std::memory_order_acquire))
        return CliOutcome::Cancelled;  // interrupted before the run began
    if (m_recorded)
        return runRecorded(link, *options, *images);

    m_observer.setStatus(texts::kWaitingForConnection);
    RunCounters counters;
    OperationInputs inputs = operationInputs(m_request, *options, *images, counters);
    inputs.readback = m_readback;
    // Uses the path in this runner's request; capturing this is sound because the operation ends
    // within this call.
    inputs.reloadNvds = [this](NvdsImage& image, IObserver& observer) {
        return LoadNvdsImage(image, m_request.nvdsPath, observer);
    };
    IspOperation operation(link, SteadyClock::instance(), m_observer, m_cancel, std::move(inputs));
    return fromRunOutcome(operation.run().outcome);
}

CliOutcome PortRunner::runRecorded(ILink& link, const OperationOptions& options, const RunImages& images)
{
    // Each runner opens a store of its own, and a record that cannot be opened ends the run before
    // any board is programmed.
    SqlRecordStore store(m_recorded->location);
    if (!store.open()) {
        m_observer.showMessage(
            {recordOpenFailure(m_recorded->location, store.lastError()), {}, MessageIcon::Error});
        return CliOutcome::CheckFailed;
    }
    // The plan keeps a pointer to the images, which live in runOnce's frame and so outlast the
    // session.
    BoardPlan plan{m_recorded->station, m_request, options, &images, m_recorded->identity};
    // A recorded plain program run keeps the plain run's checks on the wire;
    // a job's proves its bytes.
    plan.readback = m_readback;
    plan.fields = m_recorded->fields;
    plan.provenance = m_recorded->provenance;
    plan.sha256 = m_recorded->sha256;
    // Needs plan.sha256, set just above. A returned text ends the run before the session exists.
    const std::string unread =
        imageFileDigests(imageFilesWritten(m_request, options, images), plan.sha256, plan.fileSha256);
    if (!unread.empty()) {
        m_observer.showMessage({unread, {}, MessageIcon::Error});
        return CliOutcome::CheckFailed;
    }
    BoardSession session(link, SteadyClock::instance(), m_observer, store, m_cancel, plan);
    m_observer.setStatus(texts::kWaitingForConnection);
    const BoardEnding ending = session.program(HandshakeMode{}, 1, [] { return true; });
    switch (ending.kind) {
    // These endings carry the operation's own outcome: NotConnected, for instance, leads to exit
    // status 3.
    case BoardEnding::Kind::NoBoard:
    case BoardEnding::Kind::NotStarted:
    case BoardEnding::Kind::Ran:
        return fromRunOutcome(ending.outcome);
    case BoardEnding::Kind::PoolExhausted:
        m_observer.showMessage({ending.reason, {}, MessageIcon::Error});
        return CliOutcome::PoolExhausted;
    // ending.outcome is not consulted here: a failed record makes the run Failed, exit status 1,
    // whatever the operation reported.
    case BoardEnding::Kind::RecordFailed:
        break;
    }
    m_observer.showMessage({ending.reason, {}, MessageIcon::Error});
    return CliOutcome::Failed;
}

}  // namespace halyard::cli
