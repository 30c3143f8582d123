// How the station window words a board's data fields (board_field.h): a
// value with the word "kept" beside it when the board came back holding it,
// a tile's line of names and values, and what each field's space has given,
// kept and has left on the record.
#pragma once

#include "production/board_field.h"
#include "production/board_field_value.h"
#include "production/identity_pool.h"
#include "production/record_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halyard {

// The value as the record keeps it, "0xc0ffee000001 (kept)" for a kept one.
std::string fieldValueText(const BoardFieldValue& value);

// "bdaddr 0xc0ffee000001 (kept)   serial KX40-000123   crc 0x1a2b3c4d"
std::string boardFieldsLine(const std::vector<BoardFieldValue>& fields);

// What one space has given on the record, seen from one definition of it.
struct SpaceSummary {
    enum class Kind { Counter, List };
    Kind kind = Kind::Counter;
    std::string space;
    std::uint64_t given = 0;
    std::uint64_t kept = 0;
    std::uint64_t left = 0;
    std::string values;  // "0xc0ffee000001-0xc0ffee0000ff", or the list's file name
};

// "identity space mac: 12 given, 1 kept, 88 left in 0xc0ffee000001-0xc0ffee000064",
// "list space serial: 3 given, 0 kept, 7 left in serials.txt".
std::string spaceSummaryText(const SpaceSummary& summary);

// The spaces of a station's counters (the identity and every counter field,
// each definition once) and of its list fields, in that order, as the
// record has them now; a space the record cannot say is left out.
std::vector<SpaceSummary> stationSpaces(IRecordStore& store, const std::optional<IdentityPool>& identity,
                                        const std::vector<BoardField>& fields);

}  // namespace halyard
