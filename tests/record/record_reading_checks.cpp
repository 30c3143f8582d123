// The ledger, the tallies and the reader against the rows (record_reading_checks.h).
#include "tests/record/record_reading_checks.h"

#include "production/record_export.h"
#include "production/record_query.h"
#include "record/record_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

namespace halyard::test {

namespace {

// A space as a set of given values, and each value's state.
struct SpaceModel {
    // Ordered by value, so the last key is the highest value given. A value that is absent is
    // free. The state text is kept for the reader of a failure in a debugger; the checks compare
    // presence and counts.
    std::map<std::uint64_t, std::string> given;  // value -> reserved, spent, used

    // Walks up from the bottom of the range and returns the first value not given, whichever
    // definition of the space gave it. With 10 and 11 given, the range 10 to 40 yields 12. No
    // value means the range is exhausted.
    std::optional<std::uint64_t> lowestFree(const IdentityPool& pool) const
    {
        for (std::uint64_t v = pool.first;; ++v) {
            if (!given.count(v))
                return v;
            // Tested after the lookup, so the last value itself can still be given, and before the
            // increment, so a range ending at the top of 64 bits does not wrap round and loop
            // forever.
            if (v == pool.last)
                return std::nullopt;
        }
    }
    // Counts the values inside the range, both ends included, even those that another overlapping
    // definition gave.
    std::uint64_t givenIn(const IdentityPool& pool) const
    {
        std::uint64_t n = 0;
        for (const auto& [v, state] : given)
            n += v >= pool.first && v <= pool.last ? 1 : 0;
        return n;
    }
};

// A board with one image and no end time, identity or provenance. The result stays at its default,
// so a caller that wants a finished board sets result, cause and end itself.
BoardRecord boardAt(const std::string& station, const std::string& port, std::uint32_t n, const std::string& started)
{
    BoardRecord b;
    b.station = station;
    b.port = port;
    b.board = n;
    b.startedUtc = started;
    b.app = ImageFacts{"app.bin", 4096, 0x1234};
    return b;
}

// The tallies added up per (station, port, result, cause).
std::map<std::tuple<std::string, std::string, BoardResult, FailureCause>, std::uint64_t> added(
    const std::vector<BoardTally>& tallies)
{
    // Hour and image are left out of the key, so tallies that differ just in those collapse into
    // one sum. A tally of zero boards would still create a key here and break the comparison with
    // counted().
    std::map<std::tuple<std::string, std::string, BoardResult, FailureCause>, std::uint64_t> sums;
    for (const BoardTally& t : tallies)
        sums[{t.station, t.port, t.result, t.cause}] += t.boards;
    return sums;
}

// The expected side of the comparison: the same key as added(), but counted row by row with the
// filter applied in C++ and not in the database. A combination with no matching board has no
// entry.
std::map<std::tuple<std::string, std::string, BoardResult, FailureCause>, std::uint64_t> counted(
    const std::vector<BoardRecord>& rows, const RecordFilter& filter)
{
    std::map<std::tuple<std::string, std::string, BoardResult, FailureCause>, std::uint64_t> sums;
    for (const BoardRecord& r : rows)
        if (filter.matches(r))
            ++sums[{r.station, r.port, r.result, r.cause}];
    return sums;
}

std::unique_ptr<SqlRecordReader> openedReader(const RecordLocation& location)
{
    // A function that returns a value cannot use ASSERT, so a failed open is recorded as a test
    // failure and the reader is returned all the same, never null.
    auto reader = std::make_unique<SqlRecordReader>(location);
    EXPECT_TRUE(reader->open()) << reader->errorString();
    return reader;
}

}  // namespace

// Runs 400 random steps against the store and a SpaceModel side by side, comparing after each. It
// needs a record whose spaces "identity" and "serial" are still empty, because the model starts
// with nothing given.
void checkLedgerFollowsModel(const StoreMaker& make)
{
    const auto store = openedStore(make);
    ASSERT_TRUE(store);
    // Overlapping ranges of one space, the lowest values, and a second space.
    const std::vector<IdentityPool> pools{
        {"nvds", 0x10, 2, 10, 40},          {"nvds", 0x10, 2, 30, 60, "identity"}, {"nvds", 0x10, 1, 0, 5},
        {"data", 0x20, 2, 35, 37},          {"data", 0x0, 8, 0, 3, "serial"},
    };
    // Keyed by space and not by definition: a pool without a space name belongs to "identity", so
    // the first four definitions above share one model and the last has its own.
    std::map<std::string, SpaceModel> model;
    // Holds the values still merely reserved, each with the pool that gave it. Spent and used
    // values leave the list, since a release would no longer free them.
    std::vector<std::pair<std::size_t, std::uint64_t>> reserved;  // pool, value
    // A fixed seed repeats the same steps on each run and each database. The raw output is reduced
    // with %, because the standard distributions may give different numbers on different
    // libraries.
    std::mt19937 random(20261231);
    BoardRecord board = boardAt("model", "ttyM", 0, "2026-12-31T10:00:00.000Z");
    for (int step = 0; step < 400; ++step) {
        const int action = static_cast<int>(random() % 10);
        // Six steps in ten reserve. Reserving is also forced while nothing is reserved, which
        // keeps the % reserved.size() below from dividing by zero.
        if (action < 6 || reserved.empty()) {
            const std::size_t p = random() % pools.size();
            const IdentityPool& pool = pools[p];
            board.board = static_cast<std::uint32_t>(step);
            // Each reservation is made for a board, so a row is started first, even when the pool
            // then proves exhausted.
            const auto id = store->startBoard(board);
            ASSERT_TRUE(id) << store->errorString();
            const IdentityReservation got = store->reserveIdentity(*id, pool);
            SpaceModel& space = model[pool.space];
            // Asked of the model before the new value is entered, so it is the answer the store
            // should have found.
            const std::optional<std::uint64_t> expected = space.lowestFree(pool);
            if (!expected) {
                ASSERT_EQ(got.status, IdentityReservation::Status::Exhausted) << "step " << step;
                // Nothing was given, so the counts stand as they were checked after the step
                // before.
                continue;
            }
            ASSERT_EQ(got.status, IdentityReservation::Status::Reserved) << "step " << step << ": " << store->errorString();
            ASSERT_EQ(got.value, *expected) << "step " << step << ", pool " << pool.key();
            space.given[got.value] = "reserved";
            reserved.emplace_back(p, got.value);
        } else {
            const std::size_t which = random() % reserved.size();
            // A copy, not a reference: the entry is erased at the end of this branch.
            const auto [p, value] = reserved[which];
            const IdentityPool& pool = pools[p];
            SpaceModel& space = model[pool.space];
            if (action < 8) {
                ASSERT_TRUE(store->releaseIdentity(pool, value)) << store->errorString();
                // The freed value may lie below others still given, and lowestFree() will offer it
                // again, so the store must fill gaps and not just count upwards.
                space.given.erase(value);
            } else if (action == 8) {
                ASSERT_TRUE(store->spendIdentity(pool, value)) << store->errorString();
                // A spent value stays in the model, so it goes on counting as given and is not
                // offered again.
                space.given[value] = "spent";
            } else {
                ASSERT_TRUE(store->spendIdentity(pool, value)) << store->errorString();
                ASSERT_TRUE(store->markIdentityUsed(pool, value)) << store->errorString();
                space.given[value] = "used";
            }
            // Whichever action was taken, the value is no longer just reserved.
            reserved.erase(reserved.begin() + static_cast<std::ptrdiff_t>(which));
        }
        // The space's counts, seen from every definition of it.
        for (const IdentityPool& pool : pools) {
            // All definitions are asked, not just the one touched: given and highest must agree
            // across a space, while givenInRange depends on the range asked about.
            const std::optional<IdentitySpaceState> state = store->identitySpace(pool);
            ASSERT_TRUE(state) << store->errorString();
            // A space not used yet gets an empty model here, which expects counts of zero and no
            // highest value.
            const SpaceModel& space = model[pool.space];
            ASSERT_EQ(state->given, space.given.size()) << "step " << step << ", space " << pool.space;
            ASSERT_EQ(state->givenInRange, space.givenIn(pool)) << "step " << step << ", pool " << pool.key();
            ASSERT_EQ(state->highest, space.given.empty() ? std::nullopt
                                                          : std::optional<std::uint64_t>(space.given.rbegin()->first))
                << "step " << step;
        }
    }
}

// Writes boards through the store, then compares the reader's tallies with a count over the
// store's own rows. The expected numbers come from those rows, so boards already in the record do
// not disturb the check.
void checkTalliesFollowBoards(const StoreMaker& make, const RecordLocation& location)
{
    const auto store = openedStore(make);
    ASSERT_TRUE(store);
    struct Planned {
        const char* station;
        const char* port;
        const char* started;
        BoardResult result;
        FailureCause cause;
    };
    // The times lie close to the edges of hours: 08:59:59.999 and 09:00:00.000 are a millisecond
    // apart but belong to different hours.
    const Planned planned[] = {
        {"a", "p0", "2026-12-31T08:00:00.000Z", BoardResult::Passed, FailureCause::None},
        {"a", "p0", "2026-12-31T08:59:59.999Z", BoardResult::Failed, FailureCause::Verify},
        {"a", "p1", "2026-12-31T09:00:00.000Z", BoardResult::Passed, FailureCause::None},
        {"a", "p1", "2026-12-31T09:30:00.000Z", BoardResult::Cancelled, FailureCause::Cancelled},
        {"b", "p0", "2026-12-31T09:45:00.000Z", BoardResult::Failed, FailureCause::Erase},
        {"b", "p0", "2026-12-31T10:15:00.000Z", BoardResult::Passed, FailureCause::None},
        {"b", "p0", "2026-12-31T12:00:00.000Z", BoardResult::Started, FailureCause::None},  // left under way
    };
    // The id of the one cancelled board, which is finished a second time below.
    std::int64_t refinish = 0;
    for (const Planned& p : planned) {
        BoardRecord b = boardAt(p.station, p.port, 1, p.started);
        const auto id = store->startBoard(b);
        ASSERT_TRUE(id) << store->errorString();
        // Never finished, so its row stays under way for the last part of the check.
        if (p.result == BoardResult::Started)
            continue;
        b.result = p.result;
        b.cause = p.cause;
        b.endedUtc = p.started;
        b.totalMs = 1000;
        ASSERT_TRUE(store->finishBoard(*id, b)) << store->errorString();
        if (p.result == BoardResult::Cancelled)
            refinish = *id;
    }
    // A board finished again: counted as it ended last, once.
    BoardRecord again = boardAt("a", "p1", 1, "2026-12-31T09:30:00.000Z");
    // Moves the board from Cancelled to Failed with another cause. If its first ending were still
    // counted, the tallies would show a Cancelled board that the rows no longer have.
    again.result = BoardResult::Failed;
    again.cause = FailureCause::Program;
    again.endedUtc = "2026-12-31T09:31:00.000Z";
    ASSERT_TRUE(store->finishBoard(refinish, again)) << store->errorString();

    // Read after the last finishBoard, so the rows hold the second ending.
    const std::optional<std::vector<BoardRecord>> rows = store->records();
    ASSERT_TRUE(rows);
    const auto reader = openedReader(location);
    // An empty bound or station leaves that side open. Windows off the hour cut through an hour's
    // boards: from 08:30, the board of 08:00 must stay out while that of 08:59:59.999 counts.
    const RecordFilter filters[] = {
        {},
        {"2026-12-31T09:00:00.000Z", "", ""},
        {"2026-12-31T08:30:00.000Z", "2026-12-31T09:40:00.000Z", ""},
        {"2026-12-31T09:10:00.000Z", "2026-12-31T09:50:00.000Z", ""},  // within one hour and the next
        {"2026-12-31T09:31:00.000Z", "2026-12-31T09:46:00.000Z", ""},  // within one hour
        {"", "2026-12-31T10:00:00.000Z", "a"},
        {"", "", "b"},
    };
    for (const RecordFilter& filter : filters) {
        SCOPED_TRACE(filter.sinceUtc + " - " + filter.untilUtc + " at " + filter.station);
        const auto tallies = reader->tallies(filter);
        ASSERT_TRUE(tallies) << reader->errorString();
        // Compared as whole maps, so a combination that is missing or extra fails as well as a
        // wrong number.
        EXPECT_EQ(added(*tallies), counted(*rows, filter));
        // Counted together in the database: one row per key that is kept.
        const auto byFixture = reader->tallies(filter, TallyGrouping{true, true, false, false, true});
        // This grouping still keeps station, port and cause apart, which added() needs. Hour and
        // image are merged, so they must come back empty.
        ASSERT_TRUE(byFixture) << reader->errorString();
        EXPECT_EQ(added(*byFixture), counted(*rows, filter));
        for (const BoardTally& t : *byFixture) {
            EXPECT_EQ(t.hour, "");
            EXPECT_FALSE(t.app.present());
        }
        // With every flag off the result is still told apart, so the sums per result can be
        // checked against the rows.
        const auto byResult = reader->tallies(filter, TallyGrouping{false, false, false, false, false});
        ASSERT_TRUE(byResult) << reader->errorString();
        std::map<BoardResult, std::uint64_t> results, expected;
        for (const BoardTally& t : *byResult)
            results[t.result] += t.boards;
        for (const BoardRecord& r : *rows)
            if (filter.matches(r))
                ++expected[r.result];
        EXPECT_EQ(results, expected);
    }
    // The board under way counts as such while this process's session beats.
    const auto all = reader->tallies({});
    ASSERT_TRUE(all);
    // The store must still be open here: its live session is what makes the unfinished board read
    // as Started and not as Interrupted.
    std::uint64_t underWay = 0, started = 0;
    for (const BoardTally& t : *all)
        underWay += t.result == BoardResult::Started ? t.boards : 0;
    for (const BoardRecord& r : *rows)
        started += r.result == BoardResult::Started ? 1 : 0;
    // Without this, the comparison below could pass with zero on both sides.
    EXPECT_GE(started, 1u);
    EXPECT_EQ(underWay, started);
}

// Needs an empty record, since it compares the total number of rows and the full list of spaces
// with what it imports itself.
void checkReaderAndImport(const StoreMaker& make, const RecordLocation& location)
{
    const auto store = openedStore(make);
    ASSERT_TRUE(store);
    // More boards than a page, written at once by an import, some with
    // identities of two spaces.
    const int boards = 2 * kRecordPageRows + 17;
    int next = 0;
    // The import calls this for one board at a time until it answers End. The call that answers
    // End fills in no board and is not counted.
    const auto imported = store->importBoards([&](BoardRecord& b) {
        if (next == boards)
            return SqlRecordStore::ImportStep::End;
        // Half of the boards share one start time and half the next, with the change 8 boards
        // after the first page's end. A page therefore ends among boards of equal time, where
        // paging by time alone would skip or repeat rows.
        b = boardAt(next % 3 ? "import-a" : "import-b", "p" + std::to_string(next % 4), static_cast<std::uint32_t>(next),
                    "2026-12-30T" + std::string(next < boards / 2 ? "06" : "07") + ":00:00.000Z");
        b.result = next % 5 ? BoardResult::Passed : BoardResult::Failed;
        b.cause = next % 5 ? FailureCause::None : FailureCause::Verify;
        b.endedUtc = b.startedUtc;
        // Even boards get a value, alternating between the spaces: board 0 has 0x1000 in the
        // default one, board 2 has 0x1001 in "mac", board 4 has 0x1002 in the default one again.
        if (next % 2 == 0) {
            b.identity = 0x1000 + static_cast<std::uint64_t>(next / 2);
            b.identityWidth = 4;
            b.identitySpace = next % 4 ? "mac" : "";
        }
        ++next;
        return SqlRecordStore::ImportStep::Board;
    });
    ASSERT_TRUE(imported) << store->errorString();
    EXPECT_EQ(*imported, static_cast<std::uint64_t>(boards));

    const auto rows = store->records();
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), static_cast<std::size_t>(boards));
    const auto reader = openedReader(location);
    std::vector<BoardRecord> paged;
    ASSERT_TRUE(reader->forEachBoard({}, [&](const BoardRecord& b) {
        paged.push_back(b);
        return true;
    })) << reader->errorString();
    // The order is compared too, not just the set of boards.
    EXPECT_EQ(paged, *rows);
    // Through a filter, and stopped early.
    const RecordFilter later{"2026-12-30T07:00:00.000Z", "", "import-b"};
    // The filter combines a time and a station, so it takes boards divisible by three from the
    // second half.
    std::size_t expected = 0;
    for (const BoardRecord& b : *rows)
        expected += later.matches(b) ? 1 : 0;
    std::size_t seen = 0;
    ASSERT_TRUE(reader->forEachBoard(later, [&](const BoardRecord& b) {
        EXPECT_TRUE(later.matches(b));
        ++seen;
        return true;
    }));
    EXPECT_EQ(seen, expected);
    seen = 0;
    // The callback returns false on its third call. Stopping early is not an error, so
    // forEachBoard still returns true.
    ASSERT_TRUE(reader->forEachBoard({}, [&](const BoardRecord&) { return ++seen < 3; }));
    EXPECT_EQ(seen, 3u);

    // The values imported are found and never given again in their space.
    const auto found = reader->find(IdentityQuery{std::nullopt, 0x1000});
    // No space in the query means a search through all of them; 0x1000 was given in one, hence a
    // single hit.
    ASSERT_TRUE(found) << reader->errorString();
    ASSERT_EQ(found->size(), 1u);
    // The import left the space's name empty, and the record files such a value under the default
    // space.
    EXPECT_EQ(found->front().space, "identity");
    EXPECT_EQ(found->front().state, "spent") << "board 0 failed";
    ASSERT_EQ(found->front().boards.size(), 1u);
    EXPECT_EQ(found->front().boards.front().board, 0u);
    const auto inMac = reader->find(IdentityQuery{std::string("mac"), 0x1001});
    ASSERT_TRUE(inMac);
    ASSERT_EQ(inMac->size(), 1u);
    EXPECT_EQ(inMac->front().boards.size(), 1u);
    // The value exists, but in "mac". Nothing found is an empty list, while a failed query is no
    // list at all.
    const auto nowhere = reader->find(IdentityQuery{std::string("identity"), 0x1001});
    ASSERT_TRUE(nowhere);
    EXPECT_TRUE(nowhere->empty());

    // The imported boards named no pool, yet their values count as given here because this
    // definition is of the default space.
    const IdentityPool pool{"nvds", 0, 4, 0x1000, 0x2000};
    BoardRecord fresh = boardAt("after", "p", 1, "2026-12-31T00:00:00.000Z");
    const auto id = store->startBoard(fresh);
    ASSERT_TRUE(id);
    const IdentityReservation got = store->reserveIdentity(*id, pool);
    ASSERT_EQ(got.status, IdentityReservation::Status::Reserved) << store->errorString();
    // The default space holds 0x1000, 0x1002, ... (every fourth board): the
    // first gap is 0x1001.
    EXPECT_EQ(got.value, 0x1001u);

    // The reservation just made went into an existing space, so there are still two, in order of
    // name.
    const auto spaces = reader->spaces();
    ASSERT_TRUE(spaces) << reader->errorString();
    ASSERT_EQ(spaces->size(), 2u);
    EXPECT_EQ((*spaces)[0].space, "identity");
    EXPECT_EQ((*spaces)[1].space, "mac");

    // A refused import writes nothing.
    int offered = 0;
    // Three boards are handed over before the fourth call refuses, so there is something to undo.
    const auto refused = store->importBoards([&](BoardRecord& b) {
        if (offered == 3)
            return SqlRecordStore::ImportStep::Refuse;
        b = boardAt("refused", "p", static_cast<std::uint32_t>(offered), "2026-12-31T01:00:00.000Z");
        b.result = BoardResult::Passed;
        // The increment comes last, so the number and the value of one board agree: 0 with 0x5000,
        // 1 with 0x5001, 2 with 0x5002.
        b.identity = 0x5000 + static_cast<std::uint64_t>(offered++);
        return SqlRecordStore::ImportStep::Board;
    });
    // A refusal and a failure both return no count; lastError() is what tells them apart.
    EXPECT_FALSE(refused);
    EXPECT_FALSE(store->lastError().failed()) << "refused, not failed";
    const auto after = store->records();
    ASSERT_TRUE(after);
    // The one extra row is the board started above for the reservation.
    EXPECT_EQ(after->size(), rows->size() + 1);
    // The refused boards' values must not stay taken either.
    const auto none = reader->find(IdentityQuery{std::nullopt, 0x5000});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// A board as it stands before any writing: the file hashes are known, the written hashes are empty
