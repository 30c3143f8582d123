// One port's whole run on its own thread, exactly as the dialog's Start runs
// it: Start's checks (images, port test, addresses), the waiting status, then
// the programming operation. The thread owns the port's serial link and
// images, so several ports can be programmed at once; the serial port is
// opened, used and closed on this one thread. With a production record the
// board is recorded (and given its identity) as a station's board is.
#pragma once

#include "cli/cli_observer.h"
#include "cli/outcome.h"
#include "cli/run_setup.h"
#include "link/port_thread.h"
#include "production/board_field.h"
#include "production/identity_pool.h"
#include "operation/run_proof.h"
#include "production/provenance.h"
#include "production/sha256.h"
#include "production/record_location.h"

#include <atomic>
#include <optional>
#include <vector>
#include <string>

namespace halyard {
class ILink;
struct OperationOptions;
struct RunImages;
}  // namespace halyard

namespace halyard::cli {

// Where a recorded run writes, and the identity it gives.
struct RecordedRun {
    RecordLocation location;
    std::string station;
    std::optional<IdentityPool> identity;
    std::vector<BoardField> fields;  // the data fields, their lists read
    RunProvenance provenance;
    Sha256Function sha256;  // of the files and of the bytes written
};

class PortRunner final : public PortThread {
public:
    PortRunner(const RunRequest& request, CliObserver& observer, const std::atomic<bool>& cancelRequested,
               std::optional<RecordedRun> recorded = std::nullopt, Readback readback = Readback::None);

    // Valid once join() has returned.
    CliOutcome outcome() const { return m_outcome; }

protected:
    void run() override;

private:
    CliOutcome runOnce();
    CliOutcome runRecorded(ILink& link, const OperationOptions& options, const RunImages& images);

    RunRequest m_request;  // this port's
    CliObserver& m_observer;
    const std::atomic<bool>& m_cancel;
    std::optional<RecordedRun> m_recorded;
    // None: a plain run, checked and exchanged as the dialog's Start; a
    // job's run proves its bytes and takes Start's strict checks.
    Readback m_readback = Readback::None;
    CliOutcome m_outcome = CliOutcome::Failed;
};

}  // namespace halyard::cli
