// The dialog run without an operator (see autorun.h).
#include "app/autorun.h"

#include "ui/main_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace halyard {
namespace {

constexpr int kBoxPollMs = 20;

template <typename Control>
Control* find(CHalyardDlg& dialog, const char* name)
{
    return dialog.findChild<Control*>(QString::fromLatin1(name));
}

// Picks `path` through the Open button `button`, as an operator would.
void pick(CHalyardDlg& dialog, const char* button, const QString& path)
{
    if (path.isEmpty())
        return;
    dialog.setFileChooser([path](QWidget*, const FileChoice&) { return path; });
    if (auto* b = find<QPushButton>(dialog, button))
        b->click();
}

void print(const char* what, const QString& text)
{
    std::printf("halyard: %s %s\n", what, text.trimmed().toUtf8().constData());
    std::fflush(stdout);
}

}  // namespace

void autorun(CHalyardDlg& dialog, const QString& spec)
{
    QMap<QString, QString> items;
    for (const QString& item : spec.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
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
    if (auto* address = find<QLineEdit>(dialog, "dataAddrEdit"); address && items.contains(QStringLiteral("data-address")))
        address->setText(items.value(QStringLiteral("data-address")));

    // The run's end is its message box: report it, dismiss it, close.
    auto* watch = new QTimer(&dialog);
    QObject::connect(watch, &QTimer::timeout, &dialog, [&dialog, watch] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        watch->stop();
        print("box", box->text());
        if (auto* status = find<QLineEdit>(dialog, "statusLine"))
            print("status", status->text());
        box->accept();
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.close(); });
    });
    watch->start(kBoxPollMs);
    if (auto* start = find<QPushButton>(dialog, "startButton"))
        start->click();
}

}  // namespace halyard
