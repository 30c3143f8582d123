// The report's own application (report_application.h).
#include "report/report_application.h"

#include <QApplication>

namespace halyard {

namespace {

QtMessageHandler g_previousHandler = nullptr;

// While the application starts: Qt's note that XDG_RUNTIME_DIR is not set
// (as in a cron job) says nothing about the report, which needs no runtime
// folder; every other message goes on as before.
void withoutRuntimeFolderNote(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
        return;
    g_previousHandler(type, context, text);
}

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
    g_previousHandler = qInstallMessageHandler(withoutRuntimeFolderNote);
    m_own = std::make_unique<QApplication>(m_argc, m_argv);
    qInstallMessageHandler(g_previousHandler);
}

ReportApplication::~ReportApplication() = default;

bool ReportApplication::ready() const
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace halyard
