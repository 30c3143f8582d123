/*
 * Tries a port on the caller's own link: success leaves that link closed, failure sends its error
 * text to the observer.
 */
#include "protocol/port_test.h"

#include "protocol/messages.h"

namespace halyard {

bool TestPort(ILink& link, const std::string& portName, std::uint32_t baudRate, IObserver& observer)
{
    if (!link.open(portName, baudRate)) {
        observer.showMessage(Message{texts::kOpenPortFailed, link.errorString(), MessageIcon::None});
        return false;
    }
    link.close();
    return true;
}

}  // namespace halyard
