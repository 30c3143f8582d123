// The line manager's report of the record's tallies, and its text forms
// (record_report.h).
#include "production/record_report.h"

#include "production/text_table.h"
#include "production/utc_time.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

namespace halyard {

namespace {

constexpr double kMsPerHour = 3600.0 * 1000.0;

// The counts' columns of every table: boards, passed, failed, cancelled,
// interrupted, under_way, yield, boards/hour.
const std::vector<std::string> kCountHeaders{"boards",      "passed",    "failed", "cancelled",
                                             "interrupted", "under_way", "yield",  "boards/hour"};

// The cells must stay in the order of kCountHeaders, since the tables match them by position
// alone.
std::vector<std::string> countCells(const ReportCounts& counts)
{
    return {std::to_string(counts.boards()),      std::to_string(counts.passed),   std::to_string(counts.failed),
            std::to_string(counts.cancelled),     std::to_string(counts.interrupted), std::to_string(counts.underWay),
            counts.yieldText(),                   counts.boardsPerHourText()};
}

std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

std::string imageText(const ImageKey& image)
{
    return image.fileName;
}

// "-" means that no CRC is set; a CRC of 0 is a value like the others and is printed.
std::string crcText(const ImageKey& image)
{
    return image.crc16 ? hexText(*image.crc16, 4) : "-";
}

std::string section(const std::string& title, const std::string& body)
{
    return "\n" + title + "\n" + body;
}

}  // namespace

// Failed boards are counted twice over, in `failed` and under their cause, so the causes add up to
// the failures as long as both are changed together.
void ReportCounts::add(const BoardTally& tally)
{
    switch (tally.result) {
    case BoardResult::Passed: passed += tally.boards; break;
    case BoardResult::Failed:
        failed += tally.boards;
        failedBy[static_cast<std::size_t>(tally.cause)] += tally.boards;
        break;
    case BoardResult::Cancelled: cancelled += tally.boards; break;
    case BoardResult::Interrupted: interrupted += tally.boards; break;
    case BoardResult::Started: underWay += tally.boards; break;
    }
    // An empty text sorts before every time, so without these checks an unset start would win as
    // the earliest. The latest end below needs no such check, because an empty text is never the
    // greater one.
    if (!tally.firstStartedUtc.empty() && (firstStartedUtc.empty() || tally.firstStartedUtc < firstStartedUtc))
        firstStartedUtc = tally.firstStartedUtc;
    if (tally.lastEndedUtc > lastEndedUtc)
        lastEndedUtc = tally.lastEndedUtc;
}

// Gives what adding the tallies behind both counts would give. The numbers are simply summed, so
// the two must not cover the same boards.
void ReportCounts::add(const ReportCounts& other)
{
    passed += other.passed;
    failed += other.failed;
    cancelled += other.cancelled;
    interrupted += other.interrupted;
    underWay += other.underWay;
    for (std::size_t i = 0; i < failedBy.size(); ++i)
        failedBy[i] += other.failedBy[i];
    if (!other.firstStartedUtc.empty() && (firstStartedUtc.empty() || other.firstStartedUtc < firstStartedUtc))
        firstStartedUtc = other.firstStartedUtc;
    if (other.lastEndedUtc > lastEndedUtc)
        lastEndedUtc = other.lastEndedUtc;
}

// Only boards that passed or failed are judged: 90 passed, 10 failed and 5 cancelled give 0.9.
// Without either there is no yield, which is not the same as a yield of 0.
std::optional<double> ReportCounts::yield() const
{
    if (passed + failed == 0)
        return std::nullopt;
    return static_cast<double>(passed) / static_cast<double>(passed + failed);
}

// The rate is taken over the whole time from the first start to the last end, idle time included:
// 30 boards in two hours make 15. Times that don't parse, or a span that is zero or negative, give
// no rate instead of a division by zero or a negative number.
std::optional<double> ReportCounts::boardsPerHour() const
{
    const std::optional<std::int64_t> first = parseUtcText(firstStartedUtc);
    const std::optional<std::int64_t> last = parseUtcText(lastEndedUtc);
    if (!first || !last || *last <= *first || boards() == 0)
        return std::nullopt;
    return static_cast<double>(boards()) * kMsPerHour / static_cast<double>(*last - *first);
}

// Causes without boards are left out. Failures under None are added after the table's causes;
// tallies read with TallyGrouping::cause off put all their failures there.
std::vector<CauseCount> ReportCounts::causes() const
{
    std::vector<CauseCount> causes;
    for (const FailureCauseInfo& info : kFailureCauses)
        if (const std::uint64_t boards = failedBy[static_cast<std::size_t>(info.cause)])
            causes.push_back({info.cause, boards});
    if (const std::uint64_t unknown = failedBy[static_cast<std::size_t>(FailureCause::None)])
        causes.push_back({FailureCause::None, unknown});
    // Stable: equal counts keep the table's order, the unknown cause last.
    std::stable_sort(causes.begin(), causes.end(),
                     [](const CauseCount& a, const CauseCount& b) { return a.boards > b.boards; });
    return causes;
}

std::string ReportCounts::yieldText() const
{
    // The namespace is needed: inside the class the plain name finds this member, which takes no
    // arguments, and not the free function.
    return halyard::yieldText(passed, passed + failed);
}

std::string ReportCounts::boardsPerHourText() const
{
    const std::optional<double> perHour = boardsPerHour();
    if (!perHour)
        return "-";
    // Room enough: even a full 64-bit count of boards within one millisecond has 26 digits before
    // the point.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *perHour);
    return text;
}

const char* imageKindName(ImageKind kind)
{
    switch (kind) {
    case ImageKind::App: return "app";
    case ImageKind::Nvds: return "nvds";
    case ImageKind::Data: return "data";
    }
    return "";
}

// For tallies that still hold their hours. If they were read with the hour dropped, all boards
// would end up in one row with an empty hour.
RecordReport makeRecordReport(std::string record, RecordFilter filter, std::string madeUtc,
                              const std::vector<BoardTally>& tallies, std::vector<RecordSpace> spaces)
{
    return makeRecordReport(std::move(record), std::move(filter), std::move(madeUtc), tallies, tallies,
                            std::move(spaces));
}

// Sums the same tallies along several keys at once, while `hourly` feeds the hours' table alone
// and never the total. Both lists should therefore cover the same boards, or the hours won't add
// up to the totals. The maps also set the order of the rows: stations by name, fixtures by station
// and then port, hours by time. recordSummaryTable depends on the first two.
RecordReport makeRecordReport(std::string record, RecordFilter filter, std::string madeUtc,
                              const std::vector<BoardTally>& tallies, const std::vector<BoardTally>& hourly,
                              std::vector<RecordSpace> spaces)
{
    std::map<std::string, ReportCounts> stations;
    std::map<std::pair<std::string, std::string>, ReportCounts> fixtures;
    std::map<std::pair<ImageKind, ImageKey>, ReportCounts> images;
    std::map<std::string, ReportCounts> hours;

    RecordReport report;
    for (const BoardTally& tally : tallies) {
        report.total.add(tally);
        stations[tally.station].add(tally);
        fixtures[{tally.station, tally.port}].add(tally);
        // A board counts once under each image it wrote, so one with app, nvds and data adds to
        // three rows, and the images' rows may sum to more than the total. Pointers keep the list
        // from copying the images.
        for (const auto& [kind, image] : {std::pair{ImageKind::App, &tally.app}, std::pair{ImageKind::Nvds, &tally.nvds},
                                          std::pair{ImageKind::Data, &tally.data}})
            if (image->present())
                images[{kind, *image}].add(tally);
    }

    for (const BoardTally& tally : hourly)
        hours[tally.hour].add(tally);

    report.record = std::move(record);
    report.filter = std::move(filter);
    report.madeUtc = std::move(madeUtc);
    // The counts are moved out of the maps, which are not read again; the keys are const there and
    // are copied.
    for (auto& [station, counts] : stations)
        report.stations.push_back({station, std::move(counts)});
    for (auto& [key, counts] : fixtures)
        report.fixtures.push_back({key.first, key.second, std::move(counts)});
    for (auto& [key, counts] : images)
        report.images.push_back({key.first, key.second, std::move(counts)});
    for (auto& [hour, counts] : hours)
        report.hours.push_back({hour, std::move(counts)});
    // Only the spaces are sorted here; the definitions within each keep the order they came in.
    std::sort(spaces.begin(), spaces.end(),
              [](const RecordSpace& a, const RecordSpace& b) { return a.space < b.space; });
    report.spaces = std::move(spaces);
    return report;
}

std::string causeCodeText(FailureCause cause)
{
    // An empty code becomes "unknown", so that the tables and causesText never show a blank cause.
    const char* code = failureCauseCode(cause);
    return *code ? code : "unknown";
}

std::string causeMeaningText(FailureCause cause)
{
    // A cause that is not in the table, None among them, falls through to the text at the end.
    for (const FailureCauseInfo& info : kFailureCauses)
        if (info.cause == cause)
            return info.meaning;
    return "no cause recorded (a row of an earlier version)";
}

// Keeps the order it is given; from ReportCounts::causes() that is the most frequent first. Two
// causes with 3 and 1 boards read as "CODE:3 CODE:1", with the codes from causeCodeText.
std::string causesText(const std::vector<CauseCount>& causes)
{
    if (causes.empty())
        return "-";
    std::string text;
    for (const CauseCount& cause : causes)
        text += (text.empty() ? "" : " ") + causeCodeText(cause.cause) + ":" + std::to_string(cause.boards);
    return text;
}

std::string recordFilterText(const RecordFilter& filter)
{
    // Collecting the parts first puts a comma only between those that are set, and an empty list
    // shows that the filter has no bounds.
    std::vector<std::string> parts;
    if (!filter.sinceUtc.empty())
        parts.push_back("since " + filter.sinceUtc);
    if (!filter.untilUtc.empty())
        parts.push_back("until " + filter.untilUtc);
    if (!filter.station.empty())
        parts.push_back("station " + filter.station);
    if (parts.empty())
        return "every board";
    std::string text;
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

std::string recordReportText(const RecordReport& report)
{
    std::string text = "Production report\n";
    text += alignedTable({{"record", report.record},
                          {"boards", recordFilterText(report.filter)},
                          {"made", report.madeUtc},
                          {"first start", report.total.firstStartedUtc.empty() ? "-" : report.total.firstStartedUtc},
                          {"last end", report.total.lastEndedUtc.empty() ? "-" : report.total.lastEndedUtc}},
                         2);

    text += section("Totals", alignedTable({kCountHeaders, countCells(report.total)}, 0));

    // `rows` is used again for each table below; every assignment replaces it whole, header
    // included, so a section must be added to the text before the next one starts.
    std::vector<std::vector<std::string>> rows{joined({"station"}, kCountHeaders)};
    for (const StationCounts& station : report.stations)
        rows.push_back(joined({station.station}, countCells(station.counts)));
    text += section("Stations", alignedTable(rows, 1));

    rows = {joined({"station", "port"}, kCountHeaders)};
    for (const FixtureCounts& fixture : report.fixtures)
        rows.push_back(joined({fixture.station, fixture.port}, countCells(fixture.counts)));
    text += section("Fixtures", alignedTable(rows, 2));

    rows = {joined({"image", "file", "crc16"}, kCountHeaders)};
    for (const ImageCounts& image : report.images)
        rows.push_back(joined({imageKindName(image.kind), imageText(image.image), crcText(image.image)},
                              countCells(image.counts)));
    text += section("Images", alignedTable(rows, 3));

    // The share is of the failed boards, not of all boards: a cause with 3 of 12 failures has a
    // quarter. yieldText serves here as a plain ratio of two counts.
    rows = {{"cause", "boards", "share", "meaning"}};
    for (const CauseCount& cause : report.total.causes())
        rows.push_back({causeCodeText(cause.cause), std::to_string(cause.boards),
                        yieldText(cause.boards, report.total.failed), causeMeaningText(cause.cause)});
    text += section("Failures by cause", alignedTable(rows, 1, 1));

    // Hours in which no board started have no row, so neighbouring rows may be hours apart.
    rows = {{"hour (UTC)", "boards", "passed", "failed", "yield"}};
    for (const HourCounts& hour : report.hours)
        rows.push_back({hour.hour, std::to_string(hour.counts.boards()), std::to_string(hour.counts.passed),
                        std::to_string(hour.counts.failed), hour.counts.yieldText()});
    text += section("Hours", alignedTable(rows, 1));

    rows = {{"space", "definition", "given", "kept", "left", "highest"}};
    for (const RecordSpace& space : report.spaces) {
        // The space's own row comes first, then one for each definition. Kept values are counted
        // only for the whole space, and values left only for a definition's range, so the other
        // cells stay "-" or blank.
        rows.push_back({space.space, space.list ? "(all lists)" : "(all)", std::to_string(space.given),
                        std::to_string(space.kept), "-", space.highest ? hexText(*space.highest, 0) : "-"});
        for (const RecordSpaceDefinition& definition : space.definitions) {
            // This can be less than the range's size minus the definition's own `given`, because
            // values of the range given by other definitions are taken off too. "-" stands for a
            // definition without a usable range.
            const std::optional<std::uint64_t> left = definition.left();
            rows.push_back({space.space, definition.pool, std::to_string(definition.given), "",
                            left ? std::to_string(*left) : "-", ""});
        }
    }
    text += section("Identities", alignedTable(rows, 2));
    return text;
}

std::string recordSummaryTable(const RecordReport& report)
{
    // The columns differ from kCountHeaders, with the yield before under_way and no hourly rate,
    // so addRow lists its cells itself and must follow this order.
    std::vector<std::vector<std::string>> rows{{"station", "port", "boards", "passed", "failed", "cancelled",
                                                "interrupted", "yield", "under_way", "causes"}};
    auto addRow = [&rows](const std::string& station, const std::string& port, const ReportCounts& counts) {
        rows.push_back({station, port, std::to_string(counts.boards()), std::to_string(counts.passed),
                        std::to_string(counts.failed), std::to_string(counts.cancelled),
                        std::to_string(counts.interrupted), counts.yieldText(), std::to_string(counts.underWay),
                        causesText(counts.causes())});
    };
    // Walks both lists once, side by side. Stations A and B with fixtures A/1, A/2 and B/1 give
    // the rows A 1, A 2, A (all), B 1, B (all). Both lists must be sorted by station, as
    // makeRecordReport leaves them: a fixture whose station has already gone by would stop the
    // walk, and the later fixtures would be missing.
    auto fixture = report.fixtures.begin();
    for (const StationCounts& station : report.stations) {
        for (; fixture != report.fixtures.end() && fixture->station == station.station; ++fixture)
            addRow(fixture->station, fixture->port, fixture->counts);
        addRow(station.station, "(all)", station.counts);
    }
    return alignedTable(rows, 2, 1);
}

}  // namespace halyard
