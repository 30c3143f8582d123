// The dialog's message boxes: the program's title as caption, an OK button
// only, an error icon where the message asks for one, and the reason the
// system gave (Message.detail) as the informative text.
#pragma once

#include "protocol/observer.h"

class QMessageBox;
class QWidget;

namespace halyard {

// A box ready to show; the caller shows it (exec, or open for a box that
// must not block the user-interface thread).
QMessageBox* makeMessageBox(const Message& message, QWidget* parent);

// Shows the box modally and returns when the operator has dismissed it.
void execMessageBox(const Message& message, QWidget* parent);

}  // namespace halyard
