// The operator's words for a record that could not be used.
#include "production/record_error.h"

#include "production/board_columns.h"

namespace halyard {

std::string recordErrorText(const RecordError& error)
{
    using Kind = RecordError::Kind;
    const std::string record = "the record " + error.record;
    const std::string pool = "the identity pool " + error.pool;
    switch (error.kind) {
    case Kind::None:
        return {};
    case Kind::NotOpen:
        // detail: what the call wanted to do ("read", "write")
        return "cannot " + (error.detail.empty() ? std::string("write") : error.detail) + " " + record +
               ": it is not open";
    case Kind::DriverMissing:
        return "cannot open " + record + ": the Qt SQL driver for " + error.detail + " is not installed";
    case Kind::Open:
        return "cannot open " + record + ": " + error.detail;
    case Kind::SchemaTooNew:
        return "cannot open " + record + ": it has schema version " + error.detail + "; this program reads version " +
               std::to_string(kRecordSchemaVersion);
    case Kind::Create:
        return "cannot create " + record + ": " + error.detail;
    case Kind::Upgrade:
        return "cannot upgrade " + record + ": " + error.detail;
    case Kind::Read:
        return "cannot read " + record + ": " + error.detail;
    case Kind::Write:
        return "cannot write " + record + ": " + error.detail;
    case Kind::NoSuchBoard:
        return "cannot write " + record + ": it holds no board " + error.detail;
    case Kind::Vanished:
        return "cannot write " + record + ": the file was deleted, renamed or replaced while the station ran; "
               "nothing more is written to it";
    case Kind::Unavailable:
        return "cannot reach " + record + ": " + error.detail;
    case Kind::Conflict:
        return "the value " + error.value + " of the space " + error.pool +
               ", held by this station, was given to another board on " + record +
               (error.detail.empty() ? std::string() : " (" + error.detail + ")") +
               ": this fixture takes no further board";
    case Kind::IdentityState:
    case Kind::InvalidPool:
    case Kind::Contended:
    case Kind::Exhausted:
    case Kind::NotInPool:
        break;
    }
    if (error.pool.empty())
        return error.detail;
    switch (error.kind) {
    case Kind::IdentityState:
        return "the value " + error.value + " of " + pool + " is not " + error.detail;
    case Kind::InvalidPool:
        return pool + " is not valid";
    case Kind::Contended:
        return "cannot reserve an identity of the pool " + error.pool + ": other stations kept taking the value found";
    case Kind::Exhausted:
        return pool + " is exhausted";
    case Kind::NotInPool:
        return "the value " + error.value + " is not of " + pool;
    default:
        return error.detail;
    }
}

}  // namespace halyard
