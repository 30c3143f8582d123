// Result names, hex text, identity pools, UTC times and the record's location.
#include "production/board_record.h"
#include "production/identity_pool.h"
#include "production/record_location.h"
#include "production/record_store.h"
#include "production/utc_time.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <tuple>

namespace halyard {
namespace {

// Checks that each listed result survives the trip from value to name and back. The round trip
// alone would pass with any set of distinct spellings, so one name is also pinned as literal text.
TEST(BoardResultNames, EveryResultReadsBackFromItsName)
{
    // The list is written by hand: a result added to BoardResult goes untested until it is added
    // here too.
    for (BoardResult result : {BoardResult::Started, BoardResult::Passed, BoardResult::Failed, BoardResult::Cancelled,
                               BoardResult::Interrupted})
        EXPECT_EQ(boardResultFromName(boardResultName(result)), result);
    EXPECT_STREQ(boardResultName(BoardResult::Cancelled), "cancelled");
    // Names are matched by case, so "Passed" is refused although a lower-case spelling is what the
    // names use. A text that matches no name gives nullopt and not some default result.
    EXPECT_EQ(boardResultFromName("Passed"), std::nullopt);
    EXPECT_EQ(boardResultFromName(""), std::nullopt);
}

// Covers writing and reading of hex text together. Writing takes a digit count and pads with
// zeros; reading is looser and takes either letter case, with or without the 0x prefix.
TEST(HexText, PadsAndReadsBack)
{
    // 0x2c00 has four digits, so a width of 8 puts four zeros in front. The count is of digits
    // alone, without the "0x".
    EXPECT_EQ(hexText(0x2c00, 8), "0x00002c00");
    EXPECT_EQ(hexText(0xffffffffffffffffULL, 16), "0xffffffffffffffff");
    EXPECT_EQ(parseHexText("0x00002C00"), 0x2c00u);
    EXPECT_EQ(parseHexText("ffffffffffffffff"), 0xffffffffffffffffULL);
    // In order: no text, a prefix without digits, a letter that is no hex digit, a value one past
    // 64 bits (a 1 and sixteen zeros), and a trailing space. The whole text must be digits, so a
    // valid start is not enough.
    for (const char* bad : {"", "0x", "0xg1", "0x10000000000000000", "12 "})
        EXPECT_EQ(parseHexText(bad), std::nullopt) << bad;
}

// Walks one pool through its key, its value text and the mapping between slots and values, then
// checks which pool definitions are valid. Both ends of the range belong to the pool, which is
// what the checks at 0xff, 0x100, 0x1ff and 0x200 pin down.
TEST(IdentityPool, KeyValuesAndLimits)
{
    // The width is in bytes: 3 bytes make six hex digits, which is why the key and valueText pad
    // 0x100 to 0x000100.
    const IdentityPool pool{"nvds", 0x40, 3, 0x100, 0x1ff};
    EXPECT_EQ(pool.key(), "nvds:0x40:3:0x000100-0x0001ff");
    EXPECT_EQ(pool.valueText(0x123), "0x000123");
    // Both ends count, so the size is 0x1ff - 0x100 + 1 = 0x100, one more than the plain
    // difference.
    EXPECT_EQ(pool.size(), 0x100u);
    // A slot is the distance from the first value: 0x100 is slot 0 and 0x1ff is slot 0xff. A value
    // one below or one above the range has no slot, and valueAt goes the other way, 0x100 + 5 =
    // 0x105.
    EXPECT_EQ(pool.slotOf(0x100), 0);
    EXPECT_EQ(pool.slotOf(0x1ff), 0xff);
    EXPECT_EQ(pool.slotOf(0xff), std::nullopt);
    EXPECT_EQ(pool.slotOf(0x200), std::nullopt);
    EXPECT_EQ(pool.valueAt(5), 0x105u);

    // Pools that differ in any field have different keys.
    IdentityPool other = pool;
    // Only the offset is changed here, so a key that left it out would make the two pools look the
    // same.
    other.offset = 0x44;
    EXPECT_NE(other.key(), pool.key());

    struct Case {
        unsigned width;
        std::uint64_t first, last;
        bool valid;
    };
    // The largest 64-bit value tests the range arithmetic at its edge. From kMax - 10 to kMax
    // there are 11 values, which is fine, but from 0 to kMax there are 2^64, and last - first + 1
    // would wrap round to 0.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (const Case& c : {
             Case{1, 0, 0xff, true},
             Case{1, 0, 0x100, false},    // LAST wider than WIDTH
             Case{0, 0, 1, false},        // WIDTH 0
             Case{9, 0, 1, false},        // WIDTH 9
             Case{2, 5, 4, false},        // FIRST after LAST
             Case{6, 0x001122000000, 0x0011220000ff, true},
             Case{8, kMax - 10, kMax, true},
             Case{8, 0, kMax, false},     // more values than a slot counts
         }) {
        // Width, first and last vary from row to row; the name and offset stay fixed, so a row's
        // verdict can come only from its width and range.
        const IdentityPool p{"data", 0, c.width, c.first, c.last};
        EXPECT_EQ(p.valid(), c.valid) << p.key();
    }
}

