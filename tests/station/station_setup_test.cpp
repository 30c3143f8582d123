// A station's set-up on real files and a real SQLite record: fixtures that
// read the same image bytes share one copy, each check that fails names its
// fixture and stops the set-up there, and the identity's space is checked
// against what the record has given before any board.
#include "production/identity.h"
#include "record/sql_record_store.h"
#include "station/station_setup.h"
#include "tests/support/fake_clock.h"
#include "tests/support/recording_observer.h"
#include "tests/support/scripted_link.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace halyard {
namespace {

using test::pagePattern;

constexpr std::uint64_t kFirst = 0xC0FFEE000001;

RecordLocation sqliteAt(const std::string& path)
{
    RecordLocation location;
    location.path = path;
    return location;
}

IdentityPool pool(std::uint32_t offset, unsigned width, std::uint64_t first, std::uint64_t last)
{
    IdentityPool p{"nvds", offset, width, first, last};
    return p;
}

class StationSetupTest : public testing::Test {
protected:
    StationSetupTest() : record(sqliteAt(dir.path("record.sqlite"))), store(record)
    {
        request.run.appPath = dir.write("app.bin", pagePattern(600, 0x21));
        request.run.options.downloadApp = true;
        request.run.nvdsPath = dir.write("cfg.nvds", pagePattern(256, 0x5A));
        request.run.options.downloadNvds = true;
        // Ports that are not there: a fixture's adapter that sits on its
        // board, which the loop waits for.
        request.ports = {dir.path("fx1"), dir.path("fx2"), dir.path("fx3")};
        request.station = "line-1";
        request.identity = pool(0x10, 6, kFirst, kFirst + 99);
        request.record = record;
        request.makeLink = [this] {
            ++linksMade;
            auto link = std::make_unique<test::ScriptedLink>(clock);
            link->failNextOpens(1000, "Input/output error");
            return link;
        };
        request.checkObserver = [this](std::size_t fixture) -> IObserver& {
            if (beforeFixture)
                beforeFixture(fixture);
            return observers[fixture];
        };
        request.store = &store;
    }

    // Gives the pool's first n values to boards that passed, as a station would.
    void give(const IdentityPool& p, int n)
    {
        SqlRecordStore other(record);
        ASSERT_TRUE(other.open()) << other.errorString();
        for (int i = 0; i < n; ++i) {
            BoardRecord board;
            board.station = "earlier";
            board.port = "/dev/ttyUSB9";
            board.board = static_cast<std::uint32_t>(i + 1);
            const std::optional<std::int64_t> id = other.startBoard(board);
            ASSERT_TRUE(id) << other.errorString();
            const IdentityReservation reservation = other.reserveIdentity(*id, p);
            ASSERT_EQ(reservation.status, IdentityReservation::Status::Reserved) << other.errorString();
            ASSERT_TRUE(other.spendIdentity(p, reservation.value)) << other.errorString();
            ASSERT_TRUE(other.markIdentityUsed(p, reservation.value)) << other.errorString();
        }
    }

    test::TempFolder dir;
    RecordLocation record;
    SqlRecordStore store;
    test::FakeClock clock;
    std::map<std::size_t, test::RecordingObserver> observers;
    std::function<void(std::size_t)> beforeFixture;
    int linksMade = 0;
    StationRequest request;
};

TEST_F(StationSetupTest, FixturesThatReadTheSameBytesShareOneCopyOfTheImages)
{
    // The application changes on disk while the second fixture is checked:
    // from there on the fixtures read other bytes, and get their own copy.
    beforeFixture = [this](std::size_t fixture) {
        if (fixture == 1)
            dir.write("app.bin", pagePattern(600, 0x22));
    };
    const StationSetup setup = prepareStation(request);
    ASSERT_TRUE(setup.ready()) << setup.problem->text;
    ASSERT_EQ(setup.plans.size(), 3u);
    EXPECT_EQ(setup.images.size(), 2u);
    EXPECT_EQ(setup.plans[0].images, setup.images[0].get());
    EXPECT_EQ(setup.plans[1].images, setup.images[1].get());
    EXPECT_EQ(setup.plans[2].images, setup.plans[1].images) << "the same bytes: one copy";
    EXPECT_NE(setup.plans[0].images->app.bytes, setup.plans[1].images->app.bytes);
    EXPECT_EQ(linksMade, 3) << "one port test a fixture";
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const BoardPlan& plan = setup.plans[i];
        EXPECT_EQ(plan.station, "line-1");
        EXPECT_EQ(plan.request.portName, request.ports[i]);
        EXPECT_TRUE(plan.options.downloadNvds);
        ASSERT_TRUE(plan.identity);
        EXPECT_EQ(plan.identity->key(), request.identity->key());
        EXPECT_TRUE(observers[i].messages.empty());
    }

