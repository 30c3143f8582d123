// The operator's words for a record that could not be used.
#include "production/record_error.h"

namespace halyard {

std::string recordErrorText(const RecordError& error)
{
    using Kind = RecordError::Kind;
    const std::string record = "the record " + error.record;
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
        return "cannot open " + record + ": " + error.detail;
    case Kind::Upgrade:
        return "cannot upgrade " + record + ": " + error.detail;
    case Kind::Read:
        return "cannot read " + record + ": " + error.detail;
    case Kind::Write:
        return "cannot write " + record + ": " + error.detail;
    case Kind::NoSuchBoard:
        return "cannot write " + record + ": it holds no board " + error.detail;
    case Kind::IdentityState:
    case Kind::InvalidPool:
    case Kind::Contended:
        return error.detail;
    }
    return error.detail;
}

}  // namespace halyard
