// What a line manager reads of the production record, as a value made from
// the record's tallies (never its rows): the boards of a time window and a
// station added up in all, per station, per fixture, per image and per hour,
// the failed boards by cause, and the identities each space has given and
// has left. `record report` renders it as HTML (report/) or as text,
// `record summary` as its table per fixture.
//
// The yield is passed / (passed + failed): a cancelled board (the operator
// stopped it), an interrupted one (its station stopped; it got no verdict)
// and one still under way are counted, but apart from the yield.
#pragma once

#include "production/record_query.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halyard {

// How many failed boards ended at one cause.
struct CauseCount {
    FailureCause cause = FailureCause::None;  // None: the record holds no cause (an earlier version's row)
    std::uint64_t boards = 0;

    bool operator==(const CauseCount&) const = default;
};

// A set of boards counted.
struct ReportCounts {
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    std::uint64_t cancelled = 0;
    std::uint64_t interrupted = 0;
    std::uint64_t underWay = 0;
    std::string firstStartedUtc;  // the earliest start (empty: no board)
    std::string lastEndedUtc;     // the latest end
    // Failed boards per cause, indexed by FailureCause.
    std::array<std::uint64_t, static_cast<std::size_t>(FailureCause::Cancelled) + 1> failedBy{};

    void add(const BoardTally& tally);
    void add(const ReportCounts& other);

    std::uint64_t boards() const { return passed + failed + cancelled + interrupted + underWay; }
    // passed / (passed + failed); nothing when no board got a verdict.
    std::optional<double> yield() const;
    // Boards over the hours from the first start to the last end; nothing
    // without such a time.
    std::optional<double> boardsPerHour() const;
    // The causes of the failed boards, most frequent first (ties in the
    // order of kFailureCauses, an unknown cause last).
    std::vector<CauseCount> causes() const;

    // "96.6%" or "-"; "75.2" or "-".
    std::string yieldText() const;
    std::string boardsPerHourText() const;
};

struct StationCounts {
    std::string station;
    ReportCounts counts;
};

struct FixtureCounts {
    std::string station;
    std::string port;
    ReportCounts counts;
};

enum class ImageKind { App, Nvds, Data };
// "app", "nvds", "data".
const char* imageKindName(ImageKind kind);

// One image, told apart by its kind, file name and CRC-16: the boards that
// wrote it.
struct ImageCounts {
    ImageKind kind = ImageKind::App;
    ImageKey image;
    ReportCounts counts;
};

struct HourCounts {
    std::string hour;  // "2026-12-31T08" (UTC)
    ReportCounts counts;
};

struct RecordReport {
    std::string record;  // where the record is (RecordLocation::displayText)
    RecordFilter filter;
    std::string madeUtc;  // when the report was made

    ReportCounts total;
    std::vector<StationCounts> stations;  // by name
    std::vector<FixtureCounts> fixtures;  // by station, then port
    std::vector<ImageCounts> images;      // by kind, file name, CRC-16
    std::vector<HourCounts> hours;        // the hours that hold boards, oldest first
    std::vector<RecordSpace> spaces;      // by name
};

// The report of the tallies the filter took (rows of one key are added up)
// and of the record's spaces: the totals and tables from `tallies`, which
// need no hours (kReportTableGrouping), the hours from `hourly`, which need
// nothing but the hour and the result (kReportHourGrouping).
RecordReport makeRecordReport(std::string record, RecordFilter filter, std::string madeUtc,
                              const std::vector<BoardTally>& tallies, const std::vector<BoardTally>& hourly,
                              std::vector<RecordSpace> spaces);
// The same from one list that keeps every part of the key.
RecordReport makeRecordReport(std::string record, RecordFilter filter, std::string madeUtc,
                              const std::vector<BoardTally>& tallies, std::vector<RecordSpace> spaces);

// What the report asks the reader to keep of a tally's key.
inline constexpr TallyGrouping kReportTableGrouping{.hour = false};
inline constexpr TallyGrouping kReportHourGrouping{
    .station = false, .port = false, .hour = true, .images = false, .cause = false};
// record summary: per station and port, with the causes.
inline constexpr TallyGrouping kSummaryGrouping{.hour = false, .images = false};

// A cause as the report names it: its code ("verify"), "unknown" for None.
std::string causeCodeText(FailureCause cause);
// Its meaning from kFailureCauses; for None, that the record holds none.
std::string causeMeaningText(FailureCause cause);
// "verify:3 erase:1", "-" when there is none.
std::string causesText(const std::vector<CauseCount>& causes);

// Which boards, in words: "every board", "since 2026-12-31T06:00:00.000Z,
// until ..., station line-1".
std::string recordFilterText(const RecordFilter& filter);

// The whole report as text (record report --format text).
std::string recordReportText(const RecordReport& report);

// record summary: one row per station and port and a row "(all)" per
// station: station, port, boards, passed, failed, cancelled, interrupted,
// yield, under_way, causes.
std::string recordSummaryTable(const RecordReport& report);

}  // namespace halyard
