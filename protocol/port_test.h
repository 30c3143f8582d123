// Start's port test, shared by every front end: the port is opened at the
// working rate and closed again at once, so that a run never starts on a port
// that cannot be opened.
#pragma once

#include "protocol/link.h"
#include "protocol/observer.h"

#include <cstdint>
#include <string>

namespace halyard {

// Shows "Open COM Port Failed!" with the system's reason when the port does
// not open, and returns false.
bool TestPort(ILink& link, const std::string& portName, std::uint32_t baudRate, IObserver& observer);

}  // namespace halyard
