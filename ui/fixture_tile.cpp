// A fixture's tile: its state in words and colour, progress, status, the
// last board's identity or fields, and its counters.
#include "ui/fixture_tile.h"

#include "ui/board_fields_text.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace halyard {
namespace {

// Background and text colour of the state line.
struct StateColours {
    const char* background;
    const char* text;
};

// The switch has no default, so a compiler that checks enum switches can report a state added
// without a colour. Starting, WaitingForBoard and Stopped break out to the neutral grey at the
// end.
StateColours coloursOf(TileState state)
{
    switch (state) {
    case TileState::Passed:
        return {"#2e7d32", "white"};
    case TileState::Failed:
        return {"#c62828", "white"};
    case TileState::Programming:
        return {"#1565c0", "white"};
    case TileState::Cancelled:
    case TileState::WaitingForPort:
    case TileState::WaitingForRecord:
        return {"#ef6c00", "white"};
    case TileState::Starting:
    case TileState::WaitingForBoard:
    case TileState::Stopped:
        break;
    }
    return {"#e0e0e0", "black"};
}

// The items on at most `lines` lines of `width` pixels, whole items on each
// line where they fit; what does not fit ends the last line with an
// ellipsis (an item wider than a line is elided itself).
QString fitLines(const QStringList& items, const QFontMetrics& metrics, int width, int lines)
{
    const QString gap = QStringLiteral("   ");
    QStringList out;
    QString line;
    // The line collects items until the next one is too wide. With two lines of ten equally wide
    // characters, the items aaaa, bbbb and cccc put aaaa on the first line, since aaaa and bbbb
    // with the gap need 11; the second holds bbbb, the gap and cc with an ellipsis.
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString joined = line.isEmpty() ? items[i] : line + gap + items[i];
        if (metrics.horizontalAdvance(joined) <= width) {
            line = joined;
            continue;
        }
        // Counts the line being filled: with lines at 2 this turns true once one line is in out.
        const bool lastLine = out.size() + 1 >= lines;
        if (!lastLine && !line.isEmpty()) {
            out << line;  // the item starts the next line
            line.clear();
            // Undoes the loop's ++i, so the same item is tried again on an empty line. It can't go
            // below zero or repeat for ever: the line held an earlier item, and it is empty now.
            --i;
            continue;
        }
        if (!lastLine) {
            out << metrics.elidedText(items[i], Qt::ElideRight, width);  // wider than a line itself
            continue;
        }
        // The last line: as much as fits, then the ellipsis.
        line = metrics.elidedText(line.isEmpty() ? QStringList(items.mid(i)).join(gap)
                                                 : line + gap + QStringList(items.mid(i)).join(gap),
                                  Qt::ElideRight, width);
        // All remaining items were joined into this line before it was elided, so none is left to
        // place.
        break;
    }
    // Holds the last line, filled or elided. It is empty when there are no items, or when the
    // final item was too wide and went straight to out.
    if (!line.isEmpty())
        out << line;
    return out.join(QLatin1Char('\n'));
}

}  // namespace

FixtureTile::FixtureTile(const QString& port, const QString& description, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("fixtureTile"));
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(QStringLiteral("Fixture %1").arg(port));
    setMinimumWidth(220);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    m_port = new QLabel(description.isEmpty() ? port : port + QStringLiteral("\n") + description, this);
    m_port->setObjectName(QStringLiteral("tilePort"));
    m_port->setAccessibleName(QStringLiteral("Port of fixture %1").arg(port));
    m_port->setToolTip(m_port->text());
    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("tileState"));
    m_state->setAccessibleName(QStringLiteral("State of fixture %1").arg(port));
    m_state->setAlignment(Qt::AlignCenter);
    QFont big = m_state->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    m_state->setFont(big);
    m_state->setMinimumHeight(34);
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("tileProgress"));
    m_progress->setAccessibleName(QStringLiteral("Progress of fixture %1").arg(port));
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("tileStatus"));
    m_status->setAccessibleName(QStringLiteral("Status of fixture %1").arg(port));
    m_status->setWordWrap(true);
    m_identity = new QLabel(this);
    m_identity->setObjectName(QStringLiteral("tileIdentity"));
    m_identity->setAccessibleName(QStringLiteral("Last identity of fixture %1").arg(port));
    m_fields = new QLabel(this);
    m_fields->setObjectName(QStringLiteral("tileFields"));
    m_fields->setAccessibleName(QStringLiteral("Last fields of fixture %1").arg(port));
    // Keeps a field value that looks like markup from being read as rich text.
    m_fields->setTextFormat(Qt::PlainText);
    // Laid out by the tile in two lines at most: it does not widen the tile.
    m_fields->setMinimumWidth(1);
    m_fields->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_fields->hide();
    m_counters = new QLabel(this);
    m_counters->setObjectName(QStringLiteral("tileCounters"));
    m_counters->setAccessibleName(QStringLiteral("Counters of fixture %1").arg(port));
    for (QWidget* w : std::initializer_list<QWidget*>{m_port, m_state, m_progress, m_status, m_identity, m_fields,
                                                       m_counters})
        layout->addWidget(w);
    // display writes to the labels and the progress bar, so it can run only now that they exist. A
    // default TileView is in the Starting state, which the tile shows until it is given another
    // view.
    TileView start;
    start.port = port.toStdString();
    start.description = description.toStdString();
    display(start);
}