// Each row is checked in both directions, so the written form and the accepted form cannot drift
// apart. The texts hold exactly three digits of milliseconds and end in Z.
TEST(UtcTime, TextWithMillisecondsBothWays)
{
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    // The rows are chosen for their edges: the epoch itself, an ordinary time, the last
    // millisecond of a leap day in 2000, and one millisecond before the epoch. For -1 the division
    // must round down: rounding towards zero would leave second 0 with -1 milliseconds instead of
    // 23:59:59.999 on the day before.
    for (const Case& c : {Case{0, "1970-01-01T00:00:00.000Z"},
                          Case{1797397800123, "2026-12-16T05:10:00.123Z"},
                          Case{951868799999, "2000-02-29T23:59:59.999Z"},
                          Case{-1, "1969-12-31T23:59:59.999Z"}}) {
        EXPECT_EQ(utcText(c.ms), c.text);
        EXPECT_EQ(parseUtcText(c.text), c.ms) << c.text;
    }
    // Each text breaks one rule: no milliseconds, a space for the T, a day February does not have,
    // hour 24, no Z, and no text at all. The calendar is checked as well as the shape.
    for (const char* bad : {"2026-12-16T05:10:00Z", "2026-12-16 05:10:00.123Z", "2026-02-30T05:10:00.123Z",
                            "2026-12-16T24:00:00.123Z", "2026-12-16T05:10:00.123", ""})
        EXPECT_EQ(parseUtcText(bad), std::nullopt) << bad;

    // The clock is read once and kept, since a second reading could be a millisecond later and
    // fail the comparison by chance.
    const std::int64_t now = utcNowMs();
    EXPECT_EQ(parseUtcText(utcText(now)), now);
}

TEST(RecordLocation, FileOrPostgresUrl)
{
    RecordLocation location;
    std::string error;
    ASSERT_TRUE(parseRecordLocation("", location, error));
    EXPECT_EQ(location.kind, RecordLocation::Kind::SqliteFile);
    EXPECT_EQ(location.path, defaultRecordPath()) << "no text: the user's own record";

    ASSERT_TRUE(parseRecordLocation("/var/lib/line/record.sqlite", location, error));
    EXPECT_EQ(location.path, "/var/lib/line/record.sqlite");

    ASSERT_TRUE(parseRecordLocation("postgresql://station@db.line.local/production", location, error)) << error;
    EXPECT_EQ(location.kind, RecordLocation::Kind::PostgreSql);
    EXPECT_EQ(location.user, "station");
    // Port 0 in a RecordHost means that the text gave none. Keeping it apart from 5432 lets
    // displayText leave the port out again, as the last check shows.
    EXPECT_EQ(location.hosts, (std::vector<RecordHost>{{"db.line.local", 0}})) << "no port: libpq's own (PGPORT, else 5432)";
    EXPECT_EQ(location.database, "production");
    EXPECT_EQ(location.displayText(), "postgresql://station@db.line.local/production");
}

