// The report's HTML page (report_html.h).
#include "report/report_html.h"

#include "production/board_record.h"
#include "production/text_table.h"
#include "protocol/target_facts.h"
#include "report/html_text.h"
#include "report/report_charts.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace halyard {

namespace {

// Builds the whole report as one HTML string, with the style and the SVG charts inside the page,
// so that it needs no other file. recordReportHtml writes the head and the facts, then appends one
// section after another, each made by a function that only reads the report. Small helpers build
// cells, tiles, bars and tables; they insert what they get unchanged, so text from the record has
// to pass through e() before it reaches them. The sections with counts share kCountHeads and
// countCells, which must stay in step.
constexpr int kChartWidth = 1180;
// Drawing units rather than screen pixels, as the SVG scales to its container. On a wide page the
// style leaves 1240 - 2 * 28 - 2 * 24 = 1136 pixels for a figure, so a chart and its text appear
// at about 96% of the size drawn.
constexpr int kChartHeight = 300;

// The class names are those the functions below write, so rename them in both places. The eight
// columns of .tiles match the eight tiles of totalsHtml, which fold into two rows of four on a
// narrow page.
constexpr const char* kStyle = R"(
:root { color-scheme: light; --ink: #1f2933; --soft: #5f6b76; --line: #e3e6ea; --band: #f5f7f9;
        --passed: #2e7d32; --failed: #c62828; --other: #8a939c; --accent: #1565c0; }
* { box-sizing: border-box; }
body { margin: 0; background: #eef1f4; color: var(--ink);
       font: 14px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", Arial, sans-serif; }
main { max-width: 1240px; margin: 0 auto; padding: 24px 28px 32px; }
header { background: #fff; border-radius: 10px; padding: 20px 24px; margin-bottom: 16px;
         border-top: 4px solid var(--accent); }
h1 { margin: 0 0 10px; font-size: 24px; font-weight: 650; }
h2 { margin: 0 0 10px; font-size: 17px; font-weight: 620; }
.facts { display: grid; grid-template-columns: max-content 1fr; gap: 3px 18px; margin: 0; }
.facts dt { color: var(--soft); }
.facts dd { margin: 0; overflow-wrap: anywhere; }
section { background: #fff; border-radius: 10px; padding: 18px 24px; margin-bottom: 16px; }
.tiles { display: grid; grid-template-columns: repeat(8, 1fr); gap: 10px; background: none; padding: 0; }
.tile { background: #fff; border-radius: 10px; padding: 12px 14px; }
.tile .value { display: block; font-size: 26px; font-weight: 650; font-variant-numeric: tabular-nums; }
.tile .label { color: var(--soft); font-size: 13px; }
.tile.passed .value { color: var(--passed); }
.tile.failed .value { color: var(--failed); }
.tile.yield { border: 2px solid var(--accent); }
.tile.yield .value { color: var(--accent); }
.tile.apart .value { color: var(--other); }
figure { margin: 0; }
figure svg { display: block; width: 100%; height: auto; }
.note { color: var(--soft); margin: 6px 0 0; font-size: 13px; }
.empty { color: var(--soft); font-style: italic; }
.wide { overflow-x: auto; }
table { border-collapse: collapse; width: 100%; font-variant-numeric: tabular-nums; }
th { text-align: right; font-weight: 600; color: var(--soft); font-size: 12.5px; padding: 6px 8px;
     border-bottom: 2px solid var(--line); white-space: nowrap; }
td { text-align: right; padding: 6px 8px; border-bottom: 1px solid var(--line); white-space: nowrap; }
th.text, td.text { text-align: left; }
td.wrap { white-space: normal; overflow-wrap: anywhere; }
tbody tr:nth-child(even) td { background: var(--band); }
tr.all td { font-weight: 650; border-top: 2px solid var(--line); }
td.yield { font-weight: 650; }
td.failed { color: var(--failed); }
td.causes { text-align: left; color: var(--soft); white-space: normal; min-width: 190px; font-size: 13px; }
td.zero { color: #b3bac1; }
td.causes span { white-space: nowrap; }
.track { display: inline-block; width: 200px; height: 10px; border-radius: 2px; background: var(--band);
         vertical-align: middle; margin-right: 8px; overflow: hidden; }
.bar { display: block; height: 100%; border-radius: 2px; }
.bar.failed, .bar.full { background: var(--failed); }
.bar.used { background: var(--accent); }
td.share { text-align: left; width: 30%; }
code { font: 12.5px ui-monospace, "DejaVu Sans Mono", monospace; }
footer { color: var(--soft); font-size: 12.5px; padding: 0 4px; }
@media (max-width: 900px) { .tiles { grid-template-columns: repeat(4, 1fr); } }
@media print { body { background: #fff; } section, header, .tile { border: 1px solid var(--line); }
               section { break-inside: avoid; } }
)";

// Apply it exactly once to each piece of plain text. Text escaped twice would show the character
// references themselves, and finished markup passed through it would appear as text.
std::string e(std::string_view text)
{
    return htmlEscaped(text);
}

// 12345 as "12,345".
std::string grouped(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    // Works from the right, so that a comma put in does not shift the places still to come:
    // 1234567 becomes 1234,567 and then 1,234,567. The index is signed because it starts at or
    // below zero for up to three digits, which then stay as they are.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// "2026-12-31T06:00:12.345Z" as "2026-12-31 06:00:12 UTC"; other text as it is.
std::string readableUtc(const std::string& utc)
{
    // Checks only the length and two fixed characters, then cuts off the milliseconds. Empty text
    // and other forms fall through unchanged, so the result still has to be escaped.
    if (utc.size() == 24 && utc[10] == 'T' && utc.back() == 'Z')
        return utc.substr(0, 10) + " " + utc.substr(11, 8) + " UTC";
    return utc;
}

// Returns finished HTML, with the values already escaped, so the caller must not escape it again.
// The parts are optional and join into one phrase, for example "boards started from 2026-12-31
// 06:00:00 UTC, at station" and the station's name.
std::string filterHtml(const RecordFilter& filter)
{
    if (filter.empty())
        return "every board of the record";
    std::string text = "boards started";
    if (!filter.sinceUtc.empty())
        text += " from " + e(readableUtc(filter.sinceUtc));
    if (!filter.untilUtc.empty())
        text += " before " + e(readableUtc(filter.untilUtc));
    // The comma separates the station from a time before it; with no time given the phrase simply
    // runs on as "boards started at station".
    if (!filter.station.empty())
        text += std::string(filter.sinceUtc.empty() && filter.untilUtc.empty() ? "" : ",") + " at station <b>" +
                e(filter.station) + "</b>";
    return text;
}

// A bar of part in whole on a track of its own, and its text after it.
std::string shareBar(std::uint64_t part, std::uint64_t whole, const char* kind, const std::string& text)
{
    // An empty whole gives a bar of no width instead of a division by zero, and a part greater
    // than the whole is held at 100 so that the bar stays on its track. 3 of 8 gives 37.5.
    const double share = whole ? std::min(100.0, 100.0 * static_cast<double>(part) / static_cast<double>(whole)) : 0.0;
    char width[32];
    std::snprintf(width, sizeof width, "%.1f", share);
    return std::string("<span class=\"track\"><span class=\"bar ") + kind + "\" style=\"width:" + width +
           "%\"></span></span>" + text;
}

// The kind is an extra class that picks the colour of the value in the style; without one the
// value has the normal ink colour. The value is inserted as HTML.
std::string tile(const std::string& value, const char* label, const char* kind = "")
{
    return std::string("<div class=\"tile ") + kind + "\"><span class=\"value\">" + value +
           "</span><span class=\"label\">" + label + "</span></div>\n";
}

// Takes HTML, not plain text. The class may hold several names, such as "text wrap"; a null
// pointer leaves the attribute out, and the cell is then aligned right like a number.
std::string td(const std::string& html, const char* cls = nullptr)
{
    return cls ? std::string("<td class=\"") + cls + "\">" + html + "</td>" : "<td>" + html + "</td>";
}

// "verify:3 erase:1", each cause kept on one line.
std::string causesHtml(const std::vector<CauseCount>& causes)
{
    if (causes.empty())
        return "-";
    std::string html;
    // causesText is given a list of one cause at a time, so that each can have a span of its own.
    // The style forbids breaks within a span, so a long list wraps only at the spaces between
    // causes.
    for (const CauseCount& cause : causes)
        html += (html.empty() ? "" : " ") + std::string("<span>") + e(causesText({cause})) + "</span>";
    return html;
}

// Nine heads in the order in which countCells writes its nine cells. A column added, removed or
// moved in one must change in the other, or the numbers stand under the wrong heads in the
// stations, fixtures and images tables.
const char* const kCountHeads =
    "<th>boards</th><th>passed</th><th>failed</th><th>cancelled</th><th>interrupted</th><th>under way</th>"
    "<th>yield</th><th>boards/hour</th><th class=\"text\">failure causes</th>";

std::string countCells(const ReportCounts& c)
{
    // A zero is greyed whatever class was asked for, so that a failed count turns red only when
    // there are failures. Without a class, a count above zero is a plain cell.
    auto count = [](std::uint64_t n, const char* cls = nullptr) { return td(grouped(n), n ? cls : "zero"); };
    return count(c.boards()) + count(c.passed) + count(c.failed, "failed") + count(c.cancelled) +
           count(c.interrupted) + count(c.underWay) +
           td(e(c.yieldText()), "yield") + td(e(c.boardsPerHourText())) + td(causesHtml(c.causes()), "causes");
}

// Both arguments are finished HTML: heads without their row, and rows complete with theirs. The
// outer element scrolls sideways when a table is wider than the page, so that the page itself does
// not.
std::string table(const std::string& heads, const std::string& rows)
{
    return "<div class=\"wide\"><table><thead><tr>" + heads + "</tr></thead><tbody>\n" + rows +
           "</tbody></table></div>\n";
}

// The tiles come in reading order: the boards and their verdicts, the yield and the rate, then the
// three counts that the yield leaves out, which share the muted "apart" colour.
std::string totalsHtml(const ReportCounts& total)
{
    return "<section class=\"tiles\">\n" + tile(grouped(total.boards()), "boards") +
           tile(grouped(total.passed), "passed", "passed") + tile(grouped(total.failed), "failed", "failed") +
           tile(e(total.yieldText()), "yield", "yield") + tile(e(total.boardsPerHourText()), "boards per hour") +
           tile(grouped(total.cancelled), "cancelled", "apart") +
           tile(grouped(total.interrupted), "interrupted", "apart") +
           tile(grouped(total.underWay), "under way", "apart") + "</section>\n";
}

std::string chartsHtml(const RecordReport& report)
{
    // Computed once for both charts, so that they show the same hours or days along the same axis.
    // Drawing them needs a running QApplication, which the caller of recordReportHtml must
    // therefore provide.
    const ChartBuckets buckets = chartBuckets(report);
    // With nothing to draw, a single section with a note replaces both charts, and the page has no
    // section with the id "yield".
    if (buckets.buckets.empty())
        return "<section id=\"throughput\"><h2>Boards and yield per hour</h2><p class=\"empty\">No board in this window.</p></section>\n";
    const char* unit = buckets.daily ? "day" : "hour";
    const std::string longWindow =
        buckets.daily ? " The window is longer than " + std::to_string(kHourlyChartDays) + " days: one bar per day." : "";
    // The SVG text goes in unescaped because it is markup. The two charts carry different id
    // prefixes, so they can stand in the same page.
    return std::string("<section id=\"throughput\"><h2>Boards per ") + unit + "</h2><figure>" +
           throughputChartSvg(buckets, kChartWidth, kChartHeight) +
           "</figure><p class=\"note\">By the hour (UTC) the boards started in." + longWindow + "</p></section>\n" +
           "<section id=\"yield\"><h2>Yield per " + unit + "</h2><figure>" +
           yieldChartSvg(buckets, report.total, kChartWidth, kChartHeight) +
           "</figure><p class=\"note\">Passed of passed and failed; no point where no board got a verdict.</p>"
           "</section>\n";
}

// Sets each cause against total.failed, the number of failed boards. With no causes it returns a
// sentence instead of an empty table.
std::string failuresHtml(const ReportCounts& total)
{
    const std::vector<CauseCount> causes = total.causes();
    std::string html = "<section id=\"causes\"><h2>Failures by cause</h2>\n";
    if (causes.empty())
        return html + "<p class=\"empty\">No board failed.</p></section>\n";
    std::string rows;
    for (const CauseCount& cause : causes) {
        // The bar and the figure after it come from the same two numbers: a cause behind 3 of 8
        // failed boards fills 37.5% of the track. yieldText serves here as a general "part of
        // whole" text; it is not the yield of anything.
        rows += "<tr>" + td("<code>" + e(causeCodeText(cause.cause)) + "</code>", "text") +
                td(e(causeMeaningText(cause.cause)), "text wrap") + td(grouped(cause.boards)) +
                td(shareBar(cause.boards, total.failed, "failed", e(yieldText(cause.boards, total.failed))), "share") +
                "</tr>\n";
    }
    return html +
           table("<th class=\"text\">cause</th><th class=\"text\">step</th><th>boards</th><th "
                 "class=\"text\">share of the failed boards</th>",
                 rows) +
           "</section>\n";
}

// One row per station, in the order the report holds them, followed by a row for the whole window.
std::string stationsHtml(const RecordReport& report)
{
    std::string rows;
    for (const StationCounts& station : report.stations)
        rows += "<tr>" + td(e(station.station), "text") + countCells(station.counts) + "</tr>\n";
    // With a single station the sum would only repeat its row. The values come from report.total
    // rather than from adding up the rows, so they agree with the tiles at the top.
    if (report.stations.size() > 1)
        rows += "<tr class=\"all\">" + td("(all)", "text") + countCells(report.total) + "</tr>\n";
    return "<section id=\"stations\"><h2>Stations</h2>\n" + table("<th class=\"text\">station</th>" + std::string(kCountHeads), rows) +
           "</section>\n";
}

// A fixture is shown by station and port together, as a port name alone does not tell which
// station it belongs to.
std::string fixturesHtml(const RecordReport& report)
{
    std::string rows;
    for (const FixtureCounts& fixture : report.fixtures)
        rows += "<tr>" + td(e(fixture.station), "text") + td(e(fixture.port), "text") + countCells(fixture.counts) +
                "</tr>\n";
    return "<section id=\"fixtures\"><h2>Fixtures</h2>\n" +
           table("<th class=\"text\">station</th><th class=\"text\">port</th>" + std::string(kCountHeads), rows) +
           "</section>\n";
}

std::string imagesHtml(const RecordReport& report)
{
    std::string rows;
    // Kind, file name and checksum stand side by side, so that two files of the same name but
    // different content can be told apart. An image without a checksum shows "-".
    for (const ImageCounts& image : report.images)
        rows += "<tr>" + td(imageKindName(image.kind), "text") + td(e(image.image.fileName), "text") +
                td("<code>" + e(image.image.crc16 ? hexText(*image.image.crc16, 4) : "-") + "</code>", "text") +
                countCells(image.counts) + "</tr>\n";
    return "<section id=\"images\"><h2>Images</h2>\n" +
           table("<th class=\"text\">image</th><th class=\"text\">file</th><th class=\"text\">CRC-16</th>" +
                     std::string(kCountHeads),
                 rows) +
           "</section>\n";
}

// Writes two levels into one table: a bold summary row for each space, then a row for each of its
// definitions. Both kinds must fill the same seven columns, with empty cells where a value exists
// only on the other level: "kept" belongs to the space, "left" and the bar to a definition.
std::string identitiesHtml(const std::vector<RecordSpace>& spaces)
{
    std::string html = "<section id=\"identities\"><h2>Identities</h2>\n";
    if (spaces.empty())
        return html + "<p class=\"empty\">The record holds no identity space.</p></section>\n";
    std::string rows;
    for (const RecordSpace& space : spaces) {
        // The third column holds the range in the definition rows; here it shows the highest
        // identity instead, or nothing if the space has none.
        rows += "<tr class=\"all\">" + td(e(space.space), "text") +
                td(space.list ? "every list" : "every definition", "text") +
                td(space.highest ? "highest <code>" + e(hexText(*space.highest, 0)) + "</code>" : "", "text") +
                td(grouped(space.given)) + td(grouped(space.kept)) + td("") + td("") + "</tr>\n";
        for (const RecordSpaceDefinition& definition : space.definitions) {
            // A counter's key is "area:offset:width:first-last", then
            // ":step=N" and ":be" where they apply; a list's is its field's
            // definition and the SHA-256 of its values.
            std::string where = definition.pool, range;
            if (space.list) {
                // The definition, and its values named by the start of their digest.
                if (const std::size_t digest = where.rfind(" sha256="); digest != std::string::npos) {
                    // 8 is the length of " sha256=", and twelve characters of the digest are
                    // enough to tell lists apart by eye. The range has to be copied before the
                    // text is cut at the same place. A key without a digest stays whole, with an
                    // empty range.
                    range = "values sha256 " + where.substr(digest + 8, 12) + "...";
                    where.resize(digest);
                }
            } else {
                // Takes the key apart from its end, and the order matters.
                // "flash:0x100:4:1-999:step=2:be" first loses ":be", then ":step=2", and only then
                // is the last colon the one before "1-999". The result is "flash:0x100:4" with the
                // range "1-999, step 2, big-endian".
                std::string notes;
                if (where.ends_with(":be")) {
                    where.resize(where.size() - 3);
                    notes = ", big-endian";
                }
                if (const std::size_t step = where.rfind(":step="); step != std::string::npos) {
                    // 6 is the length of ":step=". The step goes in front of a note already there,
                    // so the byte order comes last.
                    notes = ", step " + where.substr(step + 6) + notes;
                    where.resize(step);
                }
                const std::size_t colon = where.rfind(':');
                if (colon != std::string::npos) {
                    range = where.substr(colon + 1) + notes;
                    where.resize(colon);
                }
            }
            const std::optional<std::uint64_t> left = definition.left();
            std::string used;
            if (left && definition.first && definition.last) {
                // The number of values the range holds, both ends included: 1 to 999 in steps of 2
                // gives 998 / 2 + 1 = 500. With 120 left, 380 of 500 are used and the bar stands
                // at 76%. The step must not be zero, and left must not exceed the size, since the
                // subtraction is unsigned.
                const std::uint64_t size = (*definition.last - *definition.first) / definition.step + 1;
                // An exhausted range changes from the "used" to the "full" colour, the same red as
                // the zero in the "left" column.
                used = shareBar(size - *left, size, *left ? "used" : "full", e(yieldText(size - *left, size)));
            }
            // "Left" has three forms: a number, a red 0 when nothing remains, and "-" when the
            // definition cannot tell. The bar needs the first and last value as well, so its cell
            // can be empty while "left" shows a number.
            rows += "<tr>" + td(e(space.space), "text") + td("<code>" + e(where) + "</code>", "text") +
                    td(range.empty() ? "" : "<code>" + e(range) + "</code>", "text") + td(grouped(definition.given)) +
                    td("") + td(left ? grouped(*left) : "-", left && *left == 0 ? "failed" : nullptr) +
                    td(used, "share") + "</tr>\n";
        }
    }
    return html +
           table("<th class=\"text\">space</th><th class=\"text\">definition</th><th class=\"text\">range</th>"
                 "<th>given</th><th>kept</th><th>left</th><th class=\"text\">of the range used</th>",
                 rows) +
           "</section>\n";
}

}  // namespace

// Puts the page together from top to bottom and returns it as one string; writing it to a file is
// left to the caller. If the report holds hours to chart, an application with widgets must be
// running.
std::string recordReportHtml(const RecordReport& report)
{
    const ReportCounts& total = report.total;
    // Stays "-" when no board has a start time, as in an empty window.
    std::string period = "-";
    if (!total.firstStartedUtc.empty())
        period = e(readableUtc(total.firstStartedUtc)) + " to " + e(readableUtc(total.lastEndedUtc));

    // The character set is declared ahead of the title, the first place where text from the record
    // appears, so that names outside ASCII are read correctly.
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    // The record's name is escaped here and again in the facts below, as each use starts from the
    // plain text. The style goes in as it is, since escaping would break its quoted font names.
    html += "<title>Production report: " + e(report.record) + "</title>\n<style>" + kStyle + "</style>\n</head>\n";
    html += "<body>\n<main>\n<header>\n<h1>Production report</h1>\n<dl class=\"facts\">\n";
    html += "<dt>Record</dt><dd><code>" + e(report.record) + "</code></dd>\n";
    html += "<dt>Boards</dt><dd>" + filterHtml(report.filter) + "</dd>\n";
    html += "<dt>First start, last end</dt><dd>" + period + "</dd>\n";
    html += "<dt>Made</dt><dd>" + e(readableUtc(report.madeUtc)) + "</dd>\n</dl>\n</header>\n";
    // The order of these calls is the order on the page: totals and charts first, then the
    // breakdowns. Each result is a complete section, so one can be moved or dropped without
    // touching the others.
    html += totalsHtml(total);
    html += chartsHtml(report);
    html += failuresHtml(total);
    html += stationsHtml(report);
    html += fixturesHtml(report);
    html += imagesHtml(report);
    html += identitiesHtml(report.spaces);
    // The footer explains to the reader how the yield and the rate are counted. It is fixed text,
    // so a change to how ReportCounts works them out must be carried over here by hand.
    html += std::string("<footer>Made by halyard-cli ") + kHalyardVersion +
            ". Times are UTC. The yield counts the boards that got a verdict (passed of passed and failed); "
            "cancelled boards (stopped by the operator), interrupted ones (their station stopped) and boards "
            "under way are counted apart. Boards per hour: over the time from the first start to the last end."
            "</footer>\n</main>\n</body>\n</html>\n";
    return html;
}

}  // namespace halyard
