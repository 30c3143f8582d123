// One fixture of the station window: its port and description, its state
// in words and colour (with the cause of a failed board), its own progress
// bar and status text, the identity of its last board (or its data fields'
// names and values, in two lines at most) and its counters.
// Every part has an accessible name that says which fixture it belongs to,
// so a screen reader (or an automated operator) can read each fixture's state.
#pragma once

#include "ui/fixture_feed.h"

#include <QFrame>
#include <QStringList>

class QLabel;
class QProgressBar;

namespace halyard {

class FixtureTile final : public QFrame {
    Q_OBJECT
public:
    FixtureTile(const QString& port, const QString& description, QWidget* parent = nullptr);

    void display(const TileView& view);

    QString stateText() const;
    // The fields' lines as they are shown (an ellipsis where they are cut).
    QString fieldsText() const;
    QLabel* stateLabel() const { return m_state; }
    QProgressBar* progressBar() const { return m_progress; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOutFields();

    QLabel* m_port = nullptr;
    QLabel* m_state = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_identity = nullptr;
    QLabel* m_fields = nullptr;
    QStringList m_fieldItems;  // "name value" of the last board's fields
    QLabel* m_counters = nullptr;
    QProgressBar* m_progress = nullptr;
};

}  // namespace halyard
