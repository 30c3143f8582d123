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

TEST(BoardResultNames, EveryResultReadsBackFromItsName)
{
    for (BoardResult result : {BoardResult::Started, BoardResult::Passed, BoardResult::Failed, BoardResult::Cancelled,
                               BoardResult::Interrupted})
        EXPECT_EQ(boardResultFromName(boardResultName(result)), result);
    EXPECT_STREQ(boardResultName(BoardResult::Cancelled), "cancelled");
    EXPECT_EQ(boardResultFromName("Passed"), std::nullopt);
    EXPECT_EQ(boardResultFromName(""), std::nullopt);
}

TEST(HexText, PadsAndReadsBack)
{
    EXPECT_EQ(hexText(0x2c00, 8), "0x00002c00");
    EXPECT_EQ(hexText(0xffffffffffffffffULL, 16), "0xffffffffffffffff");
    EXPECT_EQ(parseHexText("0x00002C00"), 0x2c00u);
    EXPECT_EQ(parseHexText("ffffffffffffffff"), 0xffffffffffffffffULL);
    for (const char* bad : {"", "0x", "0xg1", "0x10000000000000000", "12 "})
        EXPECT_EQ(parseHexText(bad), std::nullopt) << bad;
}

TEST(IdentityPool, KeyValuesAndLimits)
{
    const IdentityPool pool{"nvds", 0x40, 3, 0x100, 0x1ff};
    EXPECT_EQ(pool.key(), "nvds:0x40:3:0x000100-0x0001ff");
    EXPECT_EQ(pool.valueText(0x123), "0x000123");
    EXPECT_EQ(pool.size(), 0x100u);
    EXPECT_EQ(pool.slotOf(0x100), 0);
    EXPECT_EQ(pool.slotOf(0x1ff), 0xff);
    EXPECT_EQ(pool.slotOf(0xff), std::nullopt);
    EXPECT_EQ(pool.slotOf(0x200), std::nullopt);
    EXPECT_EQ(pool.valueAt(5), 0x105u);

    // Pools that differ in any field have different keys.
    IdentityPool other = pool;
    other.offset = 0x44;
    EXPECT_NE(other.key(), pool.key());

    struct Case {
        unsigned width;
        std::uint64_t first, last;
        bool valid;
    };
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
        const IdentityPool p{"data", 0, c.width, c.first, c.last};
        EXPECT_EQ(p.valid(), c.valid) << p.key();
    }
}

TEST(UtcTime, TextWithMillisecondsBothWays)
{
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    for (const Case& c : {Case{0, "1970-01-01T00:00:00.000Z"},
                          Case{1797397800123, "2026-12-16T05:10:00.123Z"},
                          Case{951868799999, "2000-02-29T23:59:59.999Z"},
                          Case{-1, "1969-12-31T23:59:59.999Z"}}) {
        EXPECT_EQ(utcText(c.ms), c.text);
        EXPECT_EQ(parseUtcText(c.text), c.ms) << c.text;
    }
    for (const char* bad : {"2026-12-16T05:10:00Z", "2026-12-16 05:10:00.123Z", "2026-02-30T05:10:00.123Z",
                            "2026-12-16T24:00:00.123Z", "2026-12-16T05:10:00.123", ""})
        EXPECT_EQ(parseUtcText(bad), std::nullopt) << bad;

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
    EXPECT_EQ(location.host, "db.line.local");
    EXPECT_EQ(location.port, 5432);
    EXPECT_EQ(location.database, "production");
    EXPECT_EQ(location.displayText(), "postgresql://station@db.line.local:5432/production");

    ASSERT_TRUE(parseRecordLocation("postgresql://station@[::1]:6543/line1", location, error)) << error;
    EXPECT_EQ(location.host, "::1");
    EXPECT_EQ(location.port, 6543);
    EXPECT_EQ(location.displayText(), "postgresql://station@[::1]:6543/line1");
}

TEST(RecordLocation, TheDefaultRecordIsTheUsersOwnWhereverTheStationStarts)
{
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
        SCOPED_TRACE(std::string(c.xdgDataHome ? c.xdgDataHome : "(unset)") + " " + (c.home ? c.home : "(unset)"));
        EXPECT_EQ(std::filesystem::path(defaultRecordPath(c.xdgDataHome, c.home)), std::filesystem::path(c.path));
    }
}

