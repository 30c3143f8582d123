// The sample day's tallies (sample_record.h), the same at every run.
#include "tests/report/sample_record.h"

#include <cstdio>
#include <string>

namespace halyard::test {

namespace {

// A small generator of its own, so that the day is the same everywhere.
struct Lcg {
    // Every generator starts from this seed, so each call of sampleDayTallies begins the same
    // sequence. All draws advance this one state: a draw added, removed or moved changes the
    // numbers after it.
    std::uint32_t state = 20261230;
    std::uint32_t next(std::uint32_t below)
    {
        // Unsigned arithmetic wraps at 2^32, which is the generator's modulus.
        state = state * 1664525u + 1013904223u;
        // The lowest bits of such a generator repeat after short periods, so eight are dropped.
        // The result runs from 0 to below - 1, and below must not be 0.
        return (state >> 8) % below;
    }
};

// Fields are padded to two digits, so the texts sort in order of time and the hour always ends at
// the 13th character.
std::string at(int hour, int minute, int second)
{
    char text[32];
    std::snprintf(text, sizeof text, "2026-12-30T%02d:%02d:%02d.000Z", hour, minute, second);
    return text;
}

}  // namespace

// Goes fixture by fixture through the hours 06 to 21. Each hour shares one base row, copied afresh
// for every result so that no cause or time carries over from the row before.
std::vector<BoardTally> sampleDayTallies()
{
    struct Fixture {
        const char* station;
        const char* port;
        int perHour;  // boards an hour at full speed
    };
    const Fixture fixtures[] = {
        {"line-1", "/dev/ttyUSB0", 40}, {"line-1", "/dev/ttyUSB1", 40}, {"line-1", "/dev/ttyUSB2", 38},
        {"line-2", "/dev/ttyUSB0", 44}, {"line-2", "/dev/ttyUSB1", 44}, {"rework", "/dev/ttyACM0", 12},
    };
    const ImageKey appOld{"beacon-app-2.4.1.bin", 0x5a3c};
    const ImageKey appNew{"beacon-app-2.4.2.bin", 0x9e17};
    const ImageKey nvds{"beacon.nvds", 0x0b44};
    const ImageKey calibration{"calibration.dat", 0x71d2};

    // Causes in the proportions such a line sees them.
    const FailureCause causes[] = {FailureCause::Verify,       FailureCause::Verify, FailureCause::Verify,
                                   FailureCause::NoConnection, FailureCause::Erase,  FailureCause::NvdsReadback,
                                   FailureCause::Verify,       FailureCause::Program};

    Lcg random;
    std::vector<BoardTally> tallies;
    for (const Fixture& fixture : fixtures) {
        const bool rework = std::string(fixture.station) == "rework";
        for (int hour = 6; hour < 22; ++hour) {
            if (rework && (hour < 8 || hour >= 16))
                continue;  // the rework bench works the day shift only
            const bool lunch = hour == 10 || hour == 18;
            // Up to four boards are taken off the hourly rate, or off half of it at lunch: a
            // fixture of 40 makes 36 to 40, and 16 to 20 at lunch.
            const int boards = (lunch ? fixture.perHour / 2 : fixture.perHour) - static_cast<int>(random.next(5));
            // Keeps the date and hour only, such as "2026-12-30T08".
            const std::string hourText = at(hour, 0, 0).substr(0, 13);
            BoardTally base;
            base.station = fixture.station;
            base.port = fixture.port;
            base.hour = hourText;
            // Only line-2 changes its image, from 15:00 on, so both images appear in the day.
            base.app = std::string(fixture.station) == "line-2" && hour >= 15 ? appNew : appOld;
            base.nvds = nvds;
            if (rework)
                base.data = calibration;
            // The first start falls in minutes 0 to 2 and the last end in minutes 57 to 59, so the
            // span stays inside its hour.
            base.firstStartedUtc = at(hour, static_cast<int>(random.next(3)), static_cast<int>(random.next(60)));
            base.lastEndedUtc = at(hour, 57 + static_cast<int>(random.next(3)), static_cast<int>(random.next(60)));

            int failed = static_cast<int>(random.next(rework ? 4 : 3));
            // A fixture's worn pins: its afternoon goes bad until they are changed.
            const bool badPins = std::string(fixture.station) == "line-2" &&
                                 std::string(fixture.port) == "/dev/ttyUSB1" && hour >= 14 && hour < 17;
            // Six to ten boards in each bad hour, on top of the ordinary failures.
            int noConnection = badPins ? 6 + static_cast<int>(random.next(5)) : 0;
            const int cancelled = random.next(9) == 0 ? 1 : 0;
            const int interrupted = fixture.station == std::string("line-1") && hour == 13 ? 1 : 0;
            // The draw is made only in the last hour and not for the rework bench, as the
            // conditions before it cut it short.
            const int underWay = hour == 21 && !rework && random.next(2) == 0 ? 1 : 0;
            const int passed = boards - failed - noConnection - cancelled - interrupted - underWay;

            BoardTally row = base;
            row.result = BoardResult::Passed;
            row.boards = static_cast<std::uint64_t>(passed);
            row.totalMs = row.boards * 74000;
            tallies.push_back(row);
            for (; failed > 0; --failed) {
                row = base;
                row.result = BoardResult::Failed;
                // Verify fills four of the eight places, so about half of these failures get it.
                row.cause = causes[random.next(std::size(causes))];
                row.boards = 1;
                row.totalMs = 41000;
                tallies.push_back(row);  // one row a board: the same key may come again
            }
            if (noConnection > 0) {
                row = base;
                row.result = BoardResult::Failed;
                row.cause = FailureCause::NoConnection;
                // Unlike the failures above, these boards share one row.
                row.boards = static_cast<std::uint64_t>(noConnection);
                row.totalMs = row.boards * 20000;
                tallies.push_back(row);
            }
            for (const auto& [result, count] : {std::pair{BoardResult::Cancelled, cancelled},
                                                 std::pair{BoardResult::Interrupted, interrupted},
                                                 std::pair{BoardResult::Started, underWay}}) {
                // A result that did not occur gets no row, not a row of zero boards.
                if (count == 0)
                    continue;
                row = base;
                row.result = result;
                row.cause = result == BoardResult::Cancelled ? FailureCause::Cancelled : FailureCause::None;
                row.boards = static_cast<std::uint64_t>(count);
                row.totalMs = 0;
                tallies.push_back(row);
            }
        }
    }
    return tallies;
}

std::vector<RecordSpace> sampleSpaces()
{
    RecordSpace mac;
    mac.space = "mac";
    // The sum of both definitions: 32767 + 9106 = 41873. The first range is used up and the second
    // begun, so the highest value is 0xc0ffee008000 + 9106 - 1 = 0xc0ffee00a391.
    mac.given = 41873;
    mac.highest = 0xc0ffee00a391;
    mac.definitions = {
        {"nvds:0x10:6:0xc0ffee000001-0xc0ffee007fff", 32767, 32767, 0xc0ffee000001, 0xc0ffee007fff},
        {"nvds:0x10:6:0xc0ffee008000-0xc0ffee00ffff", 9106, 9106, 0xc0ffee008000, 0xc0ffee00ffff},
    };
    RecordSpace serial;
    serial.space = "serial";
    serial.given = 4230;
    serial.highest = 104230;
    // The range in the text is 100001 to 120000 in hexadecimal and must agree with the two bounds
    // beside it. With 4230 given from the start, the highest is 100001 + 4230 - 1 = 104230.
    serial.definitions = {{"data:0x0:4:0x186a1-0x1d4c0", 4230, 4230, 100001, 120000}};
    return {mac, serial};
}

}  // namespace halyard::test