// and the proof is None. checkProofAndProvenanceKept fills those in before it finishes the board.
BoardRecord provenBoard(const std::string& station, std::uint32_t number, const std::string& started)
{
    BoardRecord b;
    b.station = station;
    b.port = "/dev/ttyUSB3";
    b.board = number;
    b.startedUtc = started;
    // The lot holds a comma and quotes, so it also shows whether such text is stored and read back
    // unchanged.
    b.provenance = RunProvenance{"release-a", "1.4.0", std::string(64, 'a'), true, std::string(64, 'f'),
                                 "L-0042, rev \"B\"", "ana", "1.30", "line4-pc"};
    const std::string fileSha(64, '1');
    // Each image has a hash of its own repeated digit, so two columns swapped on the way would
    // show.
    b.app = ImageFacts{"app-2.1.bin", 40960, 0x1d0f, fileSha, {}, ProofMethod::None};
    b.nvds = ImageFacts{"nvds.bin", 256, 0x3b2a, std::string(64, '2'), {}, ProofMethod::None};
    b.data = ImageFacts{"serial.bin", 64, 0x5d10, std::string(64, '3'), {}, ProofMethod::None};
    b.ota = ImageFacts{"OTA.bin", 2048, 0x0c4e, std::string(64, '4'), {}, ProofMethod::None};
    return b;
}

