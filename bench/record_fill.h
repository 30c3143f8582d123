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
#pragma once

#include "production/identity_pool.h"
#include "production/record_location.h"

#include <cstdint>
#include <string>

namespace halyard::bench {

inline constexpr int kFillStations = 4;
inline constexpr int kFillFixtures = 8;

// The definition every filled board's identity came from, and the one the
// benchmark's own boards reserve from (the next value is boards + 1).
IdentityPool fillPool();

// Fills the record at `location` (new or empty) with `boards` boards; false
// with `error` set when a statement fails.
bool fillRecord(const RecordLocation& location, std::uint64_t boards, std::string& error);

}  // namespace halyard::bench
