// The table of the board record's columns, the identities' sortable key and
// the wording of the record's errors.
#include "production/board_columns.h"
#include "production/record_error.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

namespace halyard {
namespace {

BoardRecord everyFieldKnown()
{
    BoardRecord record;
    record.station = "line1-a";
    record.port = "/dev/ttyUSB0";
    record.board = 0xffffffffu;
    record.startedUtc = "2026-12-16T05:10:00.123Z";
    record.endedUtc = "2026-12-16T05:10:09.579Z";
    record.result = BoardResult::Failed;
    record.message = "Operation Failed!: no status 3 for ProgramData";
    record.cause = FailureCause::Program;
    record.bootloaderVersion = 0x00010203;
    record.chipId = 0x2c00;
    record.flashId = 0xffc84013;
    record.app = ImageFacts{"app.bin", 65536, 0xffff};
    record.nvds = ImageFacts{"board.nvds", 4096, 0x0001};
    record.data = ImageFacts{"data.bin", 0xffffffffu, 0x8000};
    record.identity = 0xfedcba9876543210ULL;
    record.identityWidth = 8;
    record.identityPool = "nvds:0x0:8:0xfedcba9876543200-0xfedcba98765432ff";
    record.identitySpace = "mac";
    record.eraseMs = 1200;
    record.programMs = 6100;
    record.verifyMs = 2000;
    record.totalMs = 9456;
    // What proves what the board holds.
    record.app->fileSha256 = std::string(64, 'a');
    record.app->writtenSha256 = std::string(64, 'b');
    record.app->proof = ProofMethod::ReadBack;
    record.nvds->proof = ProofMethod::TargetVerify;
    record.data->writtenSha256 = std::string(64, 'c');
    record.ota = ImageFacts{"OTA.bin", 2048, 0x1234, std::string(64, 'd'), std::string(64, 'e'),
                            ProofMethod::TargetVerify};
    record.readbackMs = 0xffffffffu;
    record.provenance = RunProvenance{"release", "2.0", std::string(64, '0'), true, std::string(64, '9'),
                                      "lot 7", "ana", "1.30", "line1-pc"};
    return record;
}

// What the record would read back: every stored column's value put back.
BoardRecord throughTheStoredColumns(const BoardRecord& record)
{
    BoardRecord read;
    for (const BoardColumn& column : boardColumns())
        if (column.stored()) {
            const FieldValue value = column.store(record);
            EXPECT_EQ(value.isNull() || value.kind == (column.isText() ? FieldValue::Kind::Text : FieldValue::Kind::Integer),
                      true)
                << column.sqlName << " holds a value of the other kind";
            column.load(read, value);
        }
    return read;
}

TEST(BoardColumns, EveryFieldComesBackFromTheStoredColumns)
{
    EXPECT_EQ(throughTheStoredColumns(everyFieldKnown()), everyFieldKnown());
    BoardRecord unsignedJob = everyFieldKnown();  // a draft run with --allow-unsigned
    unsignedJob.provenance.jobSigned = false;
    unsignedJob.provenance.jobSigner.clear();
    EXPECT_EQ(throughTheStoredColumns(unsignedJob), unsignedJob);

    BoardRecord started;  // nothing known but where and when
    started.station = "line1-b";
    started.port = "ttyACM0";
    started.board = 1;
    started.startedUtc = "2026-12-16T05:10:00.123Z";
    EXPECT_EQ(throughTheStoredColumns(started), started);

    for (const FailureCause cause : {FailureCause::None, FailureCause::NoConnection, FailureCause::Reboot,
                                     FailureCause::Cancelled}) {
        BoardRecord record = started;
        record.cause = cause;
        EXPECT_EQ(throughTheStoredColumns(record).cause, cause) << failureCauseCode(cause);
    }
}

TEST(BoardColumns, NamesAreUniqueAndLaterColumnsComeAfterEarlierOnes)
{
    std::set<std::string_view> sql, csv, json;
    int since = 1;
    for (const BoardColumn& column : boardColumns()) {
        EXPECT_TRUE(column.stored() || !column.csvName.empty() || !column.jsonName.empty());
        EXPECT_EQ(column.stored(), column.store != nullptr && column.load != nullptr) << column.sqlName;
        EXPECT_TRUE(!column.stored() || sql.insert(column.sqlName).second) << column.sqlName;
        EXPECT_TRUE(column.csvName.empty() || csv.insert(column.csvName).second) << column.csvName;
        EXPECT_TRUE(column.jsonName.empty() || json.insert(column.jsonName).second) << column.jsonName;
        // A column a later version adds is never put among the earlier ones.
        EXPECT_GE(column.since, since) << column.sqlName;
        EXPECT_LE(column.since, kRecordSchemaVersion) << column.sqlName;
        since = column.since;
    }
}

TEST(IdentityKey, OrdersAsTheValuesAndCountsOnByOne)
{
    constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t values[] = {0, 1, 0xff, kTop - 1, kTop, kTop + 1, kMax - 1, kMax};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(identityFromKey(identityKey(values[i])), values[i]);
        if (i > 0) {
            EXPECT_LT(identityKey(values[i - 1]), identityKey(values[i])) << values[i];
        }
        if (values[i] != kMax) {
            EXPECT_EQ(identityKey(values[i] + 1), identityKey(values[i]) + 1) << values[i];
        }
    }
    EXPECT_EQ(identityKey(0), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(identityKey(kMax), std::numeric_limits<std::int64_t>::max());
}

TEST(RecordErrorText, EachKindInTheOperatorsWords)
{
    using Kind = RecordError::Kind;
    const std::string record = "/srv/line.sqlite";
    const std::string pool = "nvds:0x40:2:0x0100-0x0103";
    struct Case {
        RecordError error;
        std::string text;
    };
    const Case cases[] = {
        {RecordError{}, ""},
        {{Kind::NotOpen, record, "write"}, "cannot write the record /srv/line.sqlite: it is not open"},
        {{Kind::NotOpen, record, "read"}, "cannot read the record /srv/line.sqlite: it is not open"},
        {{Kind::DriverMissing, record, "SQLite (QSQLITE)"},
         "cannot open the record /srv/line.sqlite: the Qt SQL driver for SQLite (QSQLITE) is not installed"},
        {{Kind::Open, record, "unable to open database file"},
         "cannot open the record /srv/line.sqlite: unable to open database file"},
        {{Kind::Create, record, "disk I/O error"}, "cannot create the record /srv/line.sqlite: disk I/O error"},
        {{Kind::SchemaTooNew, record, "99"},
         "cannot open the record /srv/line.sqlite: it has schema version 99; this program reads version " +
             std::to_string(kRecordSchemaVersion)},
        {{Kind::Upgrade, record, "database is locked"}, "cannot upgrade the record /srv/line.sqlite: database is locked"},
        {{Kind::Read, record, "disk I/O error"}, "cannot read the record /srv/line.sqlite: disk I/O error"},
        {{Kind::Write, record, "database or disk is full"},
         "cannot write the record /srv/line.sqlite: database or disk is full"},
        {{Kind::NoSuchBoard, record, "1041"}, "cannot write the record /srv/line.sqlite: it holds no board 1041"},
        {{Kind::IdentityState, record, "reserved", pool, "0x0101"},
         "the value 0x0101 of the identity pool nvds:0x40:2:0x0100-0x0103 is not reserved"},
        {{Kind::InvalidPool, record, "", pool}, "the identity pool nvds:0x40:2:0x0100-0x0103 is not valid"},
        {{Kind::Exhausted, record, "", pool}, "the identity pool nvds:0x40:2:0x0100-0x0103 is exhausted"},
        {{Kind::NotInPool, record, "", pool, "0x0104"},
         "the value 0x0104 is not of the identity pool nvds:0x40:2:0x0100-0x0103"},
        {{Kind::Contended, record, "", pool},
         "cannot reserve an identity of the pool nvds:0x40:2:0x0100-0x0103: other stations kept taking the value "
         "found"},
        {{Kind::IdentityState, record, "disk I/O error"}, "disk I/O error"},  // names no definition
    };
    for (const Case& c : cases)
        EXPECT_EQ(recordErrorText(c.error), c.text);
}

}  // namespace
}  // namespace halyard
