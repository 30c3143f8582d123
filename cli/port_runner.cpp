// A port's run: Start's checks, then the operation, on one thread.
#include "cli/port_runner.h"

#include "link/serial_port.h"
#include "protocol/clock.h"
#include "operation/isp_operation.h"
#include "operation/run_messages.h"
#include "images/image_files.h"
#include "images/start_checks.h"

#include <memory>

namespace halyard::cli {

PortRunner::PortRunner(const RunRequest& request, CliObserver& observer, const std::atomic<bool>& cancelRequested)
    : m_request(request), m_observer(observer), m_cancel(cancelRequested)
{
    m_request.portName = observer.port();
}

void PortRunner::run()
{
    const CliOutcome outcome = runOnce();
    m_observer.reportResult(outcome);
    m_outcome.store(outcome, std::memory_order_release);
}

CliOutcome PortRunner::runOnce()
{
    CSerialPort link;
    auto images = std::make_unique<RunImages>();  // about 195 KB: not on the stack
    const std::optional<OperationOptions> options =
        PrepareRun(m_request, *images, portTestOf(link, m_request, m_observer), m_observer);
    if (!options)
        return CliOutcome::CheckFailed;
    if (m_cancel.load(std::memory_order_acquire))
        return CliOutcome::Cancelled;  // interrupted before the run began

    m_observer.setStatus(texts::kWaitingForConnection);
    RunCounters counters;
    OperationInputs inputs = operationInputs(m_request, *options, *images, counters);
    inputs.reloadNvds = [this](NvdsImage& image) { return LoadNvdsImage(image, m_request.nvdsPath, m_observer); };
    IspOperation operation(link, SteadyClock::instance(), m_observer, m_cancel, std::move(inputs));
    return fromRunOutcome(operation.run());
}

}  // namespace halyard::cli
