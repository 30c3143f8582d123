// Headless Chromium for the report's tests (headless_browser.h).
#include "tests/report/headless_browser.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>

#include <unistd.h>

namespace halyard::test {

// Finds an installed Chromium and runs it once on a local page, blocking until it ends or its time
// is up. A caller asks chromiumPath first and passes the path on to runHeadless, which returns the
// exit code and both output streams. Runs share no state, as each has a profile folder that lasts
// only as long as the call.
std::optional<QString> chromiumPath()
{
    if (QFileInfo(QStringLiteral("/usr/bin/chromium")).isExecutable())
        return QStringLiteral("/usr/bin/chromium");
    const QString found = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (found.isEmpty())
        return std::nullopt;
    return found;
}

BrowserRun runHeadless(const QString& chromium, const QString& htmlFile, const QStringList& options)
{
    // Declared before the process, so it is destroyed after it and the folder outlives the browser
    // that writes to it.
    QTemporaryDir profile;
    QStringList args{QStringLiteral("--headless"),
                     QStringLiteral("--disable-gpu"),
                     QStringLiteral("--disable-quic"),
                     QStringLiteral("--no-first-run"),
                     QStringLiteral("--disable-background-networking"),
                     QStringLiteral("--disable-component-update"),
                     QStringLiteral("--disable-sync"),
                     QStringLiteral("--hide-scrollbars"),
                     // Any request leaves through a proxy that is not there.
                     QStringLiteral("--proxy-server=127.0.0.1:1"),
                     QStringLiteral("--proxy-bypass-list=<-loopback>"),
                     QStringLiteral("--user-data-dir=") + profile.path()};
    // Chromium will not start as root with its sandbox; users are not root.
    if (::geteuid() == 0)
        args << QStringLiteral("--no-sandbox");
    args << options << QUrl::fromLocalFile(htmlFile).toString();

    QProcess process;
    process.start(chromium, args);
    BrowserRun run;
    if (!process.waitForFinished(90000)) {
        process.kill();
        // Reaps the killed child before its profile goes. The exit code stays at -1, so a caller
        // that checks for 0 fails.
        process.waitForFinished();
        run.err = QStringLiteral("chromium did not finish in 90 s");
        return run;
    }
    // A crash leaves no meaningful exit code; -1 keeps it from passing for success.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

}  // namespace halyard::test
