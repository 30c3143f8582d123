// HALYARD_AUTORUN: a run started from the dialog without an operator, for the
// benchmark that compares the dialog's run with halyard-cli's. Its value
// names the run, items separated by '|':
//   app=FILE|nvds=FILE|data=FILE|data-address=TEXT|crystal=16|32|baud=RATE
// Once the window is shown the files are picked through the dialog's own
// Open buttons, the other controls set, and Start pressed; when the run's
// message box comes up its text and the status line are printed on standard
// output ("halyard: box ...", "halyard: status ..."), the box is dismissed
// and the dialog closed. The port comes from --port.
// With station-ports=PORT PORT ...|record=FILE|boards=N the station window
// runs those fixtures instead, until N boards have ended, and prints
// "halyard: station boards=N seconds=S ui-busy=SHARE slowest-repaint-ms=MS
// repaints=COUNT": the time from Start to the Nth board's end, the UI
// thread's CPU time over it as a share of that time, and the longest repaint
// of the station window.
#pragma once

#include <QString>

namespace halyard {

class CHalyardDlg;

void autorun(CHalyardDlg& dialog, const QString& runText);

}  // namespace halyard
