// One place that turns a Message into a QMessageBox.
#include "ui/message_box.h"

#include "settings/ini_op.h"

#include <QMessageBox>

namespace halyard {

// The box is allocated with new and left unshown; the caller deletes it after use, otherwise it
// stays until parent is destroyed.
QMessageBox* makeMessageBox(const Message& message, QWidget* parent)
{
    const QMessageBox::Icon icon = message.icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon;
    auto* box = new QMessageBox(icon, QString::fromUtf8(kMainWindowCaption), QString::fromStdString(message.text),
                                QMessageBox::Ok, parent);
    if (!message.detail.empty())
        box->setInformativeText(QString::fromStdString(message.detail));
    box->setDefaultButton(QMessageBox::Ok);
    // Escape or closing the window counts as OK, so every dismissal by the operator gives the same
    // result.
    box->setEscapeButton(QMessageBox::Ok);
    return box;
}

void execMessageBox(const Message& message, QWidget* parent)
{
    QMessageBox* box = makeMessageBox(message, parent);
    box->exec();
    // Without this, each dismissed box would remain as a hidden child of parent.
    delete box;
}

}  // namespace halyard
