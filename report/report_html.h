// The report as one self-contained HTML page for a line manager: the
// record, the window and when it was made; the totals; the boards and yield
// per hour as charts (inline SVG); the failures by cause; the stations,
// fixtures and images; the identities each space has given and has left.
// Nothing is fetched when it is viewed: no scripts, fonts, images or styles
// from elsewhere. Every text that comes from the record is escaped.
// Drawing the charts needs a QApplication (report_application.h).
#pragma once

#include "production/record_report.h"

#include <string>

namespace halyard {

std::string recordReportHtml(const RecordReport& report);

}  // namespace halyard
