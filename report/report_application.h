// The application that drawing the report's charts needs: Qt Charts are
// widgets of a graphics scene, which take a QApplication. One is made only
// when no application is running yet, on the "offscreen" platform unless
// QT_QPA_PLATFORM says otherwise, so that a report is made in a terminal, a
// script or a cron job without a display.
#pragma once

#include <memory>

class QCoreApplication;

namespace halyard {

class ReportApplication {
public:
    ReportApplication();
    ~ReportApplication();

    ReportApplication(const ReportApplication&) = delete;
    ReportApplication& operator=(const ReportApplication&) = delete;

    // False when the process already runs an application without widgets,
    // in which no chart can be drawn.
    bool ready() const;

private:
    // The application keeps its arguments for its lifetime.
    int m_argc = 0;
    char* m_argv[4] = {};
    std::unique_ptr<QCoreApplication> m_own;
};

}  // namespace halyard
