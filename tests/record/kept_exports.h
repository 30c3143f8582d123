// A kept record's exports as this version writes them: every line the
// earlier version wrote, as it wrote it, then the columns added since, which
// its rows leave empty (CSV) or null (JSON Lines).
#pragma once

#include <string>

namespace halyard::test {

// The kept CSV (header first) of a record of schema version `version`.
std::string keptCsvNow(const std::string& keptCsv, int version);
// The kept JSON Lines.
std::string keptJsonlNow(const std::string& keptJsonl, int version);

// A fixture's path (tests/record/fixtures) and a file's bytes.
std::string fixturePath(const char* name);
std::string fileText(const std::string& path);

}  // namespace halyard::test