void FixtureTile::display(const TileView& view)
{
    const char* stateName = tileStateText(view.state);
    QString state = QString::fromLatin1(stateName);
    // The cause beside FAIL (and beside cancelled when it says more).
    const bool boardEnded = view.state == TileState::Failed || view.state == TileState::Cancelled;
    // Compares the characters, not the pointers, since cause is a std::string. A failed board with
    // the cause program and the message no answer reads "FAIL (program): no answer"; a cancelled
    // one whose cause is also cancelled reads just "cancelled".
    if (boardEnded && !view.cause.empty() && view.cause != stateName)
        state += QStringLiteral(" (%1)").arg(QString::fromStdString(view.cause));
    if ((view.state == TileState::Failed || view.state == TileState::Stopped) && !view.message.empty())
        state += QStringLiteral(": ") + QString::fromStdString(view.message);
    m_state->setText(state);
    m_state->setWordWrap(true);
    m_state->setAccessibleDescription(state);
    const StateColours c = coloursOf(view.state);
    m_state->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 3px; padding: 4px; }")
                               .arg(QLatin1String(c.background), QLatin1String(c.text)));
    // Multiplied before dividing, since integer division drops the fraction: 3 of 8 gives 300 / 8
    // = 37. A total of 0, as runConnected leaves it, gives 0 instead of a division by zero, and a
    // done beyond total stops at 100.
    const int percent =
        view.total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(100, view.done * 100 / view.total));
    // A failed or cancelled board shows an empty bar, though the view still holds how far the run
    // got. A passed one keeps the last percentage reported; it is not forced to 100.
    m_progress->setValue(view.state == TileState::Programming || view.state == TileState::Passed ? percent : 0);
    m_status->setText(QString::fromStdString(view.status));
    // A board given fields shows them (its identity is the first counter's
    // value among them); one given an identity alone shows that.
    m_identity->setText(view.lastIdentity.empty() ? QString()
                                                  : QStringLiteral("last identity %1")
                                                        .arg(QString::fromStdString(view.lastIdentity)));
    m_identity->setVisible(view.lastFields.empty());
    m_fieldItems.clear();
    QStringList tip;
    for (const BoardFieldValue& field : view.lastFields) {
        m_fieldItems << QString::fromStdString(field.field + " " + fieldValueText(field));
        const char* given = fieldGivenName(field.given);
        tip << QString::fromStdString(field.field + ": " + field.value) +
                   (*given ? QStringLiteral(" (%1)").arg(QLatin1String(given)) : QString());
    }
    m_fields->setToolTip(tip.join(QLatin1Char('\n')));
    m_fields->setAccessibleDescription(m_fieldItems.join(QStringLiteral(", ")));
    m_fields->setVisible(!m_fieldItems.isEmpty());
    layOutFields();
    // The cancelled count appears only when it isn't zero.
    m_counters->setText(QStringLiteral("passed %1   failed %2%3")
                            .arg(view.passed)
                            .arg(view.failed)
                            .arg(view.cancelled ? QStringLiteral("   cancelled %1").arg(view.cancelled) : QString()));
}

void FixtureTile::layOutFields()
{
    // Until the layout has given the label a real width there is nothing to fit to, so the items
    // go on one line uncut; resizeEvent lays them out again when the tile gets its size.
    const int width = m_fields->contentsRect().width();
    m_fields->setText(width > 1 ? fitLines(m_fieldItems, m_fields->fontMetrics(), width, 2)
                                : m_fieldItems.join(QStringLiteral("   ")));
}

void FixtureTile::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    // The label holds text already cut for the old width, so the lines are made anew from
    // m_fieldItems, which keeps the items whole.
    layOutFields();
}

QString FixtureTile::fieldsText() const
{
    return m_fields->text();
}

QString FixtureTile::stateText() const
{
    return m_state->text();
}

}  // namespace halyard