    // The facts to show first: the record, and the space with nothing given.
    EXPECT_EQ(recordInUseText(setup.facts), "record: " + record.path);
    ASSERT_EQ(setup.facts.spaces.size(), 1u);
    EXPECT_EQ(identitySpaceText(setup.facts.spaces[0]),
              "identity space identity: 0 given, 100 left in 0xc0ffee000001-0xc0ffee000064");
    EXPECT_TRUE(std::filesystem::exists(record.path)) << "the record was opened (and made)";
}

struct SetupProblemCase {
    const char* name;
    std::function<void(StationRequest&, test::TempFolder&)> spoil;
    StationProblem::Check check;
    int port;  // the fixture named, -1: none
    const char* textStart;
};

TEST_F(StationSetupTest, AFailedCheckNamesItsFixtureAndNothingAfterItIsDone)
{
    const SetupProblemCase cases[] = {
        {"an image that is not there",
         [](StationRequest& r, test::TempFolder& d) { r.run.appPath = d.path("missing.bin"); },
         StationProblem::Check::StartChecks, 0, ""},
        {"the second fixture's port cannot be opened",
         [](StationRequest& r, test::TempFolder& d) { r.ports[1] = d.writeText("not-a-port", ""); },
         StationProblem::Check::StartChecks, 1, "Open COM Port Failed!"},
        {"the identity beyond the NVDS image",
         [](StationRequest& r, test::TempFolder&) { r.identity = pool(600, 6, 1, 9); },
         StationProblem::Check::IdentityPlace, 0, "the identity at offset 600 (6 bytes) lies beyond the NVDS image"},
        {"the identity in an image the run does not write",
         [](StationRequest& r, test::TempFolder&) { r.identity->area = "data"; },
         StationProblem::Check::IdentityPlace, 0, "the identity goes into the data image"},
        // What a plain run would find only on the board: before the first one.
        {"an OTA loader that is not there",
         [](StationRequest& r, test::TempFolder& d) {
             r.run.options.ota = true;
             r.run.otaLoaderPath = d.path("none/OTA.bin");
         },
         StationProblem::Check::StartChecks, 0, "Open application file failed !: "},
        {"an OTA loader too long to fit",
         [](StationRequest& r, test::TempFolder& d) {
             r.run.options.ota = true;
             r.run.otaLoaderPath = d.write("OTA.bin", pagePattern(0xF01, 1));
         },
         StationProblem::Check::StartChecks, 0, "Open application file failed !: "},
        {"nothing to program",
         [](StationRequest& r, test::TempFolder&) {
             r.run.options.downloadApp = false;
             r.run.options.downloadNvds = false;
             r.identity.reset();
         },
         StationProblem::Check::StartChecks, 0,
         "Nothing to program: no application, NVDS or data image is to be written"},
        {"a record in a folder that is a file",
         [](StationRequest& r, test::TempFolder& d) {
             r.record = sqliteAt(d.writeText("plain", "text") + "/record.sqlite");
         },
         StationProblem::Check::Record, -1, "cannot open the record "},
    };
    for (const SetupProblemCase& c : cases) {
        SCOPED_TRACE(c.name);
        observers.clear();
        linksMade = 0;
        StationRequest spoilt = request;
        c.spoil(spoilt, dir);
        SqlRecordStore caseStore(spoilt.record);
        spoilt.store = &caseStore;
        const StationSetup setup = prepareStation(spoilt);
        ASSERT_FALSE(setup.ready());
        EXPECT_TRUE(setup.plans.empty());
        EXPECT_EQ(setup.problem->check, c.check);
        EXPECT_EQ(setup.problem->port, c.port < 0 ? std::string{} : spoilt.ports[static_cast<std::size_t>(c.port)]);
        EXPECT_TRUE(setup.problem->text.starts_with(c.textStart)) << setup.problem->text;
        if (c.spoil && spoilt.run.options.ota)
            EXPECT_TRUE(setup.problem->text.ends_with(
                spoilt.run.otaLoaderPath + (spoilt.run.otaLoaderPath.ends_with("none/OTA.bin")
                                                ? ": No such file or directory"
                                                : ": Too long: 3841 bytes, where an OTA loader has 3840 bytes at most")))
                << "which loader, and why: " << setup.problem->text;
        EXPECT_FALSE(setup.problem->text.empty());
        if (c.check == StationProblem::Check::StartChecks) {
            // The fixture's observer was told, in the very words of the problem.
            const auto& told = observers[static_cast<std::size_t>(c.port)].messages;
            ASSERT_EQ(told.size(), 1u);
            EXPECT_TRUE(setup.problem->text.starts_with(told[0].text.substr(0, told[0].text.find('\n'))));
            EXPECT_EQ(observers.count(static_cast<std::size_t>(c.port) + 1), 0u) << "no later fixture was checked";
        }
        if (c.check != StationProblem::Check::Record) {
            EXPECT_FALSE(std::filesystem::exists(record.path)) << "the record is looked at last";
        }
    }
}

