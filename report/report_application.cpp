// The report's own application (report_application.h).
#include "report/report_application.h"

#include <QApplication>

namespace halyard {

namespace {

char g_name[] = "halyard-cli";
char g_platformOption[] = "-platform";
char g_offscreen[] = "offscreen";

}  // namespace

ReportApplication::ReportApplication()
{
    if (QCoreApplication::instance())
        return;
    m_argv[m_argc++] = g_name;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        m_argv[m_argc++] = g_platformOption;
        m_argv[m_argc++] = g_offscreen;
    }
    m_own = std::make_unique<QApplication>(m_argc, m_argv);
}

ReportApplication::~ReportApplication() = default;

bool ReportApplication::ready() const
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace halyard
