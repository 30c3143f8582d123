// The record's data fields on every database (field_record_checks.h).
#include "tests/record/field_record_checks.h"

#include "production/record_export.h"
#include "record/record_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

namespace halyard::test {

namespace {

using Given = BoardFieldValue::Given;

ValueList serials(std::string key, std::vector<std::string> values, std::string space = "serials")
{
    return ValueList{std::move(space), std::move(key), std::move(values)};
}

std::int64_t started(SqlRecordStore& store, const BoardRecord& board = fullBoard("f", 1, "2027-03-01T08:00:00.000Z"))
{
    const auto id = store.startBoard(board);
    EXPECT_TRUE(id) << store.errorString();
    return id.value_or(0);
}

std::string reserved(SqlRecordStore& store, const ValueList& list)
{
    const ValueReservation got = store.reserveListValue(started(store), list);
    EXPECT_EQ(got.status, ValueReservation::Status::Reserved) << store.errorString();
    return got.status == ValueReservation::Status::Reserved ? list.values.at(got.index) : std::string();
}

}  // namespace

void checkFieldValuesKept(const StoreMaker& make, const RecordLocation& location)
{
    const auto store = openedStore(make);
    ASSERT_TRUE(store);
    BoardRecord first = fullBoard("line5", 1, "2027-03-01T08:00:00.000Z");
    first.fields = {{"mac", "0xc0ffee000001", "mac", Given::New},
                    {"serial", "SN, \"1\"", "serials", Given::Kept},
                    {"label", "KX40-000001", "", Given::Derived}};
    const auto one = store->startBoard(first);
    ASSERT_TRUE(one) << store->errorString();
    BoardRecord second = fullBoard("line5", 2, "2027-03-01T08:01:00.000Z");
    second.fields = {{"crc", "0x1d0f", "", Given::Derived}};
    const auto two = store->startBoard(second);
    ASSERT_TRUE(two) << store->errorString();
    BoardRecord plain = fullBoard("line5", 3, "2027-03-01T08:02:00.000Z");
    const auto three = store->startBoard(plain);
    ASSERT_TRUE(three) << store->errorString();

    // The finished row's values replace those it started with.
    second.fields = {{"serial", "SN-0002", "serials", Given::New}, {"crc", "0xbeef", "", Given::Derived}};
    second.result = BoardResult::Passed;
    second.endedUtc = "2027-03-01T08:01:09.000Z";
    ASSERT_TRUE(store->finishBoard(*two, second)) << store->errorString();

    const auto rows = store->records();
    ASSERT_TRUE(rows && rows->size() == 3) << store->errorString();
    EXPECT_EQ((*rows)[0].fields, first.fields);
    EXPECT_EQ((*rows)[1].fields, second.fields);
    EXPECT_TRUE((*rows)[2].fields.empty());

    SqlRecordReader reader(location);
    ASSERT_TRUE(reader.open()) << reader.errorString();
    std::vector<BoardRecord> paged;
    ASSERT_TRUE(reader.forEachBoard({}, [&](const BoardRecord& board) {
        paged.push_back(board);
        return true;
    })) << reader.errorString();
    ASSERT_EQ(paged.size(), 3u);
    EXPECT_EQ(paged[0].fields, first.fields);
    EXPECT_EQ(paged[1].fields, second.fields);

    const auto names = reader.fieldNames();
    ASSERT_TRUE(names) << reader.errorString();
    EXPECT_EQ(*names, (std::vector<std::string>{"mac", "serial", "label", "crc"}));
    const std::string header = recordCsvHeader(*names);
    EXPECT_TRUE(header.ends_with(",host,mac,mac_given,serial,serial_given,label,label_given,crc,crc_given")) << header;
    EXPECT_TRUE(recordCsvLine(paged[0], *names).ends_with(",0xc0ffee000001,new,\"SN, \"\"1\"\"\",kept,KX40-000001,,,"))
        << recordCsvLine(paged[0], *names);
    EXPECT_TRUE(recordCsvLine(paged[2], *names).ends_with(",,,,,,,,")) << recordCsvLine(paged[2], *names);
    EXPECT_TRUE(recordJson(paged[1], *names)
                    .ends_with(",\"mac\":null,\"mac_given\":null,\"serial\":\"SN-0002\",\"serial_given\":\"new\","
                               "\"label\":null,\"label_given\":null,\"crc\":\"0xbeef\",\"crc_given\":\"\"}"))
        << recordJson(paged[1], *names);
    // What the exports of the whole list say is the same.
    EXPECT_EQ(recordsCsv(*rows).substr(0, recordsCsv(*rows).find('\n')), header);

    // Find by any field's value, through its index; a value no field holds finds nothing.
    const auto found = reader.findFieldValue("SN-0002");
    ASSERT_TRUE(found) << reader.errorString();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front().id, *two);
    EXPECT_EQ(found->front().fields, second.fields);
    const auto byText = reader.findFieldValue("SN, \"1\"");
    ASSERT_TRUE(byText && byText->size() == 1u);
    EXPECT_EQ(byText->front().result, BoardResult::Started);
    const auto none = reader.findFieldValue("SN-0001");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

void checkListValues(const StoreMaker& make)
{
    const auto store = openedStore(make);
    ASSERT_TRUE(store);
    const ValueList list = serials("serials.txt:a", {"SN-1", "SN-2", "SN-3", "SN-4"});
    EXPECT_EQ(reserved(*store, list), "SN-1");
    EXPECT_EQ(reserved(*store, list), "SN-2");
    EXPECT_EQ(reserved(*store, list), "SN-3");
    // SN-1 spent and used, SN-2 spent, SN-3 released: it comes back first.
    EXPECT_TRUE(store->spendListValue(list, "SN-1"));
    EXPECT_TRUE(store->markListValueUsed(list, "SN-1"));
    EXPECT_TRUE(store->spendListValue(list, "SN-2"));
    EXPECT_TRUE(store->releaseListValue(list, "SN-2")) << "a spent value stays, and that is no error";
    EXPECT_TRUE(store->releaseListValue(list, "SN-3"));
    EXPECT_FALSE(store->spendListValue(list, "SN-3")) << "a released value is not reserved";
    EXPECT_EQ(store->lastError().kind, RecordError::Kind::IdentityState);
    EXPECT_EQ(store->listValuesTaken(list), 2u);
    EXPECT_EQ(reserved(*store, list), "SN-3");
    EXPECT_EQ(reserved(*store, list), "SN-4");
    EXPECT_EQ(store->listValuesTaken(list), 4u);
    const ValueReservation out = store->reserveListValue(started(*store), list);
    EXPECT_EQ(out.status, ValueReservation::Status::Exhausted);
    EXPECT_EQ(store->lastError().kind, RecordError::Kind::Exhausted);

    // Another list of the space passes over what the first one gave; a
    // list of another space shares nothing.
    const ValueList more = serials("serials.txt:b", {"SN-2", "SN-5", "SN-4", "SN-6"});
    EXPECT_EQ(reserved(*store, more), "SN-5");
    EXPECT_EQ(reserved(*store, more), "SN-6");
    EXPECT_EQ(store->listValuesTaken(more), 4u);
    const ValueList elsewhere = serials("labels.txt", {"SN-1"}, "labels");
    EXPECT_EQ(reserved(*store, elsewhere), "SN-1");

    // Rework: what the space gave (by any list) is found and kept.
    EXPECT_EQ(store->listValueGiven(list, "SN-2"), true);
    EXPECT_EQ(store->listValueGiven(list, "SN-6"), true);
    EXPECT_EQ(store->listValueGiven(list, "SN-9"), false);
    EXPECT_TRUE(store->keepListValue(list, "SN-1"));
    EXPECT_TRUE(store->keepListValue(more, "SN-2"));
    EXPECT_FALSE(store->keepListValue(list, "SN-9")) << "a value the record never gave is not kept";
    const auto state = store->listSpace(list);
    ASSERT_TRUE(state) << store->errorString();
    EXPECT_EQ(state->given, 6u);
    EXPECT_EQ(state->kept, 2u);
    EXPECT_EQ(state->givenInRange, 4u);
    EXPECT_EQ(state->remaining(IdentityPool{"nvds", 0, 1, 1, 4}), 0u);
    const auto other = store->listSpace(elsewhere);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->given, 1u);
    EXPECT_EQ(other->kept, 0u);
}

