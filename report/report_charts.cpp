// The report's charts: Qt Charts scenes painted into an SVG generator
// (report_charts.h).
#include "report/report_charts.h"

#include "production/utc_time.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGraphicsLayout>
#include <QGraphicsScene>
#include <QPainter>
#include <QRegularExpression>
#include <QSvgGenerator>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QStackedBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cmath>
#include <map>

namespace halyard {

namespace {

// Turns the hourly counts of a report into buckets and draws them as SVG text. chartBuckets comes
// first: it sorts the hours, chooses hours or days as the unit, fills the gaps and marks the
// labels to show. Both chart functions then take the same buckets, so that bar i and point i stand
// at the same x. Each builds a chart from newChart, bucketAxis and styleAxis and hands it to
// svgOf, which owns it from then on, renders it once and rewrites the SVG for use inside a page.
// No state is kept between calls.
constexpr std::int64_t kHourMs = 3600LL * 1000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

// The passed, failed, yield and grid colours are the same values as --passed, --failed, --accent
// and --line in the page's style (report_html.cpp). Change them together, or the charts and the
// tiles no longer match.
const QColor kPassedColor(0x2e, 0x7d, 0x32);
const QColor kFailedColor(0xc6, 0x28, 0x28);
const QColor kOtherColor(0xb0, 0xb7, 0xbf);
const QColor kYieldColor(0x15, 0x65, 0xc0);
const QColor kGridColor(0xe3, 0xe6, 0xea);
const QColor kTextColor(0x37, 0x3f, 0x47);

// Completes an hour such as "2026-12-31T06" to a full time, the form parseUtcText reads. Text that
// does not parse gives no value, and chartBuckets then leaves that hour out.
std::optional<std::int64_t> hourMs(const std::string& hour)
{
    return parseUtcText(hour + ":00:00.000Z");
}

// Labels a few buckets, evenly apart on the clock or the calendar: at most
// about `most` labels.
void labelBuckets(ChartBuckets& chart, const std::vector<std::int64_t>& starts, std::size_t most)
{
    // Both tables must have the same number of entries: the conditional below yields a reference
    // to an array, which std::size and the range loop need, only when the two types are equal.
    static constexpr std::int64_t kHourSteps[] = {1, 2, 3, 4, 6, 12, 24, 48, 72, 168};
    static constexpr std::int64_t kDaySteps[] = {1, 2, 7, 14, 28, 56, 91, 182, 364, 728};
    const auto& steps = chart.daily ? kDaySteps : kHourSteps;
    const std::int64_t unit = chart.daily ? kDayMs : kHourMs;
    std::int64_t step = steps[std::size(steps) - 1];
    // Takes the smallest step that keeps to the limit. 48 hourly buckets with most = 9 get step 6,
    // since 4 * 9 = 36 is too few and 6 * 9 = 54 is enough. If none suffices, the largest step
    // stays.
    for (const std::int64_t s : steps)
        if (chart.buckets.size() <= static_cast<std::size_t>(s) * most) {
            step = s;
            break;
        }
    // Hours are counted from the epoch, not from the first bucket, so step 6 labels 00:00, 06:00,
    // 12:00 and 18:00 whatever hour the chart begins with. Days are counted from the first bucket,
    // which therefore always has a label.
    for (std::size_t i = 0; i < chart.buckets.size(); ++i)
        chart.buckets[i].labelled = step == 1 || (chart.daily ? i % step == 0 : (starts[i] / unit) % step == 0);
}

// Painted once: a scene holding the chart, rendered into SVG text. The
// ids it defines (gradients) begin with `ids`, so that two charts on one
// page never share one.
std::string svgOf(QChart* chart, int width, int height, const QString& title, const QString& description,
                  const QString& ids)
{
    // Declared on the stack, so the chart is destroyed with the scene on return. Callers must not
    // touch the chart, its series or its axes after this call.
    QGraphicsScene scene;
    scene.addItem(chart);  // the scene owns the chart from here
    chart->setGeometry(0, 0, width, height);
    // An animated chart would be caught by the single rendering at the start of its animation,
    // with bars not yet at full height.
    chart->setAnimationOptions(QChart::NoAnimation);
    // The chart lays itself out on posted events.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(QSize(width, height));
    generator.setViewBox(QRect(0, 0, width, height));
    generator.setTitle(title);
    generator.setDescription(description);
    {
        // The inner block ends the painter before the buffer is read; the generator completes its
        // document only when painting ends.
        QPainter painter(&generator);
        painter.setRenderHint(QPainter::Antialiasing);
        scene.render(&painter, QRectF(0, 0, width, height), QRectF(0, 0, width, height));
    }
    QString svg = QString::fromUtf8(buffer.data());
    // Inline in HTML: no XML declaration, and a size that follows the page.
    const qsizetype start = svg.indexOf(QLatin1String("<svg"));
    // The next pattern is anchored to the start of the text, so whatever precedes the svg element
    // has to go first.
    if (start > 0)
        svg.remove(0, start);
    // Only the fixed size is replaced. The viewBox set above stays and gives the browser the
    // proportions to scale by.
    svg.replace(QRegularExpression(QStringLiteral("^<svg([^>]*?) width=\"[^\"]*\" height=\"[^\"]*\"")),
                QStringLiteral("<svg\\1 width=\"100%\" preserveAspectRatio=\"xMidYMid meet\""));
    // Definitions and the url(#...) references to them get the same prefix: with "boards-", an id
    // "g1" becomes "boards-g1" in both places. Changing one alone would leave shapes without their
    // fill. The prefix is part of a replacement pattern, so it must hold no backslash.
    svg.replace(QRegularExpression(QStringLiteral("(\\s)id=\"([^\"]+)\"")),
                QStringLiteral("\\1id=\"") + ids + QStringLiteral("\\2\""));
    svg.replace(QRegularExpression(QStringLiteral("url\\(#([^)]+)\\)")),
                QStringLiteral("url(#") + ids + QStringLiteral("\\1)"));
    // The family the chart was measured in, else what the viewer has alike.
    svg.replace(QRegularExpression(QStringLiteral("font-family=\"[^\"]*\"")),
                QStringLiteral("font-family=\"DejaVu Sans, Verdana, Arial, sans-serif\""));
    return svg.toStdString();
}

// Sizes are in pixels rather than points, so that the text keeps its proportion to the chart
// whatever the resolution of the device.
QFont chartFont(int pixels)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixels);
    return font;
}

