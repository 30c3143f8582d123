// The main window's layout: every visible control with its text and place in
// dialog units. The Status group has one row more than the other groups need,
// for the progress bar under the status line.
#include "ui/dialog_layout.h"

#include "ui/port_combo_box.h"
#include "ui/tip_combo_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <array>

namespace halyard {
namespace {

// Text over which the average character width of a dialog font is measured.
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Must equal the length of kAlphabet, since the average width is the measured width divided by
// this count.
constexpr int kAlphabetLetters = 52;

using K = ControlKind;

// Entries become sibling widgets in this order, which sets both stacking and the default Tab
// order. Coordinates count from the parent's corner, not from the surrounding group box, so moving
// a group means moving its contents too. The strings after the height are description, buddy and
// field name; an earlier one has to be given as "" to reach a later one.
constexpr std::array kControls{
    // Parameters: the target and the link.
    ControlEntry{"parametersGroup", K::Group, "Parameters", "Parameters", 10, 4, 124, 256},
    ControlEntry{"deviceFrame", K::Group, "", "Device and Crystal", 16, 15, 112, 51},
    ControlEntry{"linkFrame", K::Group, "", "Link", 16, 71, 112, 76},
    ControlEntry{"locationFrame", K::Group, "", "App Location", 16, 152, 112, 53},
    ControlEntry{"dataAddrFrame", K::Group, "", "Data Addr", 17, 207, 110, 44},
    // File: the three images.
    ControlEntry{"fileGroup", K::Group, "File", "File", 141, 4, 189, 160},
    ControlEntry{"appGroup", K::Group, "Application", "Application", 145, 14, 179, 46},
    ControlEntry{"nvdsGroup", K::Group, "NVDS Configuration", "NVDS Configuration", 145, 60, 179, 46},
    ControlEntry{"dataGroup", K::Group, "Data", "Data", 146, 113, 179, 46},
    ControlEntry{"optionsGroup", K::Group, "Options", "Options", 140, 166, 189, 94},
    ControlEntry{"statusGroup", K::Group, "Status", "Status", 10, 261, 320, 43},

    ControlEntry{"deviceLabel", K::Label, "Device", "Device", 21, 29, 28, 8, "", "deviceCombo"},
    ControlEntry{"deviceCombo", K::DropList, "", "Device", 64, 27, 42, 52},
    ControlEntry{"crystalLabel", K::Label, "Crystal", "Crystal", 21, 46, 33, 11, "", "crystalCombo"},
    ControlEntry{"crystalCombo", K::DropList, "", "Crystal", 64, 45, 42, 49},
    ControlEntry{"mhzLabel", K::Label, "MHz", "MHz", 111, 46, 16, 9},
    ControlEntry{"interfaceLabel", K::Label, "Interface ", "Interface ", 21, 85, 36, 11, "", "interfaceCombo"},
    ControlEntry{"interfaceCombo", K::DropList, "", "Interface ", 64, 83, 42, 78},
    ControlEntry{"comPortLabel", K::Label, "COM Port", "COM Port", 21, 107, 36, 9, "", "comPortCombo"},
    ControlEntry{"comPortCombo", K::PortCombo, "", "COM Port", 64, 105, 42, 61, "", "", "COM Port"},
    ControlEntry{"baudLabel", K::Label, "Baudrate", "Baudrate", 21, 129, 38, 9, "", "baudCombo"},
    ControlEntry{"baudCombo", K::DropList, "", "Baudrate", 64, 126, 42, 78},
    ControlEntry{"locationLabel", K::Label, "App Location", "App Location", 21, 166, 42, 8, "", "locationCombo"},
    ControlEntry{"locationCombo", K::DropList, "", "App Location", 64, 164, 42, 36},
    ControlEntry{"dataAddrLabel", K::Label, "Data Addr", "Data Addr", 21, 218, 35, 8, "", "dataAddrEdit"},
    ControlEntry{"dataAddrEdit", K::Edit, "", "Data Addr", 64, 216, 43, 14},

    ControlEntry{"openAppButton", K::Button, "Open file", "Open application file", 151, 24, 44, 14,
                 "Application"},
    ControlEntry{"appFileCombo", K::TipCombo, "", "Application", 151, 41, 170, 77, "", "", "Application file"},
    ControlEntry{"openNvdsButton", K::Button, "Open file", "Open NVDS file", 151, 72, 44, 14, "NVDS Configuration"},
    ControlEntry{"nvdsFileCombo", K::TipCombo, "", "NVDS Configuration", 151, 89, 170, 74, "", "", "NVDS file"},
    ControlEntry{"openDataButton", K::Button, "Open file", "Open data file", 151, 123, 44, 14, "Data"},
    ControlEntry{"dataFileCombo", K::EditCombo, "", "Data", 152, 140, 170, 77, "", "", "Data file"},

    ControlEntry{"downloadAppCheck", K::Check, "Download Application File", "Download Application File", 152, 178, 94,
                10},
    ControlEntry{"downloadNvdsCheck", K::Check, "Download Configuration File", "Download Configuration File", 152,
                189, 105, 10},
    ControlEntry{"downloadDataCheck", K::Check, "Download Data File", "Download Data File", 152, 200, 77, 11},
    ControlEntry{"verifyCheck", K::Check, "Verify", "Verify", 152, 211, 35, 10},
    ControlEntry{"flashLockCheck", K::Check, "Flash Lock", "Flash Lock", 152, 222, 49, 10},
    ControlEntry{"otaCheck", K::Check, "OTA", "OTA", 152, 234, 30, 10},
    ControlEntry{"startButton", K::StartButton, "Start", "Start", 255, 225, 63, 31},

    ControlEntry{"statusLine", K::StatusLine, "", "Status", 11, 274, 316, 13},
    ControlEntry{"progressBar", K::Progress, "", "Progress", 16, 290, 304, 9},
};

// Picks the class by kind, then sets up editing for all but DropList. EditCombo shares the plain
// QComboBox of the default branch and differs from DropList only in being editable.
QComboBox* makeCombo(ControlKind kind, QWidget* parent)
{
    QComboBox* combo = nullptr;
    switch (kind) {
    case K::TipCombo: combo = new CXTipComboBox(parent); break;
    case K::PortCombo: combo = new CPortComboBox(parent); break;
    default: combo = new QComboBox(parent); break;
    }
    if (kind != K::DropList) {
        combo->setEditable(true);
        // Enter starts a run; it must not add the typed text to the list.
        combo->setInsertPolicy(QComboBox::NoInsert);
        // Making the combo editable installs a completer that would fill in text while the user
        // types. It belongs to the line edit, so it can be removed only after setEditable.
        combo->setCompleter(nullptr);
    }
    return combo;
}

// Creates the bare widget; buildDialogControls then names and places it. That caller uses the
// result unchecked, so a new ControlKind needs a case here before a table entry can use it.
QWidget* makeControl(const ControlEntry& entry, QWidget* parent)
{
    const QString text = QString::fromUtf8(entry.text);
    switch (entry.kind) {
    case K::Group: return new QGroupBox(text, parent);
    case K::Label: {
        auto* label = new QLabel(text, parent);
        // Qt centres label text vertically by default. Aligned to the top, the text stays at the
        // table's y even when the label is taller than one line.
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    case K::DropList:
    case K::EditCombo:
    case K::TipCombo:
    case K::PortCombo: return makeCombo(entry.kind, parent);
    case K::Edit: return new QLineEdit(parent);
    case K::Check: return new QCheckBox(text, parent);
    case K::Button:
    case K::StartButton: {
        auto* button = new QPushButton(text, parent);
        // Enter is the dialog's own key (Start/Cancel); no button takes it over.
        button->setAutoDefault(false);
        button->setDefault(entry.kind == K::StartButton);
        return button;
    }
    case K::StatusLine: {
        auto* line = new QLineEdit(parent);
        line->setReadOnly(true);
        line->setAlignment(Qt::AlignCenter);
        // Keeps the read-only line out of the Tab order and stops a click from moving the focus to
        // it.
        line->setFocusPolicy(Qt::NoFocus);
        return line;
    }
    case K::Progress: {
        auto* bar = new QProgressBar(parent);
        bar->setTextVisible(false);
        // A full bar is 1000, so whoever sets the value scales it to thousandths, not to bytes or
        // percent.
        bar->setRange(0, 1000);
        bar->setValue(0);
        return bar;
    }
    }
    return nullptr;
}

// Pixel geometry: text controls grow to their text where the font is wider
// than the layout was drawn for, single-line controls take their natural height.
QRect placeOf(const ControlEntry& entry, const QWidget& w, const DialogUnitScale& scale)
{
    // The size hint depends on the text, so the widget must already have it. Groups, edits,
    // buttons, the status line and the progress bar keep this rectangle unchanged.
    QRect r = scale.rect(entry.x, entry.y, entry.width, entry.height);
    const QSize hint = w.sizeHint();
    switch (entry.kind) {
    case K::Label:
    case K::Check:
        r.setWidth(std::max(r.width(), hint.width()));
        r.setHeight(std::max(r.height(), hint.height()));
        break;
    case K::DropList:
    case K::EditCombo:
    case K::TipCombo:
    // The table's height covers the opened list, such as 52 units for deviceCombo, so the closed
    // combo takes its hint's height instead. The width stays as drawn, however long the items are.
    case K::PortCombo: r.setHeight(hint.height()); break;
    default: break;
    }
    return r;
}

}  // namespace

// Dividing by half the letters gives twice the average width; adding one and halving then rounds
// it. An alphabet of 338 pixels gives 338 / 26 = 13, then 14 / 2 = 7, where the exact average is
// 6.5. The lower bound of 1 keeps a font without usable metrics from collapsing the layout to
// nothing.
DialogUnitScale::DialogUnitScale(const QFont& font)
{
    const QFontMetrics metrics(font);
    const int alphabetWidth = metrics.horizontalAdvance(QString::fromLatin1(kAlphabet));
    // The average width rounded to the nearest pixel.
    m_baseX = std::max(1, (alphabetWidth / (kAlphabetLetters / 2) + 1) / 2);
    m_baseY = std::max(1, metrics.height());
}

int DialogUnitScale::x(int dlu) const
{
    // Adding 2, half the divisor, rounds to the nearest pixel: with a base of 7, 41 units are 289
    // / 4 = 72, for an exact 71.75.
    return (dlu * m_baseX + 2) / 4;
}

int DialogUnitScale::y(int dlu) const
{
    // The same rounding in eighths: with a base of 15, 13 units are 199 / 8 = 24.
    return (dlu * m_baseY + 4) / 8;
}

// Converts both edges and subtracts, rather than converting the width, so that controls meeting at
// the same unit meet at the same pixel. With a base of 7, x 21 and width 42 run from pixel 37 to
// 110, 73 wide; converting 42 alone gives 74 and would overshoot the edge by one.
QRect DialogUnitScale::rect(int x0, int y0, int width, int height) const
{
    const int left = x(x0);
    const int top = y(y0);
    return QRect(left, top, x(x0 + width) - left, y(y0 + height) - top);
}

// Returns a new scale, never narrower than this one, with the height unit unchanged. The font must
// be the one the labels are drawn in. Only labels are measured; check boxes are widened one by one
// in placeOf.
DialogUnitScale DialogUnitScale::fittingLabels(std::span<const ControlEntry> entries, const QFont& font) const
{
    const QFontMetrics metrics(font);
    int baseX = m_baseX;
    for (const ControlEntry& entry : entries) {
        // The width is a divisor below, so an entry without one is skipped.
        if (entry.kind != K::Label || entry.width <= 0)
            continue;
        const int textWidth = metrics.horizontalAdvance(QString::fromUtf8(entry.text));
        // Rounds up to the smallest base at which the label's width holds its text. A text of 60
        // pixels in 28 units gives (240 + 27) / 28 = 9, and 28 units are then 63 pixels; a base of
        // 8 would give only 56.
        baseX = std::max(baseX, (textWidth * 4 + entry.width - 1) / entry.width);
    }
    return DialogUnitScale(baseX, m_baseY);
}

// The span refers to a constant table with static lifetime, so callers may keep it.
std::span<const ControlEntry> mainDialogControls()
{
    return kControls;
}

// Works in two passes because a label comes before its control in the table: deviceCombo does not
// exist yet when deviceLabel is created. The parent owns the widgets but is not resized here; the
// caller applies the returned size.
QSize buildDialogControls(QWidget* parent, std::span<const ControlEntry> entries, const DialogUnitScale& scale)
{
    for (const ControlEntry& entry : entries) {
        QWidget* w = makeControl(entry, parent);
        // The second pass finds widgets by this name, so it must be unique among the parent's
        // direct children.
        w->setObjectName(QString::fromLatin1(entry.objectName));
        w->setAccessibleName(QString::fromUtf8(entry.accessibleName));
        w->setAccessibleDescription(QString::fromUtf8(entry.description));
        w->setGeometry(placeOf(entry, *w, scale));
    }
    // A label names its control for a screen reader (and moves the focus
    // there on its mnemonic); an editable combo's text field is named too,
    // since the focus rests on it rather than on the combo.
    for (const ControlEntry& entry : entries) {
        // The search stays with direct children, so a widget nested inside a control cannot be
        // taken for a table entry. An empty buddy or field name means none, tested by its first
        // character, so these pointers must not be null. A buddy name that matches nothing leaves
        // the label without a buddy and gives no error.
        auto* w = parent->findChild<QWidget*>(QString::fromLatin1(entry.objectName), Qt::FindDirectChildrenOnly);
        if (auto* label = qobject_cast<QLabel*>(w); label && *entry.buddy)
            label->setBuddy(parent->findChild<QWidget*>(QString::fromLatin1(entry.buddy), Qt::FindDirectChildrenOnly));
        // A drop list has no line edit, so a field name given for one is ignored.
        if (auto* combo = qobject_cast<QComboBox*>(w); combo && combo->lineEdit() && *entry.fieldName)
            combo->lineEdit()->setAccessibleName(QString::fromUtf8(entry.fieldName));
    }
    // The size comes from the window's constants, not from the entries, so a control added to the
    // table must fit inside 335 by 306 units.
    return QSize(scale.x(kDialogWidthDu), scale.y(kDialogHeightDu));
}

}  // namespace halyard
