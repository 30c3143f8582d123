// `halyard-cli info`: the handshake, then the bootloader version, chip id and
// flash id (with its vendor) on standard output; and `halyard-cli connect`,
// the handshake alone. Both run on the main thread and close the port at the
// end.
#pragma once

#include "cli/options.h"

#include <atomic>

namespace halyard {
class CommandChannel;
class IObserver;
}  // namespace halyard

namespace halyard::cli {

// The plain handshake on the first port, with "Waiting for connection..." as
// the status first: true when connected. On false the port is closed.
bool connectTo(CommandChannel& channel, const CliOptions& options, IObserver& observer);

// 0 every read succeeded, 1 a read failed, 3 no connection, 130 interrupted.
int runInfo(const CliOptions& options, const std::atomic<bool>& cancelRequested);

// 0 connected, 3 no connection, 130 interrupted.
int runConnect(const CliOptions& options, const std::atomic<bool>& cancelRequested);

}  // namespace halyard::cli
