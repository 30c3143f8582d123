// halyard: the KX40x programming dialog. Shows the main window modally; the
// program ends when it closes.
//
//   halyard [--port PATH]
//
// --port selects the port with that device path in the COM Port list, or
// types the path in when the list does not show it; a convenience for
// demonstrations against halyard-sim. The settings file works as always.
#include "app/autorun.h"
#include "protocol/target_facts.h"
#include "ui/main_dialog.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <string_view>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

void describe(QCommandLineParser& parser, const QCommandLineOption& portOption)
{
    parser.setApplicationDescription(QStringLiteral("Programs KX40x chips through their ROM bootloader."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(portOption);
}

// --help and --version answer without a display (man pages are made from
// them at build time): they are handled before the window system is touched.
bool asksForTextOnly(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help" || arg == "--help-all" || arg == "-v" || arg == "--version")
            return true;
    }
    return false;
}

void nameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("halyard"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(halyard::kHalyardVersion));
}

}  // namespace

int main(int argc, char** argv)
{
#if defined(__GLIBC__)
    // The station window's fixture threads allocate once a board and wait on
    // their lines otherwise: a few shared heaps, not a heap of each thread's
    // own (glibc's default, up to eight per core).
    mallopt(M_ARENA_MAX, 4);
#endif
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Preselect the serial port PATH (or type it in when not listed)."),
        QStringLiteral("PATH"));
    if (asksForTextOnly(argc, argv)) {
        QCoreApplication app(argc, argv);
        nameApplication();
        QCommandLineParser parser;
        describe(parser, portOption);
        parser.process(app);  // prints the text and exits
    }

    QApplication app(argc, argv);
    nameApplication();
    // Lets the desktop (Wayland's app id, the task bar) match the window with
    // its installed desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kx40x.halyard"));
    QCommandLineParser parser;
    describe(parser, portOption);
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
    // HALYARD_AUTORUN set: a run without an operator, for the benchmarks.
    if (qEnvironmentVariableIsSet("HALYARD_AUTORUN"))
        QTimer::singleShot(0, &dialog, [&dialog] { halyard::autorun(dialog, qEnvironmentVariable("HALYARD_AUTORUN")); });
    dialog.exec();
    return 0;
}
