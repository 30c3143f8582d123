// The dialog run without an operator (see autorun.h).
#include "app/autorun.h"

#include "ui/main_dialog.h"
#include "ui/station_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

namespace halyard {
namespace {

// Drives the dialog through its own widgets, looked up by object name, so a scripted run goes
// through the same signals as a click. The run text becomes a map of names to values, which fills
// the controls and then selects either the dialog's own run or the station window. Either way a
// polling timer is started before the start button is clicked, so that it can fire even if the
// click does not return until the run is over. Its handler prints the results and closes the
// dialog.
constexpr int kBoxPollMs = 20;

// Gives null when the dialog has no child with both this name and this type, so each caller tests
// the result.
template <typename Control>
Control* find(CHalyardDlg& dialog, const char* name)
{
    return dialog.findChild<Control*>(QString::fromLatin1(name));
}

// Picks `path` through the Open button `button`, as an operator would.
void pick(CHalyardDlg& dialog, const char* button, const QString& path)
{
    // A name absent from the run text reads as an empty string, so its button is left alone.
    if (path.isEmpty())
        return;
    // The path is captured by value, so the chooser does not depend on the caller's temporary
    // string.
    dialog.setFileChooser([path](QWidget*, const FileChoice&) { return path; });
    if (auto* b = find<QPushButton>(dialog, button))
        b->click();
}

void print(const char* what, const QString& text)
{
    std::printf("halyard: %s %s\n", what, text.trimmed().toUtf8().constData());
    // Standard output is fully buffered on a pipe; without the flush a reading program would get
    // the line late.
    std::fflush(stdout);
}

// CPU time of the calling thread, in seconds.
double threadCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Times every repaint of one window: its update requests are handed to it
// here, between two clock readings, instead of by the event loop.
class RepaintTimer final : public QObject {
public:
    explicit RepaintTimer(QWidget& window) : QObject(&window) { window.installEventFilter(this); }

    double slowestMs() const { return m_slowestMs; }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // An update request arriving while another is being handled takes the normal way, and its
        // time falls within the outer measurement.
        if (event->type() != QEvent::UpdateRequest || m_inside)
            return false;
        m_inside = true;
        const auto start = std::chrono::steady_clock::now();
        watched->event(event);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        m_inside = false;
        m_slowestMs = std::max(m_slowestMs, took.count());
        ++m_count;
        // The window has already handled the event above; returning false would make Qt deliver it
        // a second time.
        return true;
    }

private:
    bool m_inside = false;
    double m_slowestMs = 0;
    int m_count = 0;
};

// The station window with the fixtures of `items`: started, left to end
// `boards` boards, stopped; then one line with the run time, the UI
// thread's busy share over it and the slowest repaint of the window.
void autorunStation(CHalyardDlg& dialog, const QMap<QString, QString>& items)
{
    dialog.OnStationWindow();
    CStationDlg* station = dialog.stationWindow();
    if (!station)
        return;
    if (auto* ports = station->findChild<QLineEdit*>(QStringLiteral("extraPortsEdit")))
        ports->setText(items.value(QStringLiteral("station-ports")));
    if (auto* record = station->findChild<QLineEdit*>(QStringLiteral("recordEdit")))
        record->setText(items.value(QStringLiteral("record")));
    // A missing or non-numeric count converts to 0 and is raised to 1, while 16 stays 16.
    const int boards = std::max(1, items.value(QStringLiteral("boards")).toInt());
    // The window owns this object, and the timer handler below reads its totals.
    auto* repaints = new RepaintTimer(*station);
    auto* latest = station->findChild<QTableWidget*>(QStringLiteral("latestBoards"));

    // Constructing a Clock reads both clocks. The assignment just before the click therefore
    // restarts the measurement and leaves the setup out of it.
    struct Clock {
        std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
        double cpu = threadCpuSeconds();
    };
    // Shared because the timer handler uses it after this function has returned.
    auto start = std::make_shared<Clock>();
    auto* watch = new QTimer(&dialog);
    QObject::connect(watch, &QTimer::timeout, &dialog, [&dialog, station, latest, boards, repaints, start, watch] {
        if (!latest || latest->rowCount() < boards)
            return;
        watch->stop();
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start->wall;
        // The CPU clock is per thread, so both readings must come from the UI thread. For example,
        // 0.5 s of CPU over 10 s gives 0.05.
        const double busy = (threadCpuSeconds() - start->cpu) / wall.count();
        std::printf("halyard: station boards=%d seconds=%.3f ui-busy=%.4f slowest-repaint-ms=%.2f repaints=%d\n",
                    latest->rowCount(), wall.count(), busy, repaints->slowestMs(), repaints->count());
        std::fflush(stdout);
        // Connected before the stop request, so a signal sent during stopStation is not missed.
        QObject::connect(station, &CStationDlg::stationFinished, &dialog, [&dialog] { dialog.close(); });
        station->stopStation();
        // Covers a station that is already at rest when stopStation returns, without relying on a
        // later signal.
        if (!station->running())
            QTimer::singleShot(0, &dialog, [&dialog] { dialog.close(); });
    });
    watch->start(kBoxPollMs);
    *start = Clock{};
    if (auto* begin = station->findChild<QPushButton*>(QStringLiteral("startStationButton")))
        begin->click();
    if (!station->running()) {
        watch->stop();
        print("station", QStringLiteral("did not start: ") + station->stationStatus());
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.close(); });
    }
}

}  // namespace

