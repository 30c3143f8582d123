// CHalyardDlg: the operator's one window. It owns everything that lives as
// long as the program (the serial link, the images, the settings file and the
// recent-file lists, the cancel flag, the baud-rate choice and the run
// counters), keeps the options consistent, checks and launches a run on a
// worker thread, and shows what the run reports.
//
// The sources: main_dialog.cpp (start-up, the option reactions, Enter),
// main_dialog_run.cpp (Start, Cancel, the worker and closing during a run),
// main_dialog_files.cpp (Open file), main_dialog_settings.cpp (the settings
// file), main_dialog_job.cpp (a released job opened, shown and closed) and
// dialog_layout.cpp (the controls and their places).
#pragma once

#include "link/serial_port.h"
#include "operation/run_images.h"
#include "operation/isp_operation.h"
#include "protocol/observer.h"
#include "ui/help.h"
#include "settings/ini_op.h"
#include "settings/settings.h"
#include "ui/ui_observer.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QComboBox;
class QLineEdit;
class QMenu;
class QMenuBar;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace halyard {

class CPortComboBox;
class CStationDlg;
class CXTipComboBox;
class JobSlot;
class RunWorker;

inline constexpr const char* kStartText = "Start";
inline constexpr const char* kCancelText = "Cancel";

// What an Open file dialog is asked for.
struct FileChoice {
    QString title;
    QString initialFolder;  // empty: the dialog's own default
    QString filter;         // Qt filter text, entries separated by ";;"
};
// Shows the dialog; the chosen full path, or empty when the operator cancelled.
using FileChooser = std::function<QString(QWidget* parent, const FileChoice& choice)>;

// Filters of the Open file dialogs.
inline constexpr const char* kImageFileFilter = "Bin Files(*.bin);;Hex Files(*.hex)";
inline constexpr const char* kNvdsFileFilter = "Configuration Files(*.nvds)";
// Where the application dialog starts when nothing was picked yet.
inline constexpr const char* kBinFilesFolder = "../../BinFiles/";

class CHalyardDlg final : public QDialog, private IRunView {
    Q_OBJECT
public:
    // Builds the window and runs its start-up (InitMainWindow), which reads
    // the settings file in the current working directory.
    explicit CHalyardDlg(QWidget* parent = nullptr);
    ~CHalyardDlg() override;

    // Option reactions.
    void OnCrystalChanged();
    void OnBaudrateChanged();
    void OnInterfaceChanged();
    void OnComPortDropDown();
    void ApplyAppLocation();
    void ApplyDownloadOptions();
    void OnFastBootMenu();
    void SetStatus(const std::string& text);

    // Run control: the action of the Start button and of Enter.
    void OnStartOrCancel();
    void LockControlsForRun();
    void RestoreControlsAfterRun();

    // Open file actions.
    void OnOpenAppFile();
    void OnOpenNvdsFile();
    void OnOpenDataFile();

    // Production menu: the station window (one, made when first asked for).
    void OnStationWindow();
    CStationDlg* stationWindow() const;

    // Production menu: a released job fixes every option control (shown and
    // locked, the port left to the operator) until it is closed, which puts
    // back what the controls held before. The station window shares it.
    void OnOpenJob();
    void OnCloseJob();
    JobSlot& jobSlot() const { return *m_jobSlot; }

    // The run request the controls describe as they stand.
    RunRequest currentRunRequest() const;

    // Help menu.
    void OnHelpContents();
    void OnHelpAbout();

    // Tools menu: the halyard-cli command of the controls as they stand, on
    // the clipboard.
    void OnCopyCommandLine();

    // Selects the port with this device path, or types it into COM Port
    // (halyard --port PATH; the settings file is not affected).
    void preselectPort(const QString& path);

    // Replaceable for tests: the Open file dialog and the PDF viewer.
    void setFileChooser(FileChooser chooser) { m_chooseFile = std::move(chooser); }
    void setDocumentOpener(DocumentOpener opener) { m_openDocument = std::move(opener); }

    // State that has no visible control.
    bool runActive() const { return m_worker != nullptr; }
    std::uint32_t hostBaud() const { return m_hostBaud; }
    const std::array<std::uint8_t, 4>& baudPayload() const { return m_baudPayload; }
    const std::string& statusText() const { return m_statusText; }
    const RunCounters& counters() const { return m_counters; }
    std::string field(Field f) const;
    const QStringList& flashClockItems() const { return m_flashClockItems; }
    QString flashClockText() const;
    const std::string& appFlashAddressText() const { return m_appFlashAddressText; }
    const std::string& dataFilePath() const { return m_dataFilePath; }
    const std::string& lastAppPath() const { return m_lastAppPath; }
    const std::string& lastNvdsPath() const { return m_lastNvdsPath; }
    const std::vector<std::string>& recentAppPaths() const { return m_recentAppPaths; }
    const std::vector<std::string>& recentNvdsPaths() const { return m_recentNvdsPaths; }
    bool sectorEraseSelected() const { return m_sectorErase; }
    bool fastBootBoxChecked() const { return m_fastBootBox; }
    const std::string& bootDurationText() const { return m_bootDurationText; }
    const RunImages& images() const { return *m_images; }
    const CIniOp& iniOp() const { return m_iniOp; }
    QAction* fastBootAction() const { return m_fastBootAction; }
    QMenuBar* menuBar() const { return m_menuBar; }

signals:
    // The worker of a run has ended and is gone.
    void runFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void done(int result) override;

private:
    // Start-up, in its fixed order.
    void InitMainWindow();
    void findControls();
    void buildMenus();
    void buildJobPanel();
    void connectReactions();
    void fillPortList();
    void fillFlashClockList(int crystalIndex);

