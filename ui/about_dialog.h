// CAboutDlg: the About box, opened from the Help menu. Caption, icon, the
// program's name and version, a notice line and OK; no state of its own.
#pragma once

#include <QDialog>

namespace halyard {

inline constexpr const char* kAboutCaption = "About KX40x Halyard";
inline constexpr const char* kAboutName = "KX40x Halyard";
inline constexpr const char* kAboutNotice = "Programs KX40x chips over a serial port.";

class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace halyard
