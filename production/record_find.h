// What `record find` prints: every board row an identity value appears in,
// and a space that holds the value without a board row naming it, as one
// aligned table (text_table.h) from the reader's answer (record_query.h).
#pragma once

#include "production/record_query.h"

#include <string>
#include <vector>

namespace halyard {

// Columns: space, value (hex in the row's width), state (reserved, spent,
// used; "-" when the space does not hold it), id, station, port, board,
// result, cause, started_utc, ended_utc, app, nvds, data (each image as its
// file and CRC-16, "-" without); "-" for what a row does not have. Empty
// when nothing was found.
std::string foundIdentityTable(const std::vector<FoundIdentity>& found);

// What each board row of the table proves, a block per row after it (each
// opening with a blank line), "-" for what the row does not have (rows of
// earlier versions have none of it):
//
//   board 9 (id 9, mac 0x00000000002a):
//     job: release-a 1.4
//     job digest: <64 hex digits>      (no job: "job: none" alone)
//     job signed: yes, by <fingerprint> | no
//     lot: L-0042
//     operator: ana
//     tool version: 1.30
//     host: line1-pc
//     app: app.bin, 20480 bytes, CRC-16 0x0a0b, proof read-back
//       file SHA-256: <64 hex digits>
//       written SHA-256: <64 hex digits>
//     nvds: -   (and data, ota: the OTA loader)
//     read-back: 12 ms
//
//     serial: SN-0001 (new)   (each data field: value, and how it was given)
//
// Empty when no board row was found.
std::string foundBoardDetails(const std::vector<FoundIdentity>& found);

// The boards a data field of which holds `value` (SqlRecordReader::
// findFieldValue): a row per field that holds it (field, value, given: new,
// kept or "-" for a derived field, then the board's columns as above), and
// the same blocks per board ("board 3 (id 17):"). Empty when none.
std::string foundFieldTable(const std::string& value, const std::vector<BoardRecord>& boards);
std::string foundFieldDetails(const std::vector<BoardRecord>& boards);

}  // namespace halyard
