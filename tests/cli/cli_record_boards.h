// A small production record made through the store as stations make one,
// for the record command's end-to-end tests: two stations, a day apart,
// boards that passed and failed with identities used and spent in two
// spaces, and one that never got an identity.
#pragma once

#include "production/identity_pool.h"

#include <QString>

#include <string>

namespace halyard::test {

// The definitions the boards' identities come from.
inline const IdentityPool kMacPool{"nvds", 0x10, 6, 0xc0ffee000001, 0xc0ffee0000ff, "mac"};
inline const IdentityPool kSerialPool{"data", 0x0, 4, 1000, 1999, "identity"};

// Fills the SQLite record at path (made when not there); false (with a test
// failure) when the store refuses. Its boards, oldest first:
//   line1-a ttyACM0 1 passed, mac 0xc0ffee000001 used   2026-12-16T05:10
//   line1-a ttyACM0 2 failed (erase), mac 0xc0ffee000002 spent, lot L-0041
//     by bo, no job
//   line1-a ttyACM1 1 passed, no identity
//   line1-b ttyUSB0 1 passed, identity 0x000003e8 used  2026-12-17T06:00,
//     from the job release-a 1.4.0 (signed), lot L-0042, operator ana, every
//     image's SHA-256 values and proof, the OTA loader, 37 ms of read-back
bool makeSmallRecord(const std::string& path);

QString q(const std::string& text);

}  // namespace halyard::test
