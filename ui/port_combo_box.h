// The COM Port combo: lists each serial port (and each running simulated
// target) by its description and keeps the device path behind it; the
// operator may also type a device path that the list does not show (a
// pseudo-terminal, say). The list is rebuilt each time it drops down.
#pragma once

#include "link/port_enumeration.h"

#include <QComboBox>

#include <vector>

namespace halyard {

class CPortComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CPortComboBox(QWidget* parent = nullptr);

    // Replaces the entries: displayText shown, devicePath kept behind it.
    void setPorts(const std::vector<PortInfo>& ports);

    // What the link opens: the device path of the entry whose text the combo
    // shows, or else the typed text without blanks around it.
    QString portName() const;

    // Selects the entry whose device path is path, or else shows path as
    // typed text.
    void choosePort(const QString& path);

    // Shows the port the settings file kept: the entry with this text, or
    // with this device path, or with the name this text begins with; or else
    // the text as typed (a device path the list does not show). Empty text
    // changes nothing.
    void restorePort(const QString& text);

    // What the tooltip shows for a text of the combo: the device path and
    // the description of the entry it stands for, or else the text itself.
    QString portTip(const QString& text) const;

    void showPopup() override;

signals:
    // The list is about to drop down (the dialog rebuilds it first).
    void aboutToDropDown();
};

}  // namespace halyard