// Can share a record with other checks as long as the space is its own and no later board exists:
// it looks at the last rows and dates its boards in 2027 to be there.
void checkProofAndProvenanceKept(const StoreMaker& make, const RecordLocation& location, const std::string& space)
{
    const auto store = openedStore(make);
    ASSERT_TRUE(store);
    const IdentityPool pool{"data", 0x20, 6, 0xa000, 0xafff, space};

    // The row as started names the job, the lot and the files already.
    BoardRecord proven = provenBoard("line4-a", 1, "2027-02-01T10:00:00.000Z");
    const std::optional<std::int64_t> id = store->startBoard(proven);
    ASSERT_TRUE(id) << store->errorString();
    // The store assigns the id, and the comparisons of whole records below include it.
    proven.id = *id;
    const auto started = store->records();
    ASSERT_TRUE(started) << store->errorString();
    ASSERT_FALSE(started->empty());
    // Records come oldest first, so the board just started is the last.
    EXPECT_EQ(started->back().provenance, proven.provenance);
    EXPECT_EQ(started->back().ota, proven.ota);

    const IdentityReservation got = store->reserveIdentity(*id, pool);
    ASSERT_EQ(got.status, IdentityReservation::Status::Reserved) << store->errorString();
    ASSERT_TRUE(store->spendIdentity(pool, got.value));
    ASSERT_TRUE(store->markIdentityUsed(pool, got.value));
    // reserveIdentity gave the value to the row; the copy has to carry the same identity fields to
    // equal the row once finished.
    proven.identity = got.value;
    proven.identityWidth = pool.width;
    proven.identityPool = pool.key();
    proven.identitySpace = pool.space;
    // The written hashes use 5 to 8 where the files use 1 to 4, so one stored in place of the
    // other is noticed.
    proven.app->writtenSha256 = std::string(64, '5');
    proven.app->proof = ProofMethod::TargetVerify;
    proven.nvds->writtenSha256 = std::string(64, '6');
    proven.nvds->proof = ProofMethod::ReadBack;
    proven.data->writtenSha256 = std::string(64, '7');
    proven.data->proof = ProofMethod::ReadBack;
    proven.ota->writtenSha256 = std::string(64, '8');
    proven.ota->proof = ProofMethod::TargetVerify;
    proven.readbackMs = 37;
    proven.result = BoardResult::Passed;
    proven.endedUtc = "2027-02-01T10:00:09.000Z";
    proven.totalMs = 9000;
    ASSERT_TRUE(store->finishBoard(*id, proven)) << store->errorString();

    // Without a job: the job's fields stay empty, whatever says signed.
    BoardRecord plain;
    // Sets a lot and an operator but no job, to show that these are kept independently of it.
    plain.station = "line4-a";
    plain.port = "/dev/ttyUSB4";
    plain.board = 1;
    plain.startedUtc = "2027-02-01T10:01:00.000Z";
    plain.provenance.lot = "L-0043";
    plain.provenance.operatorName = "bo";
    plain.app = ImageFacts{"app-2.1.bin", 40960, 0x1d0f, std::string(64, '1'), std::string(64, '1'),
                           ProofMethod::ReadBack};
    const std::optional<std::int64_t> plainId = store->startBoard(plain);
    ASSERT_TRUE(plainId) << store->errorString();
    plain.id = *plainId;
    plain.result = BoardResult::Failed;
    plain.cause = FailureCause::Data;
    plain.message = "data read back differs at 0x00010004";
    plain.endedUtc = "2027-02-01T10:01:03.000Z";
    ASSERT_TRUE(store->finishBoard(*plainId, plain)) << store->errorString();

    const auto rows = store->records();
    ASSERT_TRUE(rows) << store->errorString();
    // Guards the size() - 2 below, which would wrap round on a shorter list.
    ASSERT_GE(rows->size(), 2u);
    EXPECT_EQ((*rows)[rows->size() - 2], proven);
    EXPECT_EQ(rows->back(), plain);

    const auto reader = openedReader(location);
    std::vector<BoardRecord> paged;
    ASSERT_TRUE(reader->forEachBoard({"2027-02-01T10:00:00.000Z", "2027-02-01T11:00:00.000Z", "line4-a"},
                                     [&](const BoardRecord& b) {
                                         paged.push_back(b);
                                         return true;
                                     }))
        << reader->errorString();
    EXPECT_EQ(paged, (std::vector<BoardRecord>{proven, plain}));
    // Searched in the check's own space, so the same value given elsewhere cannot add a second
    // hit.
    const auto found = reader->find(IdentityQuery{space, got.value});
    ASSERT_TRUE(found) << reader->errorString();
    ASSERT_EQ(found->size(), 1u);
    ASSERT_EQ(found->front().boards.size(), 1u);
    EXPECT_EQ(found->front().boards.front(), proven);

    // The exports name them after the earlier columns.
    const std::string json = recordJson(proven);
    // The text runs across two neighbouring fields, so the match proves their order as well as
    // their values.
    EXPECT_NE(json.find("\"identity_space\":\"" + space + "\",\"app_sha256\":\"" + std::string(64, '1') + "\""),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"ota_size\":2048"), std::string::npos) << json;
    EXPECT_NE(json.find("\"readback_ms\":37,\"job_name\":\"release-a\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"job_signed\":1"), std::string::npos) << json;
    // Without a job, the signed field is null and not 0, which would read as a job that was not
    // signed.
    EXPECT_NE(recordJson(plain).find("\"job_digest\":\"none\",\"job_signed\":null,\"job_signer\":null,\"lot\":\"L-0043\""),
              std::string::npos)
        << recordJson(plain);
}

}  // namespace halyard::test
