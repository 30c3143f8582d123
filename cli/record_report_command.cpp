// The record's summary and report (record_report_command.h): the reader's
// tallies and spaces made into a RecordReport, then printed as the summary's
// table or written as HTML or text, whole or not at all.
#include "cli/record_report_command.h"

#include "cli/outcome.h"
#include "cli/record_reading.h"
#include "production/record_report.h"
#include "production/utc_time.h"
#include "record/record_reader.h"
#include "report/report_application.h"
#include "report/report_html.h"

#include <QSaveFile>
#include <QString>

#include <cstdio>
#include <optional>
#include <string>

namespace halyard::cli {

namespace {

// What the summary and the report read: the summary needs neither images,
// hours nor spaces.
enum class Reading { Summary, Report };

// The report of the record the options name, or nothing (said on standard
// error) when there is no record or it cannot be read (record_reading.h).
std::optional<RecordReport> readReport(const CliOptions& options, Reading reading)
{
    const bool report = reading == Reading::Report;
    SqlRecordReader reader(options.record);
    if (!openForReading(reader))
        return std::nullopt;
    std::optional<std::vector<BoardTally>> tallies, hourly = std::vector<BoardTally>{};
    std::optional<std::vector<RecordSpace>> spaces = std::vector<RecordSpace>{};
    tallies = reader.tallies(options.recordFilter, report ? kReportTableGrouping : kSummaryGrouping);
    if (tallies && report)
        hourly = reader.tallies(options.recordFilter, kReportHourGrouping);
    if (tallies && hourly && report)
        spaces = reader.spaces();
    if (!tallies || !hourly || !spaces) {
        reportReadFailure(reader);
        return std::nullopt;
    }
    return makeRecordReport(options.record.displayText(), options.recordFilter, utcText(utcNowMs()), *tallies,
                            *hourly, std::move(*spaces));
}

bool writeStandardOutput(const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
}

// The file holds all of the text or stays as it was.
bool writeWhole(const std::string& path, const std::string& text)
{
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.commit()) {
        std::fprintf(stderr, "halyard-cli: cannot write %s: %s\n", path.c_str(), file.errorString().toUtf8().constData());
        return false;
    }
    return true;
}

}  // namespace

int runRecordSummary(const CliOptions& options)
{
    const std::optional<RecordReport> report = readReport(options, Reading::Summary);
    if (!report)
        return kExitFailed;
    return writeStandardOutput(recordSummaryTable(*report)) ? kExitOk : kExitFailed;
}

int runRecordReport(const CliOptions& options)
{
    // The charts are drawn by widgets, which want an application of their
    // own; the text needs none.
    std::optional<ReportApplication> application;
    if (options.reportFormat == ReportFormat::Html) {
        application.emplace();
        if (!application->ready()) {
            std::fprintf(stderr, "halyard-cli: the HTML report cannot draw its charts in this process\n");
            return kExitFailed;
        }
    }
    const std::optional<RecordReport> report = readReport(options, Reading::Report);
    if (!report)
        return kExitFailed;
    const std::string text =
        options.reportFormat == ReportFormat::Html ? recordReportHtml(*report) : recordReportText(*report);
    if (options.outputPath)
        return writeWhole(*options.outputPath, text) ? kExitOk : kExitFailed;
    return writeStandardOutput(text) ? kExitOk : kExitFailed;
}

}  // namespace halyard::cli
