// Tooltips for file path entries that do not fit their combo or its list.
#include "ui/tip_combo_box.h"

#include <QHelpEvent>
#include <QLineEdit>
#include <QResizeEvent>
#include <QToolTip>

namespace halyard {
namespace {

// Room that an item's frame and the edit field's margins take from the text.
constexpr int kTextMarginPx = 8;

bool fits(const QFontMetrics& metrics, const QString& text, int width)
{
    return metrics.horizontalAdvance(text) + kTextMarginPx <= width;
}

}  // namespace

CXTipListBox::CXTipListBox(QComboBox* combo) : QListView(combo), m_combo(combo)
{
    setMouseTracking(true);
}

QString CXTipListBox::tipFor(int row) const
{
    if (!model() || row < 0 || row >= model()->rowCount(rootIndex()))
        return {};
    const QModelIndex index = model()->index(row, modelColumn(), rootIndex());
    const QString text = index.data(Qt::DisplayRole).toString();
    // The list is as wide as the combo at least; before it shows, that is its width.
    const QWidget* combo = m_combo;
    const int width = isVisible() ? viewport()->width() : combo ? combo->width() : viewport()->width();
    return fits(fontMetrics(), text, width) ? QString() : text;
}

bool CXTipListBox::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QListView::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString tip = index.isValid() ? tipFor(index.row()) : QString();
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(index));
    }
    return true;
}

CXTipComboBox::CXTipComboBox(QWidget* parent) : QComboBox(parent), m_list(new CXTipListBox(this))
{
    setView(m_list);
    connect(this, &QComboBox::currentTextChanged, this, [this] { updateOwnTip(); });
    connect(this, &QComboBox::editTextChanged, this, [this] { updateOwnTip(); });
}

void CXTipComboBox::resizeEvent(QResizeEvent* event)
{
    QComboBox::resizeEvent(event);
    updateOwnTip();
}

void CXTipComboBox::updateOwnTip()
{
    const QString text = currentText();
    const int shown = lineEdit() ? lineEdit()->width() : width();
    setToolTip(fits(fontMetrics(), text, shown) ? QString() : text);
}

}  // namespace halyard
