// A station made ready from what the operator asked, before any board:
// Start's checks for every fixture (the images read once and shared by the
// fixtures that read them alike, each port tested), the identity's place in
// the images, the record opened, and the identity's space checked against
// what the record has given. The command line and the station window both
// set up a station here and show what it returns: the fixtures' plans and
// the facts to show first, or the one problem that keeps it from starting.
#pragma once

#include "operation/run_images.h"
#include "operation/run_request.h"
#include "production/identity_pool.h"
#include "production/record_location.h"
#include "production/record_store.h"
#include "protocol/link.h"
#include "protocol/observer.h"
#include "station/board_session.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halyard {

struct StationRequest {
    RunRequest run;  // the programming settings; each fixture gets its own port
    std::vector<std::string> ports;  // one fixture each, in order
    std::string station;
    std::optional<IdentityPool> identity;
    RecordLocation record;
    // How every board proves what it wrote, and what the record says of
    // where the boards come from (the job, the lot, the operator, ...).
    Readback readback = Readback::Written;
    RunProvenance provenance;

    // The seams. A link for each fixture's port test (closed again at once);
    // where each fixture's Start's checks report (the fixture's index); the
    // record, not yet open: it is opened here for the checks and left open.
    std::function<std::unique_ptr<ILink>()> makeLink;
    std::function<IObserver&(std::size_t fixture)> checkObserver;
    IRecordStore* store = nullptr;
    // The SHA-256 of the files and of each board's bytes.
    Sha256Function sha256;
};

// What stops a station before its first board.
struct StationProblem {
    enum class Check {
        StartChecks,    // the fixture's images, port or addresses; its observer has been told
        IdentityPlace,  // the identity does not fit the fixture's images
        Record,         // the record cannot be opened or read
        IdentityWidth,  // the width cannot hold a value the space has given
        IdentityRange,  // every value of the range has been given in the space
    };
    Check check = Check::StartChecks;
    std::string port;  // the fixture's, for StartChecks and IdentityPlace
    std::string text;  // for the operator
};

// What a space has given and still gives, as a station starts.
struct IdentitySpaceFacts {
    IdentityPool pool;  // the definition in use
    IdentitySpaceState state;
};

struct StationFacts {
    RecordLocation record;
    std::vector<IdentitySpaceFacts> spaces;  // one per identity definition
};

struct StationSetup {
    std::vector<BoardPlan> plans;  // one per port, in order
    std::vector<std::unique_ptr<RunImages>> images;  // what the plans read; shared where alike
    StationFacts facts;
    std::optional<StationProblem> problem;  // set: the station does not start, and nothing else is

    bool ready() const { return !problem; }
};

StationSetup prepareStation(const StationRequest& request);

// The record part alone, as `program --record` checks it before its board:
// the default record's folder made, the record opened, each identity
// definition checked against its space. Nothing when the station may start;
// facts then say what to show.
std::optional<StationProblem> checkRecord(IRecordStore& store, const RecordLocation& location,
                                          const std::optional<IdentityPool>& identity, StationFacts& facts);

// "record: /home/u/.local/share/halyard/record.sqlite"
std::string recordInUseText(const StationFacts& facts);
// "identity space identity: 12 given, 88 left in 0x000000000001-0x000000000064"
std::string identitySpaceText(const IdentitySpaceFacts& space);

}  // namespace halyard
