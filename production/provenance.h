// Where every board of a run comes from, the same for all boards a station
// (or one `program`) gives it to: the released job (name, version, digest,
// whether it was signed and by which key), the lot and the operator, and the
// tool and host that programmed it. The record keeps it on each board's row
// so that, years later, a board's row alone says who let it be programmed
// with what.
#pragma once

#include <string>

namespace halyard {

struct RunProvenance {
    // Empty jobDigest: the board was not programmed from a job (the record
    // shows "none").
    std::string jobName;
    std::string jobVersion;
    std::string jobDigest;     // 64 hex digits: SHA-256 of the job's canonical manifest
    bool jobSigned = false;    // false for a job run with --allow-unsigned
    std::string jobSigner;     // the trusted signer's key fingerprint (64 hex digits), when signed
    std::string lot;           // --lot, as given; may be empty
    std::string operatorName;  // --operator, default the login name
    std::string toolVersion;   // kHalyardVersion
    std::string host;          // the host name of the machine that programmed

    bool hasJob() const { return !jobDigest.empty(); }
    bool operator==(const RunProvenance&) const = default;
};

// The text the record and `record find` show for a board programmed without a job.
inline constexpr const char* kNoJobText = "none";

}  // namespace halyard
