// The kept record of schema version 5 (fixtures/v5-record.sqlite, written by
// that program's own store; fixtures/v5-record-maker.cpp.txt is how): read
// as it is with read rights only, then upgraded in place by a station,
// which keeps every row, every field and every value given, and goes on
// giving the values the old record had not given.
//
// What it holds (seven boards of two stations, on 2027-03-08): space mac
// (nvds:0x10:6, 0xa4c1380000-0xa4c138ffff) with 0000, 0001, 0003 used,
// 0002 spent (failed verify), 0004 reserved by a station that stopped
// mid-board, and 0001 kept by a board that came back; space tag (a counter
// with step 4, big-endian) 0x0100-0x0110 given, 0x010c given back once and
// given again; space serial (a list of six) every value given, SN-5005
// spent by the stopped station; a text field label.
#include "production/board_columns.h"
#include "production/record_export.h"
#include "record/record_reader.h"
#include "record/sql_record_store.h"
#include "tests/record/kept_exports.h"
#include "tests/record/raw_record.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace halyard::test {
namespace {

const IdentityPool kMac{"nvds", 0x10, 6, 0xa4c1380000, 0xa4c138ffff, "mac"};
const IdentityPool kTag{"nvds", 0x20, 2, 0x0100, 0x01ff, "tag", 4, true};
// The kept list's key with one value more than it had.
const ValueList kSerials{"serial", "serial=list:nvds:0x30:8:serials.txt#4f2a",
                         {"SN-5000", "SN-5001", "SN-5002", "SN-5003", "SN-5004", "SN-5005", "SN-5006"}};

std::pair<std::string, std::string> exports(SqlRecordReader& reader)
{
    const auto names = reader.fieldNames();
    EXPECT_TRUE(names) << reader.errorString();
    std::string csv = recordCsvHeader(names.value_or(std::vector<std::string>{})) + "\n", jsonl;
    EXPECT_TRUE(reader.forEachBoard({}, [&](const BoardRecord& board) {
        csv += recordCsvLine(board, *names) + "\n";
        jsonl += recordJson(board, *names) + "\n";
        return true;
    })) << reader.errorString();
    return {csv, jsonl};
}

class KeptVersion5Record : public testing::Test {
protected:
    void SetUp() override
    {
        m_path = m_folder.filePath("v5.sqlite").toStdString();
        ASSERT_TRUE(QFile::copy(QString::fromStdString(fixturePath("v5-record.sqlite")), QString::fromStdString(m_path)));
        QFile::setPermissions(QString::fromStdString(m_path), QFile::ReadOwner | QFile::WriteOwner);
        m_location.path = m_path;
    }

    void checkExportsAsKept(int version)
    {
        SqlRecordReader reader(m_location);
        ASSERT_TRUE(reader.open()) << reader.errorString();
        EXPECT_EQ(reader.schemaVersion(), version);
        const auto [csv, jsonl] = exports(reader);
        EXPECT_EQ(csv, keptCsvNow(fileText(fixturePath("v5-record.csv")), 5));
        EXPECT_EQ(jsonl, keptJsonlNow(fileText(fixturePath("v5-record.jsonl")), 5));
        const auto found = reader.findFieldValue("SN-5004");
        ASSERT_TRUE(found && found->size() == 1u) << reader.errorString();
        EXPECT_EQ(found->front().fields.size(), 4u);
    }

    QTemporaryDir m_folder;
    std::string m_path;
    RecordLocation m_location;
};

TEST_F(KeptVersion5Record, ReadsAsThatProgramExportedItWithoutBeingUpgraded)
{
    checkExportsAsKept(5);
    EXPECT_EQ(fileText(m_path), fileText(fixturePath("v5-record.sqlite"))) << "reading changed nothing";
}

TEST_F(KeptVersion5Record, OpensUpgradedKeepsEveryRowAndGivesOn)
{
    SqlRecordStore store(m_location);
    ASSERT_TRUE(store.open()) << store.errorString();
    checkExportsAsKept(kRecordSchemaVersion);

    const auto mac = store.identitySpace(kMac);
    ASSERT_TRUE(mac) << store.errorString();
    EXPECT_EQ(mac->given, 5u);
    EXPECT_EQ(mac->kept, 1u);
    const auto serials = store.listSpace(kSerials);
    ASSERT_TRUE(serials) << store.errorString();
    EXPECT_EQ(serials->given, 6u);
    EXPECT_EQ(store.identityGiven(kMac, 0xa4c1380004), true) << "reserved by the stopped station";
    EXPECT_EQ(store.listValueGiven(kSerials, "SN-5005"), true);

    BoardRecord next;
    next.station = "line6-a";
    next.port = "/dev/ttyUSB3";
    next.startedUtc = "2027-03-09T08:00:00.000Z";
    const auto id = store.startBoard(next);
    ASSERT_TRUE(id) << store.errorString();
    const IdentityReservation macGot = store.reserveIdentity(*id, kMac);
    const IdentityReservation tagGot = store.reserveIdentity(*id, kTag);
    const ValueReservation serialGot = store.reserveListValue(*id, kSerials);
    ASSERT_EQ(macGot.status, IdentityReservation::Status::Reserved) << store.errorString();
    ASSERT_EQ(tagGot.status, IdentityReservation::Status::Reserved) << store.errorString();
    ASSERT_EQ(serialGot.status, ValueReservation::Status::Reserved) << store.errorString();
    EXPECT_EQ(macGot.value, 0xa4c1380005u);
    EXPECT_EQ(tagGot.value, 0x0114u) << "the step goes on from the cursor";
    EXPECT_EQ(kSerials.values.at(serialGot.index), "SN-5006");

    // Version 6 leases blocks of the old spaces' values, after those given.
    const auto leased = store.leaseIdentities(kMac, "journal-1", 2);
    ASSERT_TRUE(leased) << store.errorString();
    EXPECT_EQ(*leased, (std::vector<std::uint64_t>{0xa4c1380006, 0xa4c1380007}));
    EXPECT_EQ(store.forwardedUpTo("journal-1"), 0);

    RawRecord raw(m_location);
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM boards")).toInt(), 8);
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM board_fields")).toInt(), 20);
}

}  // namespace
}  // namespace halyard::test
