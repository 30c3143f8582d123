// CSV, JSON Lines and the values given twice of the production record.
#include "production/record_export.h"

#include <gtest/gtest.h>

namespace halyard {
namespace {

// Shared sample for the CSV, seconds and JSON tests. It fills the app and nvds images but leaves
// data, ota, hashes, job and cause unset, so one expected line shows both known and unknown
// fields. Changing a value here means changing the literal strings in those tests too.
BoardRecord passedBoard()
{
    BoardRecord record;
    record.id = 7;
    record.station = "line1-a";
    record.port = "/dev/ttyUSB0";
    record.board = 12;
    record.startedUtc = "2026-12-16T05:10:00.123Z";
    record.endedUtc = "2026-12-16T05:10:09.579Z";
    record.result = BoardResult::Passed;
    // Printed as 32-bit hex with leading zeros: 0x2c00 below comes out as 0x00002c00 and 0xc84013
    // as 0x00c84013.
    record.bootloaderVersion = 0x00010203;
    record.chipId = 0x2c00;
    record.flashId = 0xc84013;
    record.app = ImageFacts{"app.bin", 20480, 0xbeef};
    record.nvds = ImageFacts{"board.nvds", 4096, 0x0a0b};
    record.identity = 0x0011223344aa;
    // Width in bytes, so the identity is written with twelve hex digits and keeps its leading
    // zeros: 0x0011223344aa.
    record.identityWidth = 6;
    record.identityPool = "nvds:0x40:6:0x001122334400-0x0011223344ff";
    record.identitySpace = "mac";
    record.eraseMs = 1200;
    record.programMs = 6100;
    record.verifyMs = 2000;
    // Must equal the end minus the start, 9.579 - 0.123 = 9.456 s, because the seconds test
    // expects the same text from either source. It is more than the three phases together, 9300
    // ms.
    record.totalMs = 9456;
    return record;
}

TEST(RecordCsv, ExactHeaderAndOneLinePerBoard)
{
    BoardRecord failed;
    failed.station = "line1-a";
    failed.port = "/dev/ttyUSB1";
    failed.board = 3;
    failed.startedUtc = "2026-12-16T05:11:00.000Z";
    failed.result = BoardResult::Interrupted;  // nothing known but its start
    // Copied from the interrupted board, so the two expected lines differ only in the result and
    // cause columns.
    BoardRecord noAnswer = failed;
    noAnswer.result = BoardResult::Failed;
    noAnswer.cause = FailureCause::NoConnection;

    // The first version's columns first, in their order; then those added
    // since (version 4's empty for boards that have none of them).
    // The columns added since: nothing known, and no job.
    const std::string none = std::string(16, ',') + ",none" + std::string(6, ',');
    // The filler starts after identity_space, column 20 of 43: sixteen commas run through the
    // empty columns up to job_version, the next puts "none" under job_digest, and six more reach
    // host. A new column needs a longer header and filler. Without an end or a total, seconds
    // stays empty.
    EXPECT_EQ(recordsCsv({passedBoard(), failed, noAnswer}),
              "station,port,board,started_utc,ended_utc,result,message,identity,version,chip_id,flash_id,"
              "app_file,app_crc16,nvds_file,nvds_crc16,data_file,data_crc16,seconds,cause,identity_space,"
              "app_sha256,app_written_sha256,app_proof,nvds_sha256,nvds_written_sha256,nvds_proof,data_sha256,"
              "data_written_sha256,data_proof,ota_file,ota_crc16,ota_sha256,ota_written_sha256,ota_proof,job_name,"
              "job_version,job_digest,job_signed,job_signer,lot,operator,tool_version,host\n"
              "line1-a,/dev/ttyUSB0,12,2026-12-16T05:10:00.123Z,2026-12-16T05:10:09.579Z,passed,,0x0011223344aa,"
              "0x00010203,0x00002c00,0x00c84013,app.bin,0xbeef,board.nvds,0x0a0b,,,9.456,,mac" +
                  none +
                  "\n"
                  "line1-a,/dev/ttyUSB1,3,2026-12-16T05:11:00.000Z,,interrupted,,,,,,,,,,,,,," +
                  none +
                  "\n"
                  "line1-a,/dev/ttyUSB1,3,2026-12-16T05:11:00.000Z,,failed,,,,,,,,,,,,,no-connection," +
                  none + "\n");
    // The header constant has no line end of its own, and an empty record still yields the header
    // line.
    const std::string header = kRecordCsvHeader;
    EXPECT_EQ(recordsCsv({}), header + '\n');
}

TEST(RecordCsv, QuotesFieldsPerRfc4180)
{
    struct Case {
        const char* text;
        const char* field;
    };
    // A comma, a quote, a line feed, a carriage return or a leading space forces quotes, and inner
    // quotes are doubled. An inner space or an empty text stays bare.
    for (const Case& c : {Case{"plain", "plain"}, Case{"", ""}, Case{"a,b", "\"a,b\""},
                          Case{"say \"hi\"", "\"say \"\"hi\"\"\""}, Case{"two\nlines", "\"two\nlines\""},
                          Case{"cr\r", "\"cr\r\""}, Case{" padded", "\" padded\""}, Case{"in side", "in side"}})
        EXPECT_EQ(csvField(c.text), c.field) << c.text;

    BoardRecord record = passedBoard();
    record.result = BoardResult::Failed;
    record.message = "Verify failed, page 0x1000: \"mismatch\"";
    record.station = "line 1, bench \"A\"";
    const std::string line = recordCsvLine(record);
    // The port is never quoted here, so cutting at "/dev" leaves just the station field and its
    // comma.
    EXPECT_EQ(line.substr(0, line.find("/dev")), "\"line 1, bench \"\"A\"\"\",");
    // The surrounding fields pin the message between result and identity, so a shifted column
    // fails as well.
    EXPECT_NE(line.find(",failed,\"Verify failed, page 0x1000: \"\"mismatch\"\"\",0x0011223344aa,"), std::string::npos)
        << line;
}

TEST(RecordCsv, SecondsFromTheRunOrElseFromStartAndEnd)
{
    BoardRecord record = passedBoard();
    EXPECT_EQ(recordSeconds(record), "9.456");
    // With the measured total gone, the duration has to come from the two timestamps.
    record.totalMs.reset();
    EXPECT_EQ(recordSeconds(record), "9.456");  // 05:10:00.123 to 05:10:09.579
    record.endedUtc.clear();
    EXPECT_EQ(recordSeconds(record), "");
    // The end is still empty here, so the total alone is enough; 45 ms is padded to three
    // decimals.
    record.totalMs = 45;
    EXPECT_EQ(recordSeconds(record), "0.045");
}

TEST(RecordJsonl, EveryFieldOnOneLineNullWhereUnknown)
{
    // Counts and times are bare numbers, while hex values are strings. Unknown fields are null
    // rather than left out, except that an empty message stays "" and a missing job gives the
    // digest "none".
    EXPECT_EQ(recordJson(passedBoard()),
              "{\"station\":\"line1-a\",\"port\":\"/dev/ttyUSB0\",\"board\":12,"
              "\"started_utc\":\"2026-12-16T05:10:00.123Z\",\"ended_utc\":\"2026-12-16T05:10:09.579Z\","
              "\"result\":\"passed\",\"message\":\"\",\"identity\":\"0x0011223344aa\","
              "\"identity_pool\":\"nvds:0x40:6:0x001122334400-0x0011223344ff\","
              "\"version\":\"0x00010203\",\"chip_id\":\"0x00002c00\",\"flash_id\":\"0x00c84013\","
              "\"app_file\":\"app.bin\",\"app_size\":20480,\"app_crc16\":\"0xbeef\","
              "\"nvds_file\":\"board.nvds\",\"nvds_size\":4096,\"nvds_crc16\":\"0x0a0b\","
              "\"data_file\":null,\"data_size\":null,\"data_crc16\":null,"
              "\"erase_ms\":1200,\"program_ms\":6100,\"verify_ms\":2000,\"total_ms\":9456,"
              "\"cause\":null,\"identity_space\":\"mac\","
              "\"app_sha256\":null,\"app_written_sha256\":null,\"app_proof\":null,"
              "\"nvds_sha256\":null,\"nvds_written_sha256\":null,\"nvds_proof\":null,"
              "\"data_sha256\":null,\"data_written_sha256\":null,\"data_proof\":null,"
              "\"ota_file\":null,\"ota_size\":null,\"ota_crc16\":null,\"ota_sha256\":null,"
              "\"ota_written_sha256\":null,\"ota_proof\":null,\"readback_ms\":null,"
              "\"job_name\":null,\"job_version\":null,\"job_digest\":\"none\",\"job_signed\":null,"
              "\"job_signer\":null,\"lot\":null,\"operator\":null,\"tool_version\":null,\"host\":null}");

    BoardRecord record;
    record.station = "tab\there";
    record.message = "line\nbreak \"quoted\" back\\slash \x01";
    const std::string json = recordJson(record);
    EXPECT_NE(json.find("\"station\":\"tab\\there\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"message\":\"line\\nbreak \\\"quoted\\\" back\\\\slash \\u0001\""), std::string::npos)
        << json;
    // A default record reads as started, with neither an end nor a version.
    EXPECT_NE(json.find("\"result\":\"started\",\"message\""), std::string::npos);
    EXPECT_NE(json.find("\"ended_utc\":null"), std::string::npos);
    EXPECT_NE(json.find("\"version\":null"), std::string::npos);

    // Each object ends in a line feed, the last one too. The line break inside the message is
    // escaped, so it can't split a record over two lines.
    EXPECT_EQ(recordsJsonl({record, record}), json + "\n" + json + "\n");

    record.cause = FailureCause::NvdsReadback;
    EXPECT_NE(recordJson(record).find("\"cause\":\"nvds-readback\",\"identity_space\":null,"), std::string::npos);
}

}  // namespace
}  // namespace halyard
