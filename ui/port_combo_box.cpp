// Port entries with their device paths, typed paths, and the refresh before
// the list drops down.
#include "ui/port_combo_box.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QLineEdit>

#include <algorithm>

namespace halyard {
namespace {

constexpr int kDevicePathRole = Qt::UserRole;
// Room for the list's frame and scroll bar beside the widest entry.
constexpr int kListMarginPx = 32;

}  // namespace

CPortComboBox::CPortComboBox(QWidget* parent) : QComboBox(parent)
{
    // The field is narrow: it shows the beginning of an entry (the port's
    // name) and the whole entry as its tooltip.
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (lineEdit())
            lineEdit()->setCursorPosition(0);
    });
    connect(this, &QComboBox::currentTextChanged, this, [this](const QString& text) { setToolTip(text); });
}

void CPortComboBox::setPorts(const std::vector<PortInfo>& ports)
{
    clear();
    int widest = 0;
    const QFontMetrics metrics(font());
    for (const PortInfo& port : ports) {
        const QString text = QString::fromStdString(port.displayText);
        addItem(text, QString::fromStdString(port.devicePath));
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // The combo is narrow; its list shows every description in full.
    view()->setMinimumWidth(widest + kListMarginPx);
}

QString CPortComboBox::portName() const
{
    const QString text = currentText();
    const int index = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        return itemData(index, kDevicePathRole).toString();
    return text.trimmed();
}

void CPortComboBox::choosePort(const QString& path)
{
    const int index = findData(path, kDevicePathRole);
    if (index >= 0)
        setCurrentIndex(index);
    else
        setEditText(path);
}

void CPortComboBox::showPopup()
{
    emit aboutToDropDown();
    QComboBox::showPopup();
}

}  // namespace halyard