void checkListRace(const StoreMaker& make, int each)
{
    std::vector<std::string> values;
    for (int i = 0; i < 2 * each; ++i)
        values.push_back("R-" + std::to_string(1000 + i));
    const ValueList list = serials("race.txt", values, "race");
    std::vector<std::vector<std::string>> got(2);
    std::vector<std::thread> stations;
    for (int s = 0; s < 2; ++s)
        stations.emplace_back([&, s] {
            auto store = make();
            if (!store->open())
                return;
            for (int i = 0; i < each; ++i) {
                const auto id = store->startBoard(fullBoard("race" + std::to_string(s), 1, "2027-03-02T08:00:00.000Z"));
                if (!id)
                    return;
                const ValueReservation r = store->reserveListValue(*id, list);
                if (r.status != ValueReservation::Status::Reserved)
                    return;
                got[static_cast<std::size_t>(s)].push_back(list.values[r.index]);
            }
        });
    for (std::thread& station : stations)
        station.join();
    ASSERT_EQ(got[0].size(), static_cast<std::size_t>(each));
    ASSERT_EQ(got[1].size(), static_cast<std::size_t>(each));
    // Each station's values come in the list's order, and none is given twice.
    EXPECT_TRUE(std::is_sorted(got[0].begin(), got[0].end()));
    EXPECT_TRUE(std::is_sorted(got[1].begin(), got[1].end()));
    std::set<std::string> all(got[0].begin(), got[0].end());
    all.insert(got[1].begin(), got[1].end());
    EXPECT_EQ(all, std::set<std::string>(values.begin(), values.end()));
}