// The caller owns the result until svgOf puts it into a scene. Both the chart's margins and those
// of its layout are cleared, as each adds its own border.
QChart* newChart()
{
    auto* chart = new QChart;
    chart->setBackgroundRoundness(0);
    chart->setBackgroundBrush(Qt::white);
    chart->setBackgroundPen(Qt::NoPen);
    chart->setMargins(QMargins(0, 0, 0, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    chart->legend()->setAlignment(Qt::AlignTop);
    chart->legend()->setLabelColor(kTextColor);
    chart->legend()->setFont(chartFont(13));
    return chart;
}

// Shared by the bucket, count and yield axes, so that a change here reaches both charts.
void styleAxis(QAbstractAxis* axis)
{
    axis->setLabelsFont(chartFont(12));
    axis->setLabelsColor(kTextColor);
    axis->setGridLineColor(kGridColor);
    axis->setLinePenColor(kGridColor);
    axis->setTitleFont(chartFont(12));
    axis->setTitleBrush(kTextColor);
}

// The buckets along the bottom, bar i centred on i; a label under some.
QCategoryAxis* bucketAxis(const ChartBuckets& chart)
{
    // A category axis takes only distinct labels in rising order of value. The loop runs upwards,
    // and chartBuckets puts the date into the label once the hours span more than one day.
    auto* axis = new QCategoryAxis;
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    axis->setStartValue(-0.5);
    for (std::size_t i = 0; i < chart.buckets.size(); ++i)
        if (chart.buckets[i].labelled)
            axis->append(QString::fromStdString(chart.buckets[i].label), static_cast<double>(i));
    // Half a unit on each side leaves room for the whole of the first and last bar: 24 buckets
    // give -0.5 to 23.5.
    axis->setRange(-0.5, static_cast<double>(chart.buckets.size()) - 0.5);
    axis->setGridLineVisible(false);
    styleAxis(axis);
    return axis;
}

// 0 to a round number just above `top`, with a handful of ticks.
QValueAxis* countAxis(std::uint64_t top, const QString& title)
{
    auto* axis = new QValueAxis;
    // The step of 1, 2 or 5 times a power of ten that takes at most six ticks.
    std::uint64_t step = 1;
    // Tries 1, 2, 5, 10, 20, 50 and so on until six steps reach the top. For 37, step 5 reaches
    // only 30, so step 10 is taken.
    for (std::uint64_t base = 1; top > 6 * step; base *= 10)
        for (const std::uint64_t times : {1, 2, 5})
            if (top > 6 * step)
                step = base * times;
    // Rounds up to a whole number of steps: 37 with step 10 gives 40 and ticks at 0, 10, 20, 30
    // and 40. With no boards at all the axis still runs from 0 to 1 rather than having no height.
    const std::uint64_t max = std::max<std::uint64_t>(step, (top + step - 1) / step * step);
    axis->setRange(0, static_cast<double>(max));
    axis->setTickCount(static_cast<int>(max / step) + 1);
    axis->setLabelFormat(QStringLiteral("%d"));
    axis->setTitleText(title);
    styleAxis(axis);
    return axis;
}

}  // namespace

// The map puts the hours in order and adds up entries for the same hour, so report.hours may come
// in any order. Without a readable hour the result is empty, and both charts return empty text for
// it.
ChartBuckets chartBuckets(const RecordReport& report)
{
    ChartBuckets chart;
    std::map<std::int64_t, ReportCounts> byHour;
    for (const HourCounts& hour : report.hours)
        if (const std::optional<std::int64_t> ms = hourMs(hour.hour))
            byHour[*ms].add(hour.counts);
    if (byHour.empty())
        return chart;
    const std::int64_t first = byHour.begin()->first;
    const std::int64_t last = byHour.rbegin()->first;
    // An hourly chart has at most 31 * 24 = 744 buckets: a last hour exactly 31 days after the
    // first already switches to days.
    chart.daily = last - first >= kHourlyChartDays * kDayMs;
    const std::int64_t unit = chart.daily ? kDayMs : kHourMs;
    const bool oneDay = first / kDayMs == last / kDayMs;

    std::vector<std::int64_t> starts;
    // Starts at the beginning of the first hour or UTC day and steps through to the last, so that
    // times without boards get an empty bucket and the axis stays true to time.
    for (std::int64_t at = first / unit * unit; at <= last; at += unit) {
        const std::string text = utcText(at);  // "2026-12-31T06:00:00.000Z"
        ChartBucket bucket;
        bucket.label = chart.daily ? text.substr(0, 10)
                       : oneDay    ? text.substr(11, 5)
                                   : text.substr(5, 5) + " " + text.substr(11, 5);
        // The range includes its start and excludes its end, so each hour counts in exactly one
        // bucket. A daily bucket gathers up to 24 hours here, an hourly one at most one.
        for (auto it = byHour.lower_bound(at); it != byHour.end() && it->first < at + unit; ++it)
            bucket.counts.add(it->second);
        chart.buckets.push_back(std::move(bucket));
        starts.push_back(at);
    }
    // Labels holding both date and hour are the widest, so fewer of them fit.
    labelBuckets(chart, starts, oneDay || chart.daily ? 13 : 9);
    return chart;
}

// Stacks three sets that must stay the same length, one value per bucket, zeros included, since a
// bar's position is its index. The axis is scaled to the largest c.boards().
std::string throughputChartSvg(const ChartBuckets& buckets, int width, int height)
{
    if (buckets.buckets.empty())
        return {};
    auto* passed = new QBarSet(QStringLiteral("passed"));
    auto* failed = new QBarSet(QStringLiteral("failed"));
    auto* other = new QBarSet(QStringLiteral("cancelled, interrupted or under way"));
    std::uint64_t top = 0;
    std::uint64_t others = 0;
    for (const ChartBucket& bucket : buckets.buckets) {
        const ReportCounts& c = bucket.counts;
        *passed << static_cast<double>(c.passed);
        *failed << static_cast<double>(c.failed);
        *other << static_cast<double>(c.cancelled + c.interrupted + c.underWay);
        others += c.cancelled + c.interrupted + c.underWay;
        top = std::max(top, c.boards());
    }
    passed->setColor(kPassedColor);
    failed->setColor(kFailedColor);
    other->setColor(kOtherColor);
    for (QBarSet* set : {passed, failed, other})
        set->setBorderColor(Qt::transparent);

    auto* series = new QStackedBarSeries;
    series->append(passed);
    series->append(failed);
    // The series takes ownership of the sets appended to it. The third is left out of chart and
    // legend when it is zero throughout, and then has no owner, so it is deleted here.
    if (others > 0)
        series->append(other);
    else
        delete other;
    series->setBarWidth(0.8);

    QChart* chart = newChart();
    // The series and axes must belong to the chart before attachAxis can join them.
    chart->addSeries(series);
    QCategoryAxis* x = bucketAxis(buckets);
    QValueAxis* y = countAxis(top, buckets.daily ? QStringLiteral("boards per day") : QStringLiteral("boards per hour"));
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    return svgOf(chart, width, height, QStringLiteral("Boards per hour"),
                 QStringLiteral("The boards that started in each hour: passed, failed, and cancelled, interrupted or "
                                "under way, stacked"),
                 QStringLiteral("boards-"));
}

// Draws the yield as line segments with a point on each bucket that has a verdict, and the
// window's own yield as a dashed line across the full width. The latter comes from total, not from
// an average of the buckets.
std::string yieldChartSvg(const ChartBuckets& buckets, const ReportCounts& total, int width, int height)
{
    if (buckets.buckets.empty())
        return {};
    QChart* chart = newChart();
    QCategoryAxis* x = bucketAxis(buckets);
    chart->addAxis(x, Qt::AlignBottom);

    double lowest = 100.0;
    QPen pen(kYieldColor, 2.5);
    auto* points = new QScatterSeries;
    points->setName(buckets.daily ? QStringLiteral("yield per day") : QStringLiteral("yield per hour"));
    points->setColor(kYieldColor);
    points->setBorderColor(kYieldColor);
    points->setMarkerSize(7);
    // One series per unbroken run: yields of 98, none, 97 and 99 give two segments. A run of a
    // single bucket has no line to draw and shows only through its point.
    std::vector<QLineSeries*> segments;
    QLineSeries* segment = nullptr;
    for (std::size_t i = 0; i < buckets.buckets.size(); ++i) {
        const std::optional<double> yield = buckets.buckets[i].counts.yield();
        if (!yield) {
            segment = nullptr;  // no verdict in this bucket: the line breaks
            continue;
        }
        const double percent = 100.0 * *yield;
        lowest = std::min(lowest, percent);
        if (!segment) {
            segment = new QLineSeries;
            segment->setPen(pen);
            segments.push_back(segment);
        }
        segment->append(static_cast<double>(i), percent);
        points->append(static_cast<double>(i), percent);
    }
    QLineSeries* overall = nullptr;
    if (const std::optional<double> yield = total.yield()) {
        overall = new QLineSeries;
        overall->setName(QStringLiteral("yield of the window: %1").arg(QString::fromStdString(total.yieldText())));
        QPen dashed(kTextColor, 1.5, Qt::DashLine);
        overall->setPen(dashed);
        overall->append(-0.5, 100.0 * *yield);
        overall->append(static_cast<double>(buckets.buckets.size()) - 0.5, 100.0 * *yield);
    }

    // Enough of the scale to see a dip: from a round number below the lowest.
    const double bottom = std::max(0.0, std::floor((lowest - 1.0) / 5.0) * 5.0);
    auto* y = new QValueAxis;
    // The axis always covers at least 90 to 100. A lowest yield of 84 gives floor(83 / 5) * 5 =
    // 80, so the dip stays clear of the bottom edge.
    y->setRange(std::min(bottom, 90.0), 100.0);
    const double span = 100.0 - y->min();
    // Ticks for the span: 10 gives six, 2 apart; 20 gives three, 10 apart; anything above 50 gives
    // six, so 25 to 100 is marked every 15.
    y->setTickCount(span <= 10 ? static_cast<int>(span / 2) + 1 : span <= 50 ? static_cast<int>(span / 10) + 1 : 6);
    y->setLabelFormat(QStringLiteral("%.0f%%"));
    y->setTitleText(QStringLiteral("yield"));
    styleAxis(y);
    chart->addAxis(y, Qt::AlignLeft);

    // Series are drawn in the order they are added, so the points come after the segments and lie
    // on top of the line.
    std::vector<QAbstractSeries*> all(segments.begin(), segments.end());
    all.push_back(points);
    if (overall)
        all.push_back(overall);
    for (QAbstractSeries* series : all) {
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
    }
    // The segments are one line: only the points and the window's yield in the legend.
    for (QLineSeries* s : segments)
        for (QLegendMarker* marker : chart->legend()->markers(s))
            marker->setVisible(false);
    return svgOf(chart, width, height, QStringLiteral("Yield per hour"),
                 QStringLiteral("The yield of the boards that started in each hour, and the yield of the window"),
                 QStringLiteral("yield-"));
}

}  // namespace halyard
