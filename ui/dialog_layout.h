// The main window's controls as a table: kind, text, accessible name and
// place in dialog units (4 per average character width, 8 per character
// height of the dialog's font). buildDialogControls creates them from it, so
// the window keeps its arrangement whatever the font.
#pragma once

#include <QRect>
#include <QString>

#include <span>

class QFont;
class QWidget;

namespace halyard {

struct ControlEntry;

// Converts dialog units to pixels for one font: a unit is a quarter of the
// font's average character width across and an eighth of its height down.
class DialogUnitScale {
public:
    explicit DialogUnitScale(const QFont& font);
    DialogUnitScale(int baseX, int baseY) : m_baseX(baseX), m_baseY(baseY) {}

    int x(int dlu) const;
    int y(int dlu) const;
    QRect rect(int x, int y, int width, int height) const;

    // Widens the unit where the font's labels are wider than the layout
    // allows (a wider font than the layout was drawn for), so that every
    // label fits beside its control and the arrangement keeps its proportions.
    DialogUnitScale fittingLabels(std::span<const ControlEntry> entries, const QFont& font) const;

    int baseX() const { return m_baseX; }
    int baseY() const { return m_baseY; }

private:
    int m_baseX;  // average character width in pixels
    int m_baseY;  // character height in pixels
};

enum class ControlKind {
    Group,        // group box, with or without a title
    Label,        // static text
    DropList,     // combo whose text comes from its list only
    EditCombo,    // editable combo with a drop-down list
    TipCombo,     // editable combo showing over-wide entries as tooltips
    PortCombo,    // editable combo that rebuilds its port list when it drops down
    Edit,         // single-line edit
    Check,        // check box
    Button,       // push button
    StartButton,  // the dialog's default push button
    StatusLine,   // read-only edit, text centred
    Progress,     // progress bar
};

struct ControlEntry {
    const char* objectName;
    ControlKind kind;
    const char* text;            // label, title or button text; empty for none
    const char* accessibleName;  // the label beside the control
    int x, y, width, height;     // dialog units; a combo's height includes its list
    const char* description = "";  // tells apart controls of the same name
    const char* buddy = "";        // a label: the object name of the control it names
    const char* fieldName = "";    // an editable combo: the accessible name of its text field
};

// Size of the window's client area below the menu bar, in dialog units.
// It includes a row for the progress bar under the status line.
inline constexpr int kDialogWidthDu = 335;
inline constexpr int kDialogHeightDu = 306;

// Every visible control of the main window, group boxes first so that they
// lie behind the controls drawn over them.
std::span<const ControlEntry> mainDialogControls();

// Creates the controls of the table as children of parent, each named by its
// objectName, and places them. Returns the size in pixels of the area they
// take (the window's client area).
QSize buildDialogControls(QWidget* parent, std::span<const ControlEntry> entries, const DialogUnitScale& scale);

}  // namespace halyard
