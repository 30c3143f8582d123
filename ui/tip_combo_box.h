// CXTipComboBox: the editable combo of the application and NVDS file paths.
// Paths are usually longer than the combo is wide, so an entry of its
// drop-down list (CXTipListBox) that does not fit shows in full as a tooltip
// when the pointer rests on it, and so does the combo's own text.
#pragma once

#include <QComboBox>
#include <QListView>

namespace halyard {

class CXTipListBox : public QListView {
    Q_OBJECT
public:
    explicit CXTipListBox(QComboBox* combo);

    // The full text of the entry in row when it is wider than the list shows
    // it; empty when it fits (then no tooltip appears).
    QString tipFor(int row) const;

protected:
    bool viewportEvent(QEvent* event) override;

private:
    QComboBox* m_combo;
};

class CXTipComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CXTipComboBox(QWidget* parent = nullptr);

    CXTipListBox* tipList() const { return m_list; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The combo's tooltip: its text when the edit field cuts it off.
    void updateOwnTip();

    CXTipListBox* m_list;
};

}  // namespace halyard
