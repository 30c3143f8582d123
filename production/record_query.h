// What the reading commands (summary, report, find, export) ask of the
// production record and get back, as values: which boards (a time window and
// a station), the boards counted by station, fixture, hour, images, result
// and cause (the tallies every summary and report is made from, whatever the
// record's size), the identity spaces with their definitions, and the rows
// an identity appears in.
#pragma once

#include "production/board_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halyard {

// Which boards: those started in [since, until) at the station. Times are
// the record's own UTC text (utc_time.h), compared as text; empty: no bound
// (and every station).
struct RecordFilter {
    std::string sinceUtc;
    std::string untilUtc;
    std::string station;

    bool empty() const { return sinceUtc.empty() && untilUtc.empty() && station.empty(); }
    bool matches(const BoardRecord& record) const;
};

// A time as an operator gives one on the command line, in UTC: a date
// ("2026-12-31"), or a date and a time to the hour, minute, second or
// millisecond ("2026-12-31T08", "2026-12-31T08:30", "2026-12-31 08:30:15.250"),
// an optional "Z" at the end. The record's text form ("...T08:30:00.000Z"),
// nothing for anything else.
std::optional<std::string> parseRecordTime(std::string_view text);

// An image as the tallies tell images apart: its file's name and CRC-16
// (nothing: the board wrote no such image).
struct ImageKey {
    std::string fileName;
    std::optional<std::uint16_t> crc16;

    bool present() const { return crc16.has_value(); }
    bool operator==(const ImageKey&) const = default;
    auto operator<=>(const ImageKey&) const = default;
};

// The boards of one station, fixture and hour that wrote the same images and
// ended alike. `result` Started means under way: the board's station is
// still at work on it; a started row whose station fell silent is counted
// Interrupted.
struct BoardTally {
    std::string station;
    std::string port;
    std::string hour;  // "2026-12-31T08": the hour (UTC) the boards started in
    ImageKey app;
    ImageKey nvds;
    ImageKey data;
    BoardResult result = BoardResult::Started;
    FailureCause cause = FailureCause::None;
    std::uint64_t boards = 0;
    std::uint64_t totalMs = 0;  // the sum of the boards' run durations (those known)
    std::string firstStartedUtc;  // the earliest start of these boards
    std::string lastEndedUtc;     // the latest end (their latest start for boards not ended)

    bool operator==(const BoardTally&) const = default;
};

// Which parts of a tally's key the reader keeps; a part dropped reads empty
// (station, port, hour, the images) or None (cause), and the boards that
// differ only in it are counted together, in the database. A report's
// tables need no hours, its charts no stations: each asks for what it shows.
struct TallyGrouping {
    bool station = true;
    bool port = true;
    bool hour = true;
    bool images = true;
    bool cause = true;
};

// One definition that has given values in a space: its key
// (IdentityPool::key, which holds its range) and how many values it gave.
struct RecordSpaceDefinition {
    std::string pool;
    std::uint64_t given = 0;
    std::uint64_t givenInRange = 0;  // values of its range given by any definition of the space
    std::optional<std::uint64_t> first, last;  // its range, read from the key (nothing: unreadable)
    std::uint64_t step = 1;                    // its step, read from the key

    // Values of its range still to be given; nothing without a range.
    std::optional<std::uint64_t> left() const;
};

// A space's state on the record.
struct RecordSpace {
    std::string space;
    std::uint64_t given = 0;  // values given (reserved, spent or used), by every definition
    std::optional<std::uint64_t> highest;
    std::vector<RecordSpaceDefinition> definitions;  // by key
    std::uint64_t kept = 0;  // boards that came back and kept the value they held
    bool list = false;       // a space of a list field's values (no highest, no ranges)
};

// A value as `record find` reads it: "0x1a2b", "1a2b", "1A:2B", "1a-2b"
// (hex, byte pairs apart or not), optionally "SPACE=VALUE". Nothing for
// anything else.
struct IdentityQuery {
    std::optional<std::string> space;  // nothing: every space
    std::uint64_t value = 0;
};
std::optional<IdentityQuery> parseIdentityQuery(std::string_view text);

// Where a value appears: its state in its space ("reserved", "spent",
// "used"; empty when the space does not hold it) with the definition that
// gave it, and every board row that holds it, oldest first.
struct FoundIdentity {
    std::string space;
    std::uint64_t value = 0;
    std::string state;
    std::string pool;
    std::vector<BoardRecord> boards;
};

// The range of a definition from its key ("area:0xOFF:W:0xFIRST-0xLAST",
// then ":step=N" and ":be" when it has them), and its step (1 when none).
std::optional<std::pair<std::uint64_t, std::uint64_t>> poolRangeOfKey(std::string_view key);
std::uint64_t poolStepOfKey(std::string_view key);

}  // namespace halyard
