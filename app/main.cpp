// halyard: the KX40x programming dialog. Shows the main window modally; the
// program ends when it closes.
//
//   halyard [--port PATH]
//
// --port selects the port with that device path in the COM Port list, or
// types the path in when the list does not show it; a convenience for
// demonstrations against halyard-sim. The settings file works as always.
#include "protocol/target_facts.h"
#include "ui/main_dialog.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("halyard"));
    QApplication::setApplicationVersion(QString::fromLatin1(halyard::kHalyardVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Programs KX40x chips through their ROM bootloader."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Preselect the serial port PATH (or type it in when not listed)."),
        QStringLiteral("PATH"));
    parser.addOption(portOption);
    parser.process(app);

    halyard::CHalyardDlg dialog;
    if (parser.isSet(portOption))
        dialog.preselectPort(parser.value(portOption));
    // HALYARD_SHOWN_MARKER set: print "halyard: shown" once the window is up
    // (the start-up benchmark waits for that line).
    if (qEnvironmentVariableIsSet("HALYARD_SHOWN_MARKER"))
        QTimer::singleShot(0, &dialog, [] {
            std::fputs("halyard: shown\n", stdout);
            std::fflush(stdout);
        });
    dialog.exec();
    return 0;
}
