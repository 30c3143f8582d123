// A port's run: Start's checks, then the operation, on one thread.
#include "cli/port_runner.h"

#include "link/serial_port.h"
#include "protocol/clock.h"
#include "operation/isp_operation.h"
#include "operation/run_messages.h"
#include "protocol/messages.h"
#include "images/image_files.h"

#include <memory>

namespace halyard::cli {

PortRunner::PortRunner(const RunSetup& setup, CliObserver& observer, const std::atomic<bool>& cancelRequested)
    : m_setup(setup), m_observer(observer), m_cancel(cancelRequested)
{
}

void PortRunner::run()
{
    const CliOutcome outcome = runOnce();
    m_observer.reportResult(outcome);
    m_outcome.store(outcome, std::memory_order_release);
}

CliOutcome PortRunner::runOnce()
{
    const std::string& portName = m_observer.port();
    const ConnectionSettings connection = ConnectionSettings::fromTable(portName, m_setup.crystal, m_setup.baudRow);
    CSerialPort link;
    auto images = std::make_unique<RunImages>();  // about 190 KB: not on the stack

    // Start's port test: open at the working rate and close again at once.
    const PortTest testPort = [&] {
        if (!link.open(portName, connection.hostBaud)) {
            m_observer.showMessage({texts::kOpenPortFailed, link.errorString(), MessageIcon::None});
            return false;
        }
        link.close();
        return true;
    };
    const std::optional<OperationOptions> options = PrepareRun(m_setup.request, *images, testPort, m_observer);
    if (!options)
        return CliOutcome::CheckFailed;
    if (m_cancel.load(std::memory_order_acquire))
        return CliOutcome::Cancelled;  // interrupted before the run began

    m_observer.setStatus(texts::kWaitingForConnection);
    RunCounters counters;
    OperationInputs inputs;
    inputs.connection = connection;
    inputs.flashClockText = m_setup.flashClockText;
    inputs.options = *options;
    inputs.images = images.get();
    inputs.counters = &counters;
    inputs.otaLoaderPath = m_setup.otaLoaderPath;
    inputs.reloadNvds = [this](NvdsImage& image) {
        return LoadNvdsImage(image, m_setup.request.nvdsPath, m_observer);
    };
    IspOperation operation(link, SteadyClock::instance(), m_observer, m_cancel, std::move(inputs));
    return fromRunOutcome(operation.run());
}

}  // namespace halyard::cli
