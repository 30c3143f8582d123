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
constexpr int kDescriptionRole = Qt::UserRole + 1;
// Room for the list's frame and scroll bar beside the widest entry.
constexpr int kListMarginPx = 32;

QString pathWithDescription(const QString& path, const QString& description)
{
    return description.isEmpty() ? path : path + QStringLiteral("  ") + description;
}

}  // namespace

CPortComboBox::CPortComboBox(QWidget* parent) : QComboBox(parent)
{
    // The field is narrow: it shows the beginning of an entry (the port's
    // name); the tooltip shows the device path and the description in full.
    connect(this, &QComboBox::currentIndexChanged, this, [this] {
        if (lineEdit())
            lineEdit()->setCursorPosition(0);
    });
    connect(this, &QComboBox::currentTextChanged, this,
            [this](const QString& text) { setToolTip(portTip(text)); });
    connect(this, &QComboBox::editTextChanged, this, [this](const QString& text) { setToolTip(portTip(text)); });
}

void CPortComboBox::setPorts(const std::vector<PortInfo>& ports)
{
    clear();
    int widest = 0;
    const QFontMetrics metrics(view()->font());
    for (const PortInfo& port : ports) {
        const QString text = QString::fromStdString(port.displayText);
        const QString path = QString::fromStdString(port.devicePath);
        const QString description = QString::fromStdString(port.description);
        addItem(text, path);
        const int row = count() - 1;
        setItemData(row, description, kDescriptionRole);
        setItemData(row, pathWithDescription(path, description), Qt::ToolTipRole);
        widest = std::max(widest, metrics.horizontalAdvance(text));
    }
    // The combo is narrow; its list shows every entry in full.
    view()->setMinimumWidth(widest + kListMarginPx);
    setToolTip(portTip(currentText()));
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

void CPortComboBox::restorePort(const QString& text)
{
    if (text.isEmpty())
        return;
    int index = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        index = findData(text, kDevicePathRole);
    // An entry is its name, two blanks and its description: the name selects
    // it whatever the description is now, but "/dev/pts/1" does not select
    // "/dev/pts/10".
    const QString name = text.section(QStringLiteral("  "), 0, 0);
    for (int i = 0; index < 0 && !name.isEmpty() && i < count(); ++i) {
        const QString item = itemText(i);
        if (item.startsWith(name, Qt::CaseInsensitive) && (item.size() == name.size() || item.at(name.size()) == u' '))
            index = i;
    }
    if (index >= 0)
        setCurrentIndex(index);
    else
        setEditText(text);
}

QString CPortComboBox::portTip(const QString& text) const
{
    int index = findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0 && !text.trimmed().isEmpty())
        index = findData(text.trimmed(), kDevicePathRole);
    if (index < 0)
        return text;
    return pathWithDescription(itemData(index, kDevicePathRole).toString(),
                               itemData(index, kDescriptionRole).toString());
}

void CPortComboBox::showPopup()
{
    emit aboutToDropDown();
    QComboBox::showPopup();
}

}  // namespace halyard