// The connection URI as libpq reads it: every part percent-decoded, the
// password kept for the connection and shown nowhere.
TEST(RecordLocation, ConnectionUrisAsLibpqReadsThem)
{
    using Parameters = std::vector<std::pair<std::string, std::string>>;
    using Hosts = std::vector<RecordHost>;
    // One URI with the parts expected from it. The expected values are the decoded ones, so
    // "s3cr%2Ft" in the text stands as "s3cr/t" in the password column.
    struct Case {
        const char* text;
        const char* user;
        const char* password;
        // One entry for each host in the order written, with port 0 where none applies. A single
        // port in the query serves every host (a,b,c with port=7 gives 7 three times), while a
        // list is matched by position, so "5," gives 5 to the first host and 0 to the second.
        Hosts hosts;
        const char* database;
        // Holds what is left for libpq after user, password, host, port and database have been
        // taken out of the query. A key given twice appears once with its last value:
        // sslmode=disable then sslmode=prefer gives just prefer.
        Parameters parameters;
        const char* shown;
    };
    // Where the query repeats a part of the address, the query wins: db/x with user=ana,
    // dbname=line, port=7000 and host=db2 is read as ana, db2:7000 and line. In a@b@c/d@e the user
    // ends at the first @, which leaves b@c as the host, shown as b%40c so that it reads back the
    // same.
    const Case cases[] = {
        {"postgresql://line@db:5432/line", "line", "", {{"db", 5432}}, "line", {}, "postgresql://line@db:5432/line"},
        {"postgresql://line:s3cr%2Ft@db:5432/line", "line", "s3cr/t", {{"db", 5432}}, "line", {},
         "postgresql://line@db:5432/line"},
        {"postgres://line:pw@db/line?password=0ther-Pw&sslmode=require", "line", "0ther-Pw", {{"db", 0}}, "line",
         {{"sslmode", "require"}}, "postgresql://line@db/line?sslmode=require"},
        {"postgresql:///line?host=/run/postgresql", "", "", {{"/run/postgresql", 0}}, "line", {},
         "postgresql:///line?host=/run/postgresql"},
        {"postgresql://%2Fvar%2Frun%2Fpg:6000/line", "", "", {{"/var/run/pg", 6000}}, "line", {},
         "postgresql://:6000/line?host=/var/run/pg"},
        {"postgresql:///?service=line3", "", "", {}, "", {{"service", "line3"}}, "postgresql:///?service=line3"},
        {"postgresql://", "", "", {}, "", {}, "postgresql://"},
        {"postgresql://st%C3%A4tion%40a@db.line.local/prod%20line?application_name=bay%202&connect_timeout=3",
         "st\xc3\xa4tion@a", "", {{"db.line.local", 0}}, "prod line",
         {{"application_name", "bay 2"}, {"connect_timeout", "3"}},
         "postgresql://st%C3%A4tion%40a@db.line.local/prod%20line?application_name=bay%202&connect_timeout=3"},
        {"postgresql://db/x?user=ana&dbname=line&port=7000&host=db2&target_session_attrs=read-write&"
         "passfile=/etc/halyard/pgpass",
         "ana", "", {{"db2", 7000}}, "line",
         {{"target_session_attrs", "read-write"}, {"passfile", "/etc/halyard/pgpass"}},
         "postgresql://ana@db2:7000/line?target_session_attrs=read-write&passfile=/etc/halyard/pgpass"},
        {"postgresql://station@[::1]:6543/line1", "station", "", {{"::1", 6543}}, "line1", {},
         "postgresql://station@[::1]:6543/line1"},
        {"postgres://station@fe80::1:7/line", "station", "", {{"fe80::1", 7}}, "line", {},
         "postgresql://station@[fe80::1]:7/line"},
        {"postgresql://station@db.line.local:05432/production", "station", "", {{"db.line.local", 5432}},
         "production", {}, "postgresql://station@db.line.local:5432/production"},
        {"postgresql://a@b@c/d@e", "a", "", {{"b@c", 0}}, "d@e", {}, "postgresql://a@b%40c/d@e"},
        {"postgresql://u:p%40ss:w%3Ard@db/x?sslmode=disable&sslmode=prefer", "u", "p@ss:w:rd", {{"db", 0}}, "x",
         {{"sslmode", "prefer"}}, "postgresql://u@db/x?sslmode=prefer"},
        // Several hosts, as libpq takes them: a primary and its standbys.
        {"postgresql://line:pw@h1:5432,h2:5433/line?target_session_attrs=read-write", "line", "pw",
         {{"h1", 5432}, {"h2", 5433}}, "line", {{"target_session_attrs", "read-write"}},
         "postgresql://line@h1:5432,h2:5433/line?target_session_attrs=read-write"},
        {"postgresql://h1,h2:6000,[::1]:7,[fe80::2]/line", "", "", {{"h1", 0}, {"h2", 6000}, {"::1", 7}, {"fe80::2", 0}},
         "line", {}, "postgresql://h1,h2:6000,[::1]:7,[fe80::2]/line"},
        {"postgresql:///line?host=a,b&port=1,2", "", "", {{"a", 1}, {"b", 2}}, "line", {},
         "postgresql://a:1,b:2/line"},
        // One port for every host, or an empty one for libpq's default.
        {"postgresql:///line?host=a,b,c&port=7", "", "", {{"a", 7}, {"b", 7}, {"c", 7}}, "line", {},
         "postgresql://a:7,b:7,c:7/line"},
        {"postgresql://x:1,y:2/line?host=a,b&port=5,", "", "", {{"a", 5}, {"b", 0}}, "line", {},
         "postgresql://a:5,b/line"},
        {"postgresql:///line?host=/run/pg,db2&port=,5433", "", "", {{"/run/pg", 0}, {"db2", 5433}}, "line", {},
         "postgresql:///line?host=/run/pg,db2&port=,5433"},
        {"postgresql://,db2/line", "", "", {{"", 0}, {"db2", 0}}, "line", {}, "postgresql://,db2/line"},
    };
    for (const Case& c : cases) {
        RecordLocation location;
        std::string error;
        ASSERT_TRUE(parseRecordLocation(c.text, location, error)) << c.text << ": " << error;
        EXPECT_EQ(location.kind, RecordLocation::Kind::PostgreSql) << c.text;
        // std::tie compares the four fields in one go, and the std::string fields compare by
        // content with the row's char pointers. Parameters are checked separately below, in order.
        EXPECT_EQ(std::tie(location.user, location.password, location.hosts, location.database),
                  std::tie(c.user, c.password, c.hosts, c.database))
            << c.text;
        EXPECT_EQ(location.parameters, c.parameters) << c.text;
        EXPECT_EQ(location.displayText(), c.shown) << c.text;
        // The guard is needed because find("") returns 0 and not npos, so a row without a password
        // would fail the check.
        if (*c.password) {
            EXPECT_EQ(location.displayText().find(c.password), std::string::npos) << c.text;
        }
        // What is shown reads back as the same place, without the password.
        RecordLocation again;
        ASSERT_TRUE(parseRecordLocation(location.displayText(), again, error)) << location.displayText();
        EXPECT_EQ(again.displayText(), location.displayText());
        // Everything but the password must come back. It is left out of this comparison because
        // the shown text drops it, and the fresh object must then have an empty one.
        EXPECT_EQ(std::tie(again.user, again.hosts, again.database, again.parameters),
                  std::tie(location.user, location.hosts, location.database, location.parameters));
        EXPECT_TRUE(again.password.empty());
        // The database's words, whatever they are, name the record without it.
        const std::string failure = recordOpenFailure(location, RecordError(RecordError::Kind::Open, {}, "refused"));
        // Skipped for an empty password for the same reason as above: an empty text is found in
        // every string.
        if (*c.password) {
            EXPECT_EQ(failure.find(c.password), std::string::npos) << failure;
        }
    }
}

