// The words of a fixture held up by its record (record_wait.h).
#include "station/record_wait.h"

namespace halyard {

std::string recordWaitingText(const RecordError& error)
{
    // The failure's detail is the database's or the system's words; a
    // failure that has none says what it is.
    const std::string reason = error.detail.empty() ? recordErrorText(error) : error.detail;
    return reason.empty() ? std::string("waiting for the record") : "waiting for the record: " + reason;
}

}  // namespace halyard