void checkSteppedCountersAndKeep(const StoreMaker& make)
{
    const auto store = openedStore(make);
    ASSERT_TRUE(store);
    IdentityPool even{"nvds", 0x10, 2, 0x100, 0x10e, "addr"};
    even.step = 2;
    const IdentityPool plain{"nvds", 0x10, 2, 0x104, 0x107, "addr"};
    auto reserve = [&](const IdentityPool& pool, std::int64_t board = 0) {
        const IdentityReservation got = store->reserveIdentity(board ? board : started(*store), pool);
        EXPECT_EQ(got.status, IdentityReservation::Status::Reserved) << store->errorString();
        return got.value;
    };
    EXPECT_EQ(reserve(even), 0x100u);
    EXPECT_EQ(reserve(even), 0x102u);
    // A definition without a step takes 0x104-0x107: the stepped one passes over them.
    for (std::uint64_t v = 0x104; v <= 0x107; ++v)
        EXPECT_EQ(reserve(plain), v);
    EXPECT_EQ(reserve(even), 0x108u);
    EXPECT_TRUE(store->releaseIdentity(even, 0x102));
    EXPECT_FALSE(store->spendIdentity(even, 0x103)) << "0x103 is no value of the pool";
    EXPECT_EQ(store->lastError().kind, RecordError::Kind::NotInPool);
    EXPECT_EQ(reserve(even), 0x102u) << "a released value is given again first";
    EXPECT_EQ(reserve(even), 0x10au);
    auto state = store->identitySpace(even);
    ASSERT_TRUE(state) << store->errorString();
    EXPECT_EQ(state->given, 8u);
    EXPECT_EQ(state->givenInRange, 6u) << "0x100-0x10a: 0x104 and 0x106 by the other definition";
    EXPECT_EQ(state->remaining(even), 2u);
    EXPECT_EQ(reserve(even), 0x10cu);
    EXPECT_EQ(reserve(even), 0x10eu);
    EXPECT_EQ(store->reserveIdentity(started(*store), even).status, IdentityReservation::Status::Exhausted);

    // A board's second counter field: the row keeps naming its first.
    const std::int64_t board = started(*store);
    const IdentityPool macs{"nvds", 0x20, 6, 0xc0ffee000000, 0xc0ffeeffffff, "mac"};
    const std::uint64_t mac = reserve(macs, board);
    const std::uint64_t second = reserve(IdentityPool{"data", 0, 4, 1, 100, "serial"}, board);
    EXPECT_EQ(second, 1u);
    const auto rows = store->records();
    ASSERT_TRUE(rows) << store->errorString();
    const auto row = std::find_if(rows->begin(), rows->end(), [&](const BoardRecord& r) { return r.id == board; });
    ASSERT_NE(row, rows->end());
    EXPECT_EQ(row->identity, mac);
    EXPECT_EQ(row->identitySpace, "mac");

    // Rework: a value the space gave is found and kept (counted per space).
    EXPECT_EQ(store->identityGiven(macs, mac), true);
    EXPECT_EQ(store->identityGiven(macs, mac + 1), false);
    EXPECT_EQ(store->identityGiven(even, mac), false) << "another space";
    EXPECT_TRUE(store->keepIdentity(macs, mac));
    EXPECT_TRUE(store->keepIdentity(macs, mac));
    EXPECT_FALSE(store->keepIdentity(macs, mac + 1));
    state = store->identitySpace(macs);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->kept, 2u);
    EXPECT_EQ(state->given, 1u);
    EXPECT_EQ(store->identitySpace(even)->kept, 0u);
}

