// Why the production record could not be used, as a value: what kind of
// failure it was, which record, and the database's own words. The store
// sets it; the texts the operator reads are made from it in one place
// (recordErrorText), so nothing tells failures apart by their wording.
#pragma once

#include <string>

namespace halyard {

struct RecordError {
    enum class Kind {
        None,
        NotOpen,        // a call before open() succeeded (or after close()); detail: "read" or "write"
        DriverMissing,  // the Qt SQL driver is not installed (detail: which)
        Open,           // connecting or opening failed (detail: the database's words)
        SchemaTooNew,   // written by a newer program (detail: its version)
        Upgrade,        // the schema could not be upgraded
        Read,
        Write,
        NoSuchBoard,     // finishBoard for a row that is not there (detail: the id)
        IdentityState,   // a value not in the state the call needs (detail: which)
        InvalidPool,     // an identity definition the store cannot take
        Contended,       // other stations kept taking the value found
    };
    Kind kind = Kind::None;
    std::string record;  // the record as the operator names it (RecordLocation::displayText)
    std::string detail;

    bool failed() const { return kind != Kind::None; }
    bool operator==(const RecordError&) const = default;
};

// "cannot write the record /var/lib/halyard/record.sqlite: disk I/O error";
// empty when nothing failed.
std::string recordErrorText(const RecordError& error);

}  // namespace halyard
