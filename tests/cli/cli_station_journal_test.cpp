// The station's journal on the command line: its default path beside the
// user's record, and --journal refused where no journal is kept.
#include "cli/options.h"
#include "cli/station_journal_setup.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace halyard::cli {
namespace {

// A URL that does not parse is recorded as a non-fatal failure, so the caller still gets a
// location back and its test runs on.
RecordLocation postgres(const std::string& url)
{
    RecordLocation location;
    std::string error;
    EXPECT_TRUE(parseRecordLocation(url, location, error)) << error;
    return location;
}

TEST(StationJournal, DefaultPathIsBesideTheUsersRecordPerStationAndRecord)
{
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    // The checks from here on are all EXPECTs: a failed one does not return early, so the variable
    // is still unset at the end.
    const RecordLocation line = postgres("postgresql://line:secret@db:5432/line");
    const std::string path = defaultJournalPath("line-3", line);
    EXPECT_TRUE(path.starts_with("/srv/data/halyard/journals/line-3-")) << path;
    EXPECT_TRUE(path.ends_with(".journal")) << path;
    // The suffix ".journal" is 8 characters, which leaves exactly 12 between the station's dash
    // and the suffix.
    EXPECT_EQ(path.size(), std::string("/srv/data/halyard/journals/line-3-").size() + 12 + 8) << path;
    EXPECT_EQ(path.find("secret"), std::string::npos) << "named from the record as shown";
    EXPECT_EQ(defaultJournalPath("line-3", postgres("postgresql://line:other@db:5432/line")), path)
        << "the password is not part of it";
    EXPECT_NE(defaultJournalPath("line-4", line), path);
    // The missing password makes no difference, as shown above, so it is the database name, line2
    // for line, that must change the path.
    EXPECT_NE(defaultJournalPath("line-3", postgres("postgresql://line@db:5432/line2")), path);
    const std::string odd = defaultJournalPath("../bench 7/a", line);
    // Each slash and the space become an underscore while the dots stay, so "../bench 7/a" is one
    // file name and cannot lead out of the journals folder.
    EXPECT_TRUE(odd.starts_with("/srv/data/halyard/journals/.._bench_7_a-")) << odd;
    ::unsetenv("XDG_DATA_HOME");
}

TEST(StationJournal, PendingLinesSayWhenBoardsStartAndStopWaiting)
{
    // The arguments are the count before and the count now: 0 to 3 starts a wait, 3 to 0 ends it,
    // and 3 to 4 changes neither.
    EXPECT_EQ(pendingLine(0, 3), "record: 3 boards wait to be forwarded");
    EXPECT_EQ(pendingLine(0, 1), "record: 1 board waits to be forwarded");
    EXPECT_EQ(pendingLine(3, 0), "record: every board is forwarded");
    EXPECT_EQ(pendingLine(3, 4), std::nullopt) << "only when boards start or stop waiting";
    EXPECT_EQ(pendingLine(0, 0), std::nullopt);
}

TEST(StationJournal, JournalOptionNeedsAPostgresRecord)
{
    const auto parsed = [](const std::vector<std::string>& args) { return parseCommandLine(args); };
    // The two command lines differ only in --record, so the kind of record alone decides whether
    // --journal is accepted.
    const auto sqlite = parsed({"station", "--port", "/dev/null", "--app", "a.bin", "--record", "r.sqlite",
                                "--journal", "j.journal"});
    EXPECT_NE(sqlite.error.find("--journal needs a PostgreSQL --record"), std::string::npos) << sqlite.error;
    const auto shared = parsed({"station", "--port", "/dev/null", "--app", "a.bin", "--record",
                                "postgresql://line@db/line", "--journal", "j.journal"});
    EXPECT_TRUE(shared.error.empty()) << shared.error;
    EXPECT_EQ(shared.options.journalPath, "j.journal");
}

}  // namespace
}  // namespace halyard::cli