void autorun(CHalyardDlg& dialog, const QString& runText)
{
    QMap<QString, QString> items;
    for (const QString& item : runText.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        // Only the first '=' separates: "data-address=0x13000" has it at 12, giving "data-address"
        // and "0x13000". Items without a name or '=' are dropped, and a repeated name keeps its
        // last value.
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq > 0)
            items.insert(item.left(eq), item.mid(eq + 1));
    }
    if (auto* crystal = find<QComboBox>(dialog, "crystalCombo"); crystal && items.contains(QStringLiteral("crystal")))
        crystal->setCurrentText(items.value(QStringLiteral("crystal")));
    if (auto* baud = find<QComboBox>(dialog, "baudCombo"); baud && items.contains(QStringLiteral("baud")))
        baud->setCurrentText(items.value(QStringLiteral("baud")));
    pick(dialog, "openAppButton", items.value(QStringLiteral("app")));
    pick(dialog, "openNvdsButton", items.value(QStringLiteral("nvds")));
    if (items.contains(QStringLiteral("data"))) {
        pick(dialog, "openDataButton", items.value(QStringLiteral("data")));
        if (auto* check = find<QCheckBox>(dialog, "downloadDataCheck"))
            check->setChecked(true);
    }
    // Set after the data file is picked, so the address from the run text is the one that stands.
    if (auto* address = find<QLineEdit>(dialog, "dataAddrEdit"); address && items.contains(QStringLiteral("data-address")))
        address->setText(items.value(QStringLiteral("data-address")));
    if (items.contains(QStringLiteral("station-ports"))) {
        autorunStation(dialog, items);
        return;
    }

    // The run's end is its message box: report it, dismiss it, close.
    auto* watch = new QTimer(&dialog);
    QObject::connect(watch, &QTimer::timeout, &dialog, [&dialog, watch] {
        // Other modal widgets, or none, give null here and the timer keeps polling.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped first so that the same box cannot be reported twice.
        watch->stop();
        print("box", box->text());
        if (auto* status = find<QLineEdit>(dialog, "statusLine"))
            print("status", status->text());
        box->accept();
        // Deferred to the event loop, so the code that showed the box can finish before the dialog
        // closes.
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.close(); });
    });
    watch->start(kBoxPollMs);
    if (auto* start = find<QPushButton>(dialog, "startButton"))
        start->click();
}

}  // namespace halyard