// Pins the order of choice for the default path: XDG_DATA_HOME if it is absolute, else
// .local/share under HOME, else a plain file name in the current folder. The two values are passed
// as arguments, so the test does not touch the real environment.
TEST(RecordLocation, TheDefaultRecordIsTheUsersOwnWhereverTheStationStarts)
{
    // A null pointer stands for a variable that is not set, and "" for one that is set but empty.
    // The rows expect the same path for both.
    struct Case {
        const char* xdgDataHome;
        const char* home;
        const char* path;
    };
    const Case cases[] = {
        {"/data/u", "/home/u", "/data/u/halyard/record.sqlite"},
        {nullptr, "/home/u", "/home/u/.local/share/halyard/record.sqlite"},
        {"", "/home/u", "/home/u/.local/share/halyard/record.sqlite"},
        // A relative XDG_DATA_HOME does not count: it would depend on the folder.
        {"data", "/home/u", "/home/u/.local/share/halyard/record.sqlite"},
        {nullptr, nullptr, "halyard-record.sqlite"},
        {"", "", "halyard-record.sqlite"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message. The null check comes first because a std::string
        // must not be built from a null pointer.
        SCOPED_TRACE(std::string(c.xdgDataHome ? c.xdgDataHome : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        // Compared as paths, which go element by element, so a doubled separator would not count
        // as a difference.
        EXPECT_EQ(std::filesystem::path(defaultRecordPath(c.xdgDataHome, c.home)), std::filesystem::path(c.path));
    }
}

// Sets an environment variable for the test's length.
class ScopedEnvironment {
public:
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // not stay valid after the change. The name is kept as a bare pointer and must outlive the
    // object; the uses below pass literals.
    ScopedEnvironment(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    // Puts back what the constructor found. Two objects for the same variable must end in reverse
    // order, which local variables do by themselves: the inner one restores the outer one's value,
    // then the outer one restores the original.
    ~ScopedEnvironment()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // A copy would restore the variable a second time, possibly after something else had set it.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    // Empty means that the variable was not set at all. That differs from a set but empty one,
    // which is restored as empty and not removed.
    std::optional<std::string> m_old;
};

// Follows one location from parsing to prepareRecordFolder in three situations: the default
// record, a record named by path, and a default whose folder cannot be made. Parsing only works
// out the path; folders are made by the second call, and only for the default record.
TEST(RecordLocation, TheDefaultRecordsFolderIsMadeForTheOwnerAndANamedOneIsLeftAlone)
{
    namespace fs = std::filesystem;
    test::TempFolder dir;
    // Points the default into the temporary folder, so the test never makes anything in the real
    // user's data folder.
    const ScopedEnvironment data("XDG_DATA_HOME", dir.path("share"));
    RecordLocation location;
    std::string error;
    ASSERT_TRUE(parseRecordLocation("", location, error));
    ASSERT_EQ(fs::path(location.path), fs::path(dir.path("share")) / "halyard" / "record.sqlite");
    EXPECT_FALSE(fs::exists(dir.path("share"))) << "reading the location makes nothing";

    ASSERT_TRUE(prepareRecordFolder(location, error)) << error;
    EXPECT_TRUE(error.empty());
    const fs::path folder = fs::path(location.path).parent_path();
    ASSERT_TRUE(fs::is_directory(folder));
    // The mask keeps the owner, group and other bits and drops special ones such as set-group-ID,
    // which a folder may inherit. What remains must be full access for the owner and none for
    // anybody else.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(location.path)) << "the record itself is the store's to make";
    ASSERT_TRUE(prepareRecordFolder(location, error)) << "a folder that is there already: " << error;

    // A record the operator names keeps to its own folder.
    ASSERT_TRUE(parseRecordLocation(dir.path("elsewhere/r.sqlite"), location, error));
    ASSERT_TRUE(prepareRecordFolder(location, error));
    // Success without a folder is the intended result here: the call reports true and leaves the
    // missing "elsewhere" as it is.
    EXPECT_FALSE(fs::exists(dir.path("elsewhere")));

    // A data folder that cannot hold one says why.
    const ScopedEnvironment file("XDG_DATA_HOME", dir.writeText("plain", "text"));
    // XDG_DATA_HOME now names a plain file, so no "halyard" folder can be made below it. Parsing
    // still succeeds, because it does not look at the disk; the failure belongs to the next call.
    ASSERT_TRUE(parseRecordLocation("", location, error));
    EXPECT_FALSE(prepareRecordFolder(location, error));
    // Only the start of the message is compared. It must name the record's path and blame the
    // folder; the cause that follows is left open.
    EXPECT_TRUE(error.starts_with("cannot open the record " + location.path + ": its folder ")) << error;
}

// A refused URI is repeated with whatever could be its password masked,
// and the reason names the part that is wrong, never its value.
TEST(RecordLocation, RefusesMalformedUrisAndNeverShowsTheirPassword)
{
    // The part of the message that is the same for each row. It begins with the quote that closes
    // the repeated text, and the reason follows it directly.
    const std::string shape =
        "\" is not of the form postgresql://[USER[:PASSWORD]@][HOST][:PORT][/DB][?KEY=VALUE&...]: ";
    struct Case {
        const char* text;
        const char* shown;  // the text as the message repeats it
        const char* why;
        const char* password;  // that the message must not hold
    };
    // Masking has to work on texts that do not parse. In station:Pw/two@db:5432 the "/" ends the
    // host part early, so "Pw" is taken for a port and refused, yet all of Pw/two must be masked.
    // In the query the key is decoded first, so pass%77ord counts as password.
    const Case cases[] = {
        {"postgresql://station@db:/line", "postgresql://station@db:/line", "its port is empty", ""},
        {"postgresql://station@db:0/line", "postgresql://station@db:0/line", "its port is not a number from 1 to 65535",
         ""},
        {"postgresql://station@db:65536/line", "postgresql://station@db:65536/line",
         "its port is not a number from 1 to 65535", ""},
        {"postgresql://station@db:54x/line", "postgresql://station@db:54x/line",
         "its port is not a number from 1 to 65535", ""},
        {"postgresql://station@db/line?port=http", "postgresql://station@db/line?port=http",
         "its port is not a number from 1 to 65535", ""},
        {"postgresql://station@db/a/b", "postgresql://station@db/a/b",
         "its database name holds a \"/\" (write it %2F)", ""},
        {"postgresql://station@db/line?sslmod=require", "postgresql://station@db/line?sslmod=require",
         "its parameter \"sslmod\" is not one libpq takes here", ""},
        {"postgresql://station@db/line?replication=1", "postgresql://station@db/line?replication=1",
         "its parameter \"replication\" is not one libpq takes here", ""},
        {"postgresql://station@db/line?sslmode", "postgresql://station@db/line?sslmode",
         "its parameter \"sslmode\" has no \"=VALUE\"", ""},
        {"postgresql://station@db/line?application_name=a;b", "postgresql://station@db/line?application_name=a;b",
         "the value of its parameter \"application_name\" holds a \";\"", ""},
        {"postgresql://h1:5432,h2:/line", "postgresql://h1:5432,h2:/line", "its port is empty", ""},
        {"postgresql://h1,h2,h3/line?port=1,2", "postgresql://h1,h2,h3/line?port=1,2", "it gives 2 ports for 3 hosts",
         ""},
        {"postgresql:///line?port=1,2", "postgresql:///line?port=1,2", "it gives 2 ports for 1 host", ""},
        {"postgresql://h1,h2:99999/line", "postgresql://h1,h2:99999/line", "its port is not a number from 1 to 65535",
         ""},
        {"postgresql://h1,[::1/line", "postgresql://h1,[::1/line", "its host's \"[\" is not closed", ""},
        {"postgresql://h1,h%2C2/line", "postgresql://h1,h%2C2/line", "a host's name holds a \",\"", ""},
        {"postgresql:///line?host=a;b,c", "postgresql:///line?host=a;b,c", "a host's name holds a \";\"", ""},
        {"postgresql://station:Pw-nine@h1:5432,h2:0/line", "postgresql://station:***@h1:5432,h2:0/line",
         "its port is not a number from 1 to 65535", "Pw-nine"},
        {"postgresql://station@h1,h2/line?password=Pw-ten&port=1,2,3",
         "postgresql://station@h1,h2/line?password=***&port=1,2,3", "it gives 3 ports for 2 hosts", "Pw-ten"},
        {"postgresql://station@::1]:6543/line1", "postgresql://station@::1]:6543/line1",
         "its host holds a stray bracket", ""},
        {"postgresql://station@[::1/line", "postgresql://station@[::1/line", "its host's \"[\" is not closed", ""},
        {"postgresql://station@[::1]x/line", "postgresql://station@[::1]x/line", "its host has text after \"]\"", ""},
        {"postgresql://st%4@db/line", "postgresql://st%4@db/line", "its user has a broken %-escape", ""},
        {"postgresql://db/li%00ne", "postgresql://db/li%00ne", "its database name has a broken %-escape", ""},
        {"postgresql://db/li\tne", "postgresql://db/li\tne", "it holds a control character (write it %XX)", ""},
        // Passwords, in every form, with something else wrong.
        {"postgresql://station:Pw-one%zz@db/line", "postgresql://station:***@db/line",
         "its password has a broken %-escape", "Pw-one"},
        {"postgresql://station:Pw/two@db:5432/line", "postgresql://station:***@db:5432/line",
         "its port is not a number from 1 to 65535", "Pw/two"},
        {"postgresql://station:Pw@thr/ee@db:0/line", "postgresql://station:***@db:0/line",
         "its database name holds a \"/\" (write it %2F)", "Pw@thr/ee"},
        {"postgresql://station@db:0/line?password=Pw-four", "postgresql://station@db:0/line?password=***",
         "its port is not a number from 1 to 65535", "Pw-four"},
        {"postgresql://station@db/line?pass%77ord=Pw-five&x", "postgresql://station@db/line?pass%77ord=***&x",
         "its parameter \"x\" has no \"=VALUE\"", "Pw-five"},
        {"postgresql://station@db/line?sslpassword=Pw-six", "postgresql://station@db/line?sslpassword=***",
         "a parameter is not one libpq takes here", "Pw-six"},
        {"postgresql://station@db/line?password=Pw-seven%", "postgresql://station@db/line?password=***",
         "a parameter's value has a broken %-escape", "Pw-seven"},
        {"postgresql://station@db/line?Pw-eight", "postgresql://station@db/line?Pw-eight",
         "a parameter has no \"=VALUE\"", ""},
    };
    for (const Case& c : cases) {
        RecordLocation location;
        std::string error;
        EXPECT_FALSE(parseRecordLocation(c.text, location, error)) << c.text;
        // The whole message is compared, so a change of wording in the parser needs the same
        // change in this table.
        EXPECT_EQ(error, "the record \"" + std::string(c.shown) + shape + c.why) << c.text;
        if (*c.password) {
            // Looks redundant after the exact comparison, but it also catches a row whose own
            // expected text holds the password by mistake.
            EXPECT_EQ(error.find(c.password), std::string::npos) << error;
            EXPECT_TRUE(location.password.empty()) << c.text;
        }
    }
}

// The second argument lists the ids still being written. A Started row outside that list becomes
// Interrupted, and rows with any other result keep it whether listed or not.
TEST(ReadingStartedRows, OnlyRowsBeingWrittenStayStarted)
{
    std::vector<BoardRecord> rows(4);
    rows[0].id = 1;
    rows[0].result = BoardResult::Started;
    rows[1].id = 2;
    rows[1].result = BoardResult::Started;
    rows[2].id = 3;
    rows[2].result = BoardResult::Passed;
    rows[3].id = 4;
    rows[3].result = BoardResult::Cancelled;
    // Each row covers one combination: 1 is Started and unlisted, 2 is Started and listed, 3 is
    // Passed though listed, and 4 is Cancelled and unlisted. Only row 1 may change.
    readStartedAsInterrupted(rows, {2, 3});
    EXPECT_EQ(rows[0].result, BoardResult::Interrupted);
    EXPECT_EQ(rows[1].result, BoardResult::Started);
    EXPECT_EQ(rows[2].result, BoardResult::Passed);
    EXPECT_EQ(rows[3].result, BoardResult::Cancelled);
}

}  // namespace
}  // namespace halyard