TEST_F(StationSetupTest, ARangeWhoseEveryValueWasGivenStopsBeforeAnyBoard)
{
    const IdentityPool three = pool(0x10, 6, kFirst, kFirst + 2);
    request.identity = three;
    ASSERT_NO_FATAL_FAILURE(give(three, 2));
    StationSetup setup = prepareStation(request);
    ASSERT_TRUE(setup.ready()) << setup.problem->text;
    ASSERT_EQ(setup.facts.spaces.size(), 1u);
    EXPECT_EQ(setup.facts.spaces[0].state.remaining(three), 1u);
    EXPECT_EQ(identitySpaceText(setup.facts.spaces[0]),
              "identity space identity: 2 given, 1 left in 0xc0ffee000001-0xc0ffee000003");
    store.close();

    ASSERT_NO_FATAL_FAILURE(give(three, 1));
    SqlRecordStore again(record);
    request.store = &again;
    setup = prepareStation(request);
    ASSERT_FALSE(setup.ready());
    EXPECT_EQ(setup.problem->check, StationProblem::Check::IdentityRange);
    EXPECT_EQ(setup.problem->text,
              "every value of 0xc0ffee000001-0xc0ffee000003 has been given in the identity space identity on this "
              "record: give a range with values still to give, or name another space");
    EXPECT_TRUE(setup.plans.empty());

}

// What the space has given counts, whichever definition gave it.
TEST_F(StationSetupTest, TheSpaceIsCheckedAcrossItsDefinitions)
{
    // A 3-byte definition gave 0x012345 and the next two.
    const IdentityPool wide = pool(0x10, 3, 0x012345, 0x012345 + 9);
    ASSERT_NO_FATAL_FAILURE(give(wide, 3));

    struct Case {
        const char* name;
        IdentityPool definition;
        std::optional<StationProblem::Check> check;
        const char* says;  // the problem's text, or the space's line
    };
    IdentityPool serial = pool(0x10, 2, 1, 9);
    serial.space = "serial";
    const Case cases[] = {
        {"a width that cannot hold what was given", pool(0x20, 2, 1, 100), StationProblem::Check::IdentityWidth,
         "the identity space identity has given values up to 0x012347 on this record, which do not fit in 2 bytes: "
         "give it a width of 3 bytes or more, or name another space"},
        {"a range inside what was given, at another offset", pool(0x20, 3, 0x012345, 0x012347),
         StationProblem::Check::IdentityRange,
         "every value of 0x012345-0x012347 has been given in the identity space identity on this record: give a "
         "range with values still to give, or name another space"},
        {"a range that goes on past what was given", pool(0x10, 4, 0x012340, 0x01234F), std::nullopt,
         "identity space identity: 3 given, 13 left in 0x00012340-0x0001234f"},
        {"a space of its own", serial, std::nullopt, "identity space serial: 0 given, 9 left in 0x0001-0x0009"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request.identity = c.definition;
        SqlRecordStore caseStore(record);
        request.store = &caseStore;
        const StationSetup setup = prepareStation(request);
        if (c.check) {
            ASSERT_FALSE(setup.ready());
            EXPECT_EQ(setup.problem->check, *c.check);
            EXPECT_EQ(setup.problem->text, c.says);
            EXPECT_TRUE(setup.plans.empty());
        } else {
            ASSERT_TRUE(setup.ready()) << setup.problem->text;
            ASSERT_EQ(setup.facts.spaces.size(), 1u);
            EXPECT_EQ(identitySpaceText(setup.facts.spaces[0]), c.says);
        }
    }
}

TEST_F(StationSetupTest, WithoutAnIdentityOnlyTheRecordIsShown)
{
    request.identity.reset();
    const StationSetup setup = prepareStation(request);
    ASSERT_TRUE(setup.ready()) << setup.problem->text;
    EXPECT_TRUE(setup.facts.spaces.empty());
    EXPECT_EQ(recordInUseText(setup.facts), "record: " + record.path);
    for (const BoardPlan& plan : setup.plans)
        EXPECT_FALSE(plan.identity);
}

}  // namespace
}  // namespace halyard
