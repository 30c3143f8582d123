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
#include "production/board_field.h"
#include "production/identity_pool.h"
#include "production/record_location.h"
#include "production/record_error.h"
#include "production/record_store.h"
#include "protocol/link.h"
#include "protocol/observer.h"
#include "station/board_session.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
    // The data fields besides the identity, as parsed (their lists are read
    // here, once).
    std::vector<BoardField> fields;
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
        Fields,         // the data fields: a list file, their places in the images, their spaces
    };
    Check check = Check::StartChecks;
    std::string port;  // the fixture's, for StartChecks and IdentityPlace
    std::string text;  // for the operator
    RecordError recordError;  // Record: the store's failure (transient: the record may answer again)
};

// What a space has given and still gives, as a station starts.
struct IdentitySpaceFacts {
    IdentityPool pool;  // the definition in use (a list field's: its space alone)
    IdentitySpaceState state;
    // A list field's space: the list's file and how many values it holds.
    bool list = false;
    std::string listFile;
    std::uint64_t listSize = 0;

    // Values of the definition (or the list) still to be given.
    std::uint64_t remaining() const
    {
        return list ? listSize - std::min(state.givenInRange, listSize) : state.remaining(pool);
    }
};

struct StationFacts {
    RecordLocation record;
    std::vector<IdentitySpaceFacts> spaces;  // one per identity definition, then one per given field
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
// The same with the data fields (their lists read) checked against their
// spaces as well: a counter as the identity is, a list whose every value
// has been given stops the station.
std::optional<StationProblem> checkRecord(IRecordStore& store, const RecordLocation& location,
                                          const std::optional<IdentityPool>& identity,
                                          const std::vector<BoardField>& fields, const Sha256Function& sha256,
                                          StationFacts& facts);

// What the identity's space and every given field's space have given now
// (the identity first, then the fields in order); nothing when the record
// cannot be read. For the station's summary at its end as well.
std::optional<std::vector<IdentitySpaceFacts>> readSpaceFacts(IRecordStore& store,
                                                              const std::optional<IdentityPool>& identity,
                                                              const std::vector<BoardField>& fields,
                                                              const Sha256Function& sha256);

// Reads every list field's file and checks that no given field shares the
// identity's space; the first problem's text, or empty.
std::string readStationFields(std::vector<BoardField>& fields, const std::optional<IdentityPool>& identity);

// "record: /home/u/.local/share/halyard/record.sqlite"
std::string recordInUseText(const StationFacts& facts);
// "identity space identity: 12 given, 88 left in 0x000000000001-0x000000000064",
// with ", 2 kept" after the given where the space has kept some, and for a
// list "list space serial: 3 given, 97 left in serials.txt".
std::string identitySpaceText(const IdentitySpaceFacts& space);

}  // namespace halyard
