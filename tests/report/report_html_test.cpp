// The report's HTML page: what it holds, its charts drawn by Qt Charts, every
// text of the record escaped, nothing fetched from elsewhere; and the page in
// a real browser (headless Chromium) with the network refused.
#include "report/html_text.h"
#include "report/report_charts.h"
#include "report/report_html.h"
#include "tests/report/headless_browser.h"
#include "tests/report/sample_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <set>

namespace halyard {
namespace {

// Builds reports from made-up tallies and checks what comes out of them as page text, as chart
// buckets and as a picture in Chromium. The whole-page test and the browser test share the sample
// day built here, while the others make small reports whose expected numbers can be worked out by
// hand. The page is searched as plain text and not parsed, so a change of markup or spacing can
// fail a check even where the page looks the same. The browser test leaves its page and screenshot
// in the current folder.
RecordReport sampleReport()
{
    RecordFilter filter;
    filter.sinceUtc = "2026-12-30T06:00:00.000Z";
    filter.untilUtc = "2026-12-31T06:00:00.000Z";
    return makeRecordReport("postgresql://report@line-db:5432/production", filter, "2026-12-30T22:04:31.250Z",
                            test::sampleDayTallies(), test::sampleSpaces());
}

// Counts matches that do not overlap, as each search resumes behind the last match. The text
// sought must not be empty: an empty one would be found at the same place for ever.
std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Every address the page names, other than the SVG and XLink namespaces.
std::vector<std::string> addresses(const std::string& html)
{
    static const std::set<std::string> kNamespaces{"http://www.w3.org/2000/svg", "http://www.w3.org/1999/xlink"};
    std::vector<std::string> found;
    // The scheme is optional, so an address that starts with // is caught too. A match ends before
    // white space, a quote, an angle bracket or a closing parenthesis.
    const QRegularExpression pattern(QStringLiteral(R"(([a-zA-Z][a-zA-Z0-9+.-]*:)?//[^\s"'<>)]*)"));
    for (auto it = pattern.globalMatch(QString::fromStdString(html)); it.hasNext();) {
        const std::string match = it.next().captured(0).toStdString();
        // The whole match must equal a namespace; a longer address that merely begins with one is
        // still reported.
        if (!kNamespaces.count(match))
            found.push_back(match);
    }
    return found;
}

// True only when the file opened and the write took every byte. The file is closed on return,
// before a browser is started on it.
bool writeFile(const QString& path, const std::string& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) &&
           file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

TEST(HtmlText, EscapesWhatHtmlGivesAMeaning)
{
    EXPECT_EQ(htmlEscaped("<b>\"line-1\" & 'two'</b>"), "&lt;b&gt;&quot;line-1&quot; &amp; &#39;two&#39;&lt;/b&gt;");
    // The last two bytes are one accented letter in UTF-8; bytes outside ASCII must come through
    // as they are.
    EXPECT_EQ(htmlEscaped("plain /dev/ttyUSB0 \xc3\xa9"), "plain /dev/ttyUSB0 \xc3\xa9");
    EXPECT_EQ(htmlEscaped(""), "");
}

TEST(ReportHtml, HoldsTheWholeReportAndNothingFromElsewhere)
{
    const RecordReport report = sampleReport();
    const std::string html = recordReportHtml(report);

    // rfind with position 0 can match only at the very start, so nothing may precede the doctype.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("postgresql://report@line-db:5432/production"), std::string::npos);
    EXPECT_NE(html.find("2026-12-30 06:00:00 UTC"), std::string::npos);  // the window
    EXPECT_NE(html.find("2026-12-30 22:04:31 UTC"), std::string::npos);  // when it was made
    // The angle brackets tie the yield to an element's whole text, so a longer text that merely
    // contains it does not count.
    EXPECT_NE(html.find(">" + report.total.yieldText() + "<"), std::string::npos);
    for (const char* title : {"Boards per hour", "Yield per hour", "Failures by cause", "Stations", "Fixtures",
                              "Images", "Identities"})
        EXPECT_NE(html.find(std::string("<h2>") + title + "</h2>"), std::string::npos) << title;
    // Values of the sample day, spelled as the page must spell them: the apostrophe in the last
    // one is expected in its escaped form.
    for (const char* text : {"beacon-app-2.4.1.bin", "0x9e17", "calibration.dat", "rework", "/dev/ttyACM0",
                             "nvds:0x10:6", "0xc0ffee008000-0xc0ffee00ffff", "the target&#39;s verify of the application"})
        EXPECT_NE(html.find(text), std::string::npos) << text;

    // Failures by cause, most frequent first: the page's order is the model's.
    const std::vector<CauseCount> causes = report.total.causes();
    // With fewer causes the order check below would prove little.
    ASSERT_GE(causes.size(), 3u);
    std::size_t previous = 0;
    for (const CauseCount& cause : causes) {
        // The first occurrence counts, so a cause shown in a code element ahead of the table would
        // upset the order. Two causes with the same text would fail as well, since the second
        // would be found where the first was.
        const std::size_t at = html.find("<code>" + causeCodeText(cause.cause) + "</code>");
        ASSERT_NE(at, std::string::npos) << causeCodeText(cause.cause);
        EXPECT_GT(at, previous) << causeCodeText(cause.cause);
        previous = at;
    }

    // Two charts inline, drawn as SVG by Qt, with their legends.
    EXPECT_EQ(count(html, "<svg"), 2u);
    // An XML declaration may open an SVG file of its own but has no place in the middle of an HTML
    // page.
    EXPECT_EQ(html.find("<?xml"), std::string::npos);
    // Legends must be text elements; letters drawn as outlines would not be found.
    EXPECT_NE(html.find(">passed</text>"), std::string::npos);
    EXPECT_NE(html.find(">yield per hour</text>"), std::string::npos);

    // Self-contained: no script, style sheet, font or image from anywhere;
    // the only addresses are the SVG namespaces (and the record's own, as text).
    std::string references = html;
    // The record's own address is legitimate text, so it is cut from a copy before the search.
    // Each pass shortens the copy, which ends the loop as long as the record's name is not empty.
    for (std::size_t at; (at = references.find(report.record)) != std::string::npos;)
        references.erase(at, report.record.size());
    EXPECT_EQ(addresses(references), std::vector<std::string>{});
    for (const char* outside : {"<script", "<link", "<img", "<iframe", "<object", "<embed", "@import", "src=", "href="})
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    // Both charts live in one document, so an id used twice would make a reference in one chart
    // resolve to an element of the other. The set is filled completely before the references are
    // checked, so a reference may come before its target.
    std::set<std::string> ids;
    // The white space in front keeps out attributes that only end in id, such as data-id.
    const QRegularExpression id(QStringLiteral("\\sid=\"([^\"]*)\""));
    for (auto it = id.globalMatch(QString::fromStdString(html)); it.hasNext();)
        EXPECT_TRUE(ids.insert(it.next().captured(1).toStdString()).second) << "two elements are " << *ids.rbegin();
    for (std::size_t at = html.find("url("); at != std::string::npos; at = html.find("url(", at + 1)) {
        const std::size_t end = html.find(')', at);
        ASSERT_NE(end, std::string::npos);
        // For "url(#g1)" found at 0 the parenthesis is at 7, so 7 - 0 - 4 = 3 characters are taken
        // from position 4: "#g1".
        const std::string target = html.substr(at + 4, end - at - 4);  // "#id": a gradient of the page's own
        EXPECT_TRUE(target.size() > 1 && target[0] == '#' && ids.count(target.substr(1))) << target;
    }
}

// Two spaces cover the two kinds of definition: a numeric range with a step and a byte order, and
// a list read from a file.
TEST(ReportHtml, TheIdentitiesSayEachSpacesKeptValuesStepsByteOrderAndLists)
{
    RecordSpace address;
    address.space = "bdaddr";
    address.given = 12;
    address.kept = 3;
    address.highest = 0xC0FFEE000017;
    RecordSpaceDefinition stepped;
    // One string carries the place, the range, the step and the byte order. The page is expected
    // to split it into the place in one code element and the rest, spelled out, in another.
    stepped.pool = "nvds:0x10:6:0xc0ffee000001-0xc0ffee0000ff:step=2:be";
    stepped.given = 12;
    stepped.givenInRange = 12;
    stepped.first = 0xC0FFEE000001;
    stepped.last = 0xC0FFEE0000FF;
    // From 0x01 to 0xff in steps of 2 there are (255 - 1) / 2 + 1 = 128 values; without the 12
    // given, 116 remain, the number the page must show.
    stepped.step = 2;
    address.definitions = {stepped};
    RecordSpace serial;
    serial.space = "serial";
    serial.list = true;
    serial.given = 5;
    RecordSpaceDefinition list;
    // The page must show the pool without its hash, and the hash apart from it, cut to its first
    // 12 digits.
    list.pool = "serial=list:nvds:0x20:12,file=serials.txt sha256=36c766b94aaef6ecec97bc90d5e291cb4df456b72d77b15e";
    list.given = 5;
    serial.definitions = {list};
    const std::string html = recordReportHtml(
        makeRecordReport("line.sqlite", RecordFilter{}, "2027-01-01T00:00:00.000Z", test::sampleDayTallies(),
                         {address, serial}));
    const std::size_t table = html.find("<section id=\"identities\">");
    ASSERT_NE(table, std::string::npos);
    // Only this section is searched, so a match elsewhere on the page cannot satisfy the checks.
    // The cut ends at the first closing tag, so the section must not contain another section.
    const std::string identities = html.substr(table, html.find("</section>", table) - table);
    EXPECT_NE(identities.find("<th>kept</th>"), std::string::npos);
    EXPECT_NE(identities.find("<code>nvds:0x10:6</code>"), std::string::npos) << identities;
    EXPECT_NE(identities.find("<code>0xc0ffee000001-0xc0ffee0000ff, step 2, big-endian</code>"), std::string::npos)
        << identities;
    // 128 values on the grid, 12 given.
    EXPECT_NE(identities.find(">116<"), std::string::npos) << identities;
    EXPECT_NE(identities.find("every list"), std::string::npos);
    EXPECT_NE(identities.find("<code>serial=list:nvds:0x20:12,file=serials.txt</code>"), std::string::npos)
        << identities;
    EXPECT_NE(identities.find("values sha256 36c766b94aae..."), std::string::npos) << identities;
}

// Characters with a meaning in HTML are put into the record's name, the filter, the station, the
// port, the image name, the space and its definition, so a single text written without escaping
// fails the test.
TEST(ReportHtml, EscapesEveryTextOfTheRecord)
{
    BoardTally tally;
    tally.station = "<script>alert('station')</script>";
    tally.port = "/dev/tty\"USB0\"";
    tally.hour = "2026-12-30T08";
    tally.app = {"app<&>.bin", 0x1234};
    tally.result = BoardResult::Failed;
    tally.cause = FailureCause::Erase;
    tally.boards = 2;
    tally.firstStartedUtc = "2026-12-30T08:00:00.000Z";
    tally.lastEndedUtc = "2026-12-30T08:10:00.000Z";
    RecordSpace space;
    space.space = "mac<i>";
    space.definitions = {{"nvds:0x10:6:0x1-0x<ff>", 1, 1, std::nullopt, std::nullopt}};
    RecordFilter filter;
    filter.station = "<b>line</b>";
    const std::string html =
        recordReportHtml(makeRecordReport("/tmp/<record>.sqlite", filter, "2026-12-30T09:00:00.000Z", {tally}, {space}));

    // None of these may come from the page's own markup either, or the check would fail with the
    // escaping intact.
    for (const char* raw : {"<script>", "<record>", "app<&>", "\"USB0\"", "<b>line</b>", "mac<i>", "0x<ff>"})
        EXPECT_EQ(html.find(raw), std::string::npos) << raw;
    // The escaped forms must be present as well; otherwise a page that simply dropped these texts
    // would pass.
    for (const char* escaped : {"&lt;script&gt;alert(&#39;station&#39;)&lt;/script&gt;", "/tmp/&lt;record&gt;.sqlite",
                                "app&lt;&amp;&gt;.bin", "/dev/tty&quot;USB0&quot;", "&lt;b&gt;line&lt;/b&gt;",
                                "mac&lt;i&gt;", "0x&lt;ff&gt;"})
        EXPECT_NE(html.find(escaped), std::string::npos) << escaped;
}

TEST(ReportHtml, AnEmptyWindowSaysSo)
{
    // No filter, no tallies and no spaces: each part must say in words that it is empty, and the
    // missing filter must read as the whole record.
    const std::string html = recordReportHtml(makeRecordReport("record.sqlite", {}, "2026-12-30T09:00:00.000Z", {}, {}));
    EXPECT_NE(html.find("No board in this window."), std::string::npos);
    EXPECT_NE(html.find("No board failed."), std::string::npos);
    EXPECT_NE(html.find("every board of the record"), std::string::npos);
    EXPECT_NE(html.find("The record holds no identity space."), std::string::npos);
    // Without boards there is nothing to plot, so the charts are left out instead of drawn empty.
    EXPECT_EQ(html.find("<svg"), std::string::npos);
}

TEST(ReportCharts, OneBarAnHourFromTheFirstToTheLastAndADayForALongWindow)
{
    // Takes the date and hour, such as "2026-12-30T08", and derives both times from it. Station
    // and port stay the same, so tallies differ only in hour, result and number.
    auto tallyAt = [](const std::string& hour, BoardResult result, std::uint64_t boards) {
        BoardTally tally;
        tally.station = "s";
        tally.port = "p";
        tally.hour = hour;
        tally.result = result;
        tally.boards = boards;
        tally.firstStartedUtc = hour + ":00:00.000Z";
        tally.lastEndedUtc = hour + ":30:00.000Z";
        return tally;
    };
    // Two hours apart, in one day: the hour between them is there, empty.
    ChartBuckets chart = chartBuckets(makeRecordReport(
        "r", {}, "", {tallyAt("2026-12-30T08", BoardResult::Passed, 3), tallyAt("2026-12-30T10", BoardResult::Failed, 1)},
        {}));
    EXPECT_FALSE(chart.daily);
    // Both ends count: 08, 09 and 10.
    ASSERT_EQ(chart.buckets.size(), 3u);
    EXPECT_EQ(chart.buckets[0].label, "08:00");
    EXPECT_EQ(chart.buckets[1].label, "09:00");
    EXPECT_EQ(chart.buckets[1].counts.boards(), 0u);
    EXPECT_EQ(chart.buckets[2].counts.failed, 1u);
    EXPECT_TRUE(chart.buckets[0].labelled && chart.buckets[1].labelled && chart.buckets[2].labelled);

    // Over midnight: the labels carry the date, and every label is its own.
    chart = chartBuckets(makeRecordReport(
        "r", {}, "", {tallyAt("2026-12-30T20", BoardResult::Passed, 3), tallyAt("2027-01-02T04", BoardResult::Passed, 1)},
        {}));
    // Four hours from 20:00 to midnight, two full days of 24, and five from 00:00 to 04:00
    // inclusive: 4 + 48 + 5 = 57. Bucket 4 is therefore the first midnight.
    ASSERT_EQ(chart.buckets.size(), 57u);
    EXPECT_EQ(chart.buckets[4].label, "12-31 00:00");
    std::set<std::string> labels;
    std::size_t shown = 0;
    for (const ChartBucket& bucket : chart.buckets) {
        labels.insert(bucket.label);
        // Adds 1 for each bucket whose label is drawn. All 57 have a label, but only 4 to 12 may
        // be drawn, or they would crowd the axis.
        shown += bucket.labelled;
    }
    EXPECT_EQ(labels.size(), chart.buckets.size());
    EXPECT_GE(shown, 4u);
    EXPECT_LE(shown, 12u);

    // Longer than a month: a bar a day, a year of them readable.
    chart = chartBuckets(makeRecordReport(
        "r", {}, "", {tallyAt("2026-01-01T08", BoardResult::Passed, 3), tallyAt("2026-12-31T23", BoardResult::Failed, 2),
                      tallyAt("2026-12-31T08", BoardResult::Passed, 5)},
        {}));
    EXPECT_TRUE(chart.daily);
    // 2026 is not a leap year, and the first and last day both count.
    ASSERT_EQ(chart.buckets.size(), 365u);
    EXPECT_EQ(chart.buckets.back().label, "2026-12-31");
    // The 2 failed and 5 passed boards fall on the same day and share its bar, though they differ
    // in hour and the later hour was handed in first.
    EXPECT_EQ(chart.buckets.back().counts.boards(), 7u);
    const std::string svg = throughputChartSvg(chart, 800, 300);
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("boards per day"), std::string::npos);
}

// The page as a browser shows it, with every request refused: it loads, its
// charts are there; and a screenshot of it to look at (record-report.html
// and .png in the test's folder).
TEST(ReportInBrowser, LoadsWithoutTheNetworkAndShowsItsCharts)
{
    const std::optional<QString> chromium = test::chromiumPath();
    if (!chromium)
        GTEST_SKIP() << "chromium is not installed (scripts/setup.sh installs it)";
    // The path must be absolute, because it is turned into a file URL for the browser.
    const QString page = QDir::current().filePath(QStringLiteral("record-report.html"));
    ASSERT_TRUE(writeFile(page, recordReportHtml(sampleReport())));

    const test::BrowserRun dom = test::runHeadless(*chromium, page, {QStringLiteral("--dump-dom")});
    ASSERT_EQ(dom.exitCode, 0) << dom.err.toStdString();
    const std::string shown = dom.out.toStdString();
    // This is the DOM after the browser's own parser has built it, so markup that it repairs or
    // drops would show up here.
    EXPECT_EQ(count(shown, "<svg"), 2u) << shown.substr(0, 2000);
    EXPECT_NE(shown.find("Failures by cause"), std::string::npos);
    EXPECT_NE(shown.find(">passed</text>"), std::string::npos);

    const QString screenshot = QDir::current().filePath(QStringLiteral("record-report.png"));
    // A picture left by an earlier run must not pass for this one's.
    QFile::remove(screenshot);
    const test::BrowserRun shot = test::runHeadless(
        *chromium, page, {QStringLiteral("--screenshot=") + screenshot, QStringLiteral("--window-size=1280,1600")});
    ASSERT_EQ(shot.exitCode, 0) << shot.err.toStdString();
    const QImage image(screenshot);
    ASSERT_FALSE(image.isNull()) << screenshot.toStdString();
    EXPECT_EQ(image.width(), 1280);
    // Not a blank page: the charts' green and red are on it.
    bool green = false, red = false;
    // Every second pixel in both directions is enough for filled areas and takes a quarter of the
    // reads.
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            // One channel must stand well above the other two: (40, 160, 60) counts as green.
            // Black, white and grey have equal channels and meet neither test.
            green |= c.green() > 100 && c.red() < 80 && c.blue() < 80;
            red |= c.red() > 170 && c.green() < 70 && c.blue() < 70;
        }
    EXPECT_TRUE(green && red);
}

}  // namespace
}  // namespace halyard
