// A production record filled to any size in a few statements, for the record
// benchmark: the store makes the schema, then the boards and their
// identities are inserted in bulk by SQL (a recursive CTE on SQLite,
// generate_series on PostgreSQL), and the ledger and the tallies are made
// from them by the record's own statements, as an upgrade makes them.
//
// The boards are a year of a line: kFillStations stations of kFillFixtures
// fixtures each, spread evenly over 2026 (so that the order of the start is
// the order of the id), about 97 % passed, 2.5 % failed with a cause and
// 0.5 % cancelled, an application image that changes at mid-year and an
// NVDS image. Board n holds the identity n of fillPool()'s space (used when
// it passed, spent otherwise), so the space's values are 1..n, contiguous.
//
// Every board also holds the data fields of fillFields() as a station of
// this version records them: bdaddr (a counter in the identity's space:
// the board's identity), serial (the value n of fillList(), "SN-<n>", in
// the space "serial", used or spent as the identity is) and label (a text
// over bdaddr); the list's ledger (its space's count, its cursor) is what
// the record's store would have written for those boards, so that a
// station goes on at "SN-<boards + 1>".
#pragma once

#include "production/board_field.h"
#include "production/board_field_value.h"
#include "production/identity_pool.h"
#include "production/record_location.h"
#include "production/record_store.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halyard::bench {

inline constexpr int kFillStations = 4;
inline constexpr int kFillFixtures = 8;

// The definition every filled board's identity came from, and the one the
// benchmark's own boards reserve from (the next value is boards + 1).
IdentityPool fillPool();

// The list's values beyond the filled boards, for the boards a benchmark adds.
inline constexpr std::uint64_t kFillListHeadroom = 100'000;

// The fields' definitions (bdaddr, serial, label), as a station is given
// them; bdaddr's pool is fillPool().
const std::vector<BoardField>& fillFields();
// The list of a record filled with `boards` boards, as a station reserves
// from it: "SN-1" to "SN-<boards + kFillListHeadroom>", keyed as a station
// keys a list (its definition and the SHA-256 of its values).
ValueList fillList(std::uint64_t boards);
// The fields' values of the board given `identity` and the list's `serial`.
std::vector<BoardFieldValue> fillFieldValues(std::uint64_t identity, const std::string& serial);

// Fills the record at `location` (new or empty) with `boards` boards; false
// with `error` set when a statement fails.
bool fillRecord(const RecordLocation& location, std::uint64_t boards, std::string& error);

}  // namespace halyard::bench
