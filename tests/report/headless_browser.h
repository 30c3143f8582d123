// A real browser for the report's tests: Debian's Chromium, headless, with a
// profile of its own in a temporary folder and every network request sent
// to a proxy that refuses it, so that a page that needs the network shows it.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace halyard::test {

// /usr/bin/chromium, or `chromium` on PATH; nothing when there is none.
std::optional<QString> chromiumPath();

struct BrowserRun {
    int exitCode = -1;
    QString out;  // --dump-dom: the page's DOM once loaded
    QString err;
};

// Opens the file and runs with the options given (--dump-dom,
// --screenshot=PATH --window-size=W,H, ...), for at most 90 s.
BrowserRun runHeadless(const QString& chromium, const QString& htmlFile, const QStringList& options);

}  // namespace halyard::test