// Sets an environment variable for the test's length.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(RecordLocation, TheDefaultRecordsFolderIsMadeForTheOwnerAndANamedOneIsLeftAlone)
{
    namespace fs = std::filesystem;
    test::TempFolder dir;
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
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(location.path)) << "the record itself is the store's to make";
    ASSERT_TRUE(prepareRecordFolder(location, error)) << "a folder that is there already: " << error;

    // A record the operator names keeps to its own folder.
    ASSERT_TRUE(parseRecordLocation(dir.path("elsewhere/r.sqlite"), location, error));
    ASSERT_TRUE(prepareRecordFolder(location, error));
    EXPECT_FALSE(fs::exists(dir.path("elsewhere")));

    // A data folder that cannot hold one says why.
    const ScopedEnvironment file("XDG_DATA_HOME", dir.writeText("plain", "text"));
    ASSERT_TRUE(parseRecordLocation("", location, error));
    EXPECT_FALSE(prepareRecordFolder(location, error));
    EXPECT_TRUE(error.starts_with("cannot open the record " + location.path + ": its folder ")) << error;
}

TEST(RecordLocation, RefusesMalformedUrlsAndPasswords)
{
    RecordLocation location;
    std::string error;
    for (const char* bad : {"postgresql://db/line", "postgresql://@db/line", "postgresql://station@db",
                            "postgresql://station@/line", "postgresql://station@db:/line",
                            "postgresql://station@db:0/line", "postgresql://station@db:65536/line",
                            "postgresql://station@db:54x/line", "postgresql://station@db/line?sslmode=require"}) {
        EXPECT_FALSE(parseRecordLocation(bad, location, error)) << bad;
        EXPECT_EQ(error, std::string("the record \"") + bad + "\" is not of the form postgresql://USER@HOST[:PORT]/DB");
    }

    // A password is refused whatever else is wrong with the URL, so that the
    // error, which otherwise repeats the URL, never shows it.
    for (const char* withPassword : {"postgresql://station:secret@db/line", "postgresql://station:secret@db",
                                     "postgres://station:secret@", "postgresql://station:secret@[db/line",
                                     "postgresql://station:secret@db:0/line?x"}) {
        EXPECT_FALSE(parseRecordLocation(withPassword, location, error)) << withPassword;
        EXPECT_EQ(error, "the record URL may not carry a password: give it in PGPASSWORD or ~/.pgpass");
        EXPECT_EQ(error.find("secret"), std::string::npos);
    }
    // A ":" after the first "/" belongs to the database, not to a password.
    EXPECT_FALSE(parseRecordLocation("postgresql://db/a:b@c", location, error));
    EXPECT_NE(error.find("is not of the form"), std::string::npos);
}

// Brackets enclose an IPv6 address and nothing else: a host holding one would
// show as a URL that does not read back as that host.
TEST(RecordLocation, HostsWithStrayBracketsAreRefusedAndTheShownUrlReadsBack)
{
    RecordLocation location;
    std::string error;
    for (const char* bad : {"postgresql://station@::1]:6543/line1", "postgresql://station@[[x]/line",
                            "postgresql://station@a[b/line", "postgresql://station@[a]b]:1/line"}) {
        EXPECT_FALSE(parseRecordLocation(bad, location, error)) << bad;
        EXPECT_EQ(error, std::string("the record \"") + bad + "\" is not of the form postgresql://USER@HOST[:PORT]/DB");
    }
    for (const char* good : {"postgresql://station@[::1]:6543/line1", "postgres://station@fe80::1:7/line",
                             "postgresql://a@b@c/d@e", "postgresql://station@db.line.local:05432/production"}) {
        ASSERT_TRUE(parseRecordLocation(good, location, error)) << good;
        RecordLocation again;
        ASSERT_TRUE(parseRecordLocation(location.displayText(), again, error)) << location.displayText();
        EXPECT_EQ(again.displayText(), location.displayText());
        EXPECT_EQ(std::tie(again.user, again.host, again.port, again.database),
                  std::tie(location.user, location.host, location.port, location.database));
    }
}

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
    readStartedAsInterrupted(rows, {2, 3});
    EXPECT_EQ(rows[0].result, BoardResult::Interrupted);
    EXPECT_EQ(rows[1].result, BoardResult::Started);
    EXPECT_EQ(rows[2].result, BoardResult::Passed);
    EXPECT_EQ(rows[3].result, BoardResult::Cancelled);
}

}  // namespace
}  // namespace halyard