    // Settings file.
    void LoadSettings();
    void restoreRecentList(const std::string& value, std::vector<std::string>& list, QComboBox* combo,
                           std::string& filePath);
    AppSettings collectSettings();
    void updateRecentList(std::vector<std::string>& list, QComboBox* combo, std::string& value);

    // A released job: its values into the controls and their locks, or the
    // controls as they were before it.
    struct ControlsBeforeJob {
        int crystal = 0;
        int baudRow = 0;
        QStringList flashClockItems;
        int flashClockIndex = 0;
        int location = 0;
        std::vector<bool> checks;  // the Options group's boxes, in lockedControls' order
        QString appFile, nvdsFile, dataFile;
        std::string dataFilePath;
        QString dataAddress;
        std::string appFlashAddress;
        bool fastBoot = false;
        bool chipErase = false, blockErase = false, sectorErase = true;
        std::vector<bool> enabled;  // lockedControls, then the Start button
        bool fastBootEnabled = true;
    };
    void onJobChanged();
    void showJob();
    void lockControlsForJob();
    ControlsBeforeJob controlsBeforeJob() const;
    void restoreControls(const ControlsBeforeJob& before);

    // Run control.
    void startRun();
    void cancelRun();
    void launchRun(const RunRequest& request, const OperationOptions& options);
    void setStartButtonText(const char* text);
    bool startButtonSaysStart() const;
    void onWorkerFinished();
    // Waits, processing events, until the worker of the last run has ended.
    void waitForWorker();
    // Cancels a run that is still alive and waits for its worker; used when
    // the window closes.
    void endRunForClose();
    std::vector<QWidget*> lockedControls() const;

    // Reports of a run, on the user-interface thread (IRunView).
    void runStatus(const std::string& text) override;
    void runMessage(const Message& message, std::function<void()> dismissed) override;
    void runField(Field field, const std::string& text) override;
    void runProgress(std::uint64_t done, std::uint64_t total) override;
    void runConnected() override;
    void runEnded(RunOutcome outcome) override;
    std::optional<AppSettings> runSettingsToSave() override;

    // Loaders and checks on the user-interface thread report here.
    class DirectObserver;
    friend class DirectObserver;
    std::unique_ptr<IObserver> m_directObserver;

    // Controls.
    QMenuBar* m_menuBar = nullptr;
    QPointer<CStationDlg> m_stationWindow;
    QAction* m_fastBootAction = nullptr;
    QComboBox* m_deviceCombo = nullptr;
    QComboBox* m_crystalCombo = nullptr;
    QComboBox* m_interfaceCombo = nullptr;
    CPortComboBox* m_comPortCombo = nullptr;
    QComboBox* m_baudCombo = nullptr;
    QComboBox* m_locationCombo = nullptr;
    QLineEdit* m_dataAddrEdit = nullptr;
    QPushButton* m_openAppButton = nullptr;
    CXTipComboBox* m_appFileCombo = nullptr;
    QPushButton* m_openNvdsButton = nullptr;
    CXTipComboBox* m_nvdsFileCombo = nullptr;
    QPushButton* m_openDataButton = nullptr;
    QComboBox* m_dataFileCombo = nullptr;
    QCheckBox* m_downloadAppCheck = nullptr;
    QCheckBox* m_downloadNvdsCheck = nullptr;
    QCheckBox* m_downloadDataCheck = nullptr;
    QCheckBox* m_verifyCheck = nullptr;
    QCheckBox* m_flashLockCheck = nullptr;
    QCheckBox* m_otaCheck = nullptr;
    QPushButton* m_startButton = nullptr;
    QLineEdit* m_statusLine = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QAction* m_copyCommandAction = nullptr;
    QAction* m_openJobAction = nullptr;
    QAction* m_closeJobAction = nullptr;
    // The open job's name, version, digest and images, under the status.
    QGroupBox* m_jobPanel = nullptr;
    QLabel* m_jobTitle = nullptr;
    QLabel* m_jobImages = nullptr;
    QSize m_sizeWithoutJob;

    // The file path fields that the settings file sets at start-up, shown as
    // the file combos' texts at its end.
    std::string m_appFilePath;
    std::string m_nvdsFilePath;

    // Fields the operator never sees.
    QStringList m_flashClockItems;
    int m_flashClockIndex = -1;
    std::string m_appFlashAddressText;
    std::string m_resetAddressText;
    std::map<Field, std::string> m_fields;
    bool m_chipErase = false;
    bool m_blockErase = false;
    bool m_sectorErase = true;
    bool m_fastBootBox = false;
    std::string m_bootDurationText;

    // Long-lived state.
    CSerialPort m_serialPort;
    std::unique_ptr<RunImages> m_images;
    CIniOp m_iniOp;
    std::vector<std::string> m_recentAppPaths;
    std::vector<std::string> m_recentNvdsPaths;
    std::string m_lastAppPath;
    std::string m_lastNvdsPath;
    std::string m_dataFilePath;
    std::atomic<bool> m_cancelRequested{false};
    std::uint32_t m_hostBaud = 0;
    std::array<std::uint8_t, 4> m_baudPayload{};
    std::string m_statusText;
    RunCounters m_counters;

    // The run and the window's own state around it.
    RunWorker* m_worker = nullptr;
    bool m_closing = false;      // the window is going: worker calls return at once
    bool m_waitingForRun = false;  // Start waits for the previous worker
    QPointer<QMessageBox> m_runBox;  // the box a worker waits on
    std::function<void()> m_runBoxDismissed;

    // The released job, shared with the station window, and what the
    // controls held before it was opened.
    JobSlot* m_jobSlot = nullptr;
    std::unique_ptr<ControlsBeforeJob> m_beforeJob;

    FileChooser m_chooseFile;
    DocumentOpener m_openDocument;
};

}  // namespace halyard