void checkImportedFieldsTaken(const StoreMaker& make)
{
    const auto store = openedStore(make);
    ASSERT_TRUE(store);
    BoardRecord board = fullBoard("old-line", 1, "2026-11-01T08:00:00.000Z");
    board.result = BoardResult::Passed;
    board.endedUtc = "2026-11-01T08:00:09.000Z";
    board.identity = 0x42;
    board.identityWidth = 6;
    board.identitySpace = "mac";
    board.fields = {{"mac", "0x000000000042", "mac", Given::New},
                    {"serial", "SN-7", "serials", Given::New},
                    {"label", "KX40-7", "", Given::Derived}};
    bool given = false;
    const auto added = store->importBoards([&](BoardRecord& next) {
        if (given)
            return SqlRecordStore::ImportStep::End;
        given = true;
        next = board;
        return SqlRecordStore::ImportStep::Board;
    });
    ASSERT_TRUE(added) << store->errorString();
    EXPECT_EQ(*added, 1u);
    const ValueList list = serials("serials.txt", {"SN-7", "SN-8"});
    const IdentityPool macs{"nvds", 0x20, 6, 0x42, 0x50, "mac"};
    EXPECT_EQ(store->listValueGiven(list, "SN-7"), true);
    EXPECT_EQ(store->identityGiven(macs, 0x42), true);
    EXPECT_EQ(reserved(*store, list), "SN-8") << "the imported SN-7 is not given again";
    EXPECT_EQ(store->reserveIdentity(started(*store), macs).value, 0x43u);
    EXPECT_TRUE(store->keepListValue(list, "SN-7"));
    const auto rows = store->records();
    ASSERT_TRUE(rows && !rows->empty());
    EXPECT_EQ(rows->front().fields, board.fields);
}

void undoVersion6(RawRecord& raw)
{
    ASSERT_TRUE(raw.exec(QStringLiteral("DROP TABLE forwarded")));
    for (const char* index : {"identities_held", "list_values_held"})
        ASSERT_TRUE(raw.exec(QStringLiteral("DROP INDEX %1").arg(QLatin1String(index))));
    for (const char* table : {"identities", "list_values"})
        ASSERT_TRUE(raw.exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN holder").arg(QLatin1String(table))));
    ASSERT_TRUE(raw.exec(QStringLiteral("UPDATE schema_version SET version = 5")));
}

void undoVersion5(RawRecord& raw)
{
    undoVersion6(raw);
    for (const char* table : {"board_fields", "field_names", "given_cursors", "given_returns", "list_spaces", "list_values"})
        ASSERT_TRUE(raw.exec(QStringLiteral("DROP TABLE %1").arg(QLatin1String(table))));
    ASSERT_TRUE(raw.exec(QStringLiteral("ALTER TABLE identity_spaces DROP COLUMN kept")));
    ASSERT_TRUE(raw.exec(QStringLiteral("UPDATE schema_version SET version = 4")));
}

}  // namespace halyard::test
