// Run control: Start's checks and the launch of the worker, Cancel, what the
// worker reports while it runs, ending a run when the window closes, and the
// run request as a halyard-cli command line.
//
// The user-interface thread never blocks on the worker: where it must wait
// for one to end (a Start right after a Cancel, closing the window) it runs a
// local event loop, which also carries out the worker's calls meanwhile.
#include "ui/main_dialog.h"

#include "protocol/baud_table.h"
#include "operation/run_messages.h"
#include "protocol/messages.h"
#include "ui/command_line.h"
#include "ui/job_slot.h"
#include "ui/message_box.h"
#include "ui/port_combo_box.h"
#include "images/ota_loader_location.h"
#include "images/start_checks.h"
#include "ui/run_worker.h"
#include "ui/tip_combo_box.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

namespace halyard {
namespace {

// The progress bar's resolution.
constexpr int kProgressSteps = 1000;

}  // namespace

void CHalyardDlg::OnStartOrCancel()
{
    if (m_closing || m_waitingForRun)
        return;
    if (startButtonSaysStart())
        startRun();
    else
        cancelRun();
}

void CHalyardDlg::startRun()
{
    // The worker of a cancelled run may still be on its way out; it must have
    // seen the cancel flag (and left the port and the images) before they are
    // used again.
    if (m_worker) {
        m_waitingForRun = true;
        waitForWorker();
        m_waitingForRun = false;
        if (m_closing)
            return;
    }

    // A board of a job that gives identities takes its value from a record:
    // only a station runs such a job.
    if (const OpenJob* open = m_jobSlot->job(); open && (open->identity || !open->fields.empty())) {
        execMessageBox(Message{open->identity ? "This job gives every board an identity: run it from Production > Station..."
                                              : "This job gives every board its own data fields: run it from Production > Station...",
                               {}, MessageIcon::None},
                       this);
        return;
    }

    const RunRequest request = currentRunRequest();
    const std::optional<OperationOptions> options = PrepareRun(
        request, *m_images, portTestOf(m_serialPort, request, *m_directObserver), *m_directObserver);
    if (!options || m_closing)
        return;
    launchRun(request, *options);
}

RunRequest CHalyardDlg::currentRunRequest() const
{
    // An open job fixes everything but the port.
    if (const OpenJob* open = m_jobSlot->job()) {
        RunRequest request = open->request;
        request.portName = m_comPortCombo->portName().toStdString();
        return request;
    }
    RunRequest request;
    request.portName = m_comPortCombo->portName().toStdString();
    request.crystal =
        m_crystalCombo->currentIndex() == static_cast<int>(Crystal::Mhz32) ? Crystal::Mhz32 : Crystal::Mhz16;
    request.baudRow = static_cast<std::size_t>(m_baudCombo->currentIndex());
    request.flashClockText = flashClockText().toStdString();

    OperationOptions& o = request.options;
    o.appLocation = m_locationCombo->currentIndex() == 0 ? AppLocation::Sram : AppLocation::Flash;
    o.downloadApp = m_downloadAppCheck->isChecked();
    o.downloadNvds = m_downloadNvdsCheck->isChecked();
    o.downloadData = m_downloadDataCheck->isChecked();
    o.verify = m_verifyCheck->isChecked();
    o.flashLock = m_flashLockCheck->isChecked();
    o.ota = m_otaCheck->isChecked();
    o.fastBoot = m_fastBootAction->isChecked();

    request.appPath = m_appFileCombo->currentText().toStdString();
    request.nvdsPath = m_nvdsFileCombo->currentText().toStdString();
    request.dataPath = m_dataFilePath;
    request.appFlashAddressText = m_appFlashAddressText;
    request.dataAddressText = m_dataAddrEdit->text().toStdString();
    request.otaLoaderPath = otaLoaderFile(QCoreApplication::applicationDirPath().toStdString());
    return request;
}

void CHalyardDlg::OnCopyCommandLine()
{
    // halyard-cli is installed beside the dialog.
    const std::string cli = (QCoreApplication::applicationDirPath() + QStringLiteral("/halyard-cli")).toStdString();
    const RunRequest request = currentRunRequest();
    // With a job open, the job's file: its options are the job's to give.
    const OpenJob* open = m_jobSlot->job();
    const std::vector<std::string> args = open
                                              ? std::vector<std::string>{"program", "--port", request.portName, "--job",
                                                                         open->path}
                                              : programArguments(request);
    QGuiApplication::clipboard()->setText(QString::fromStdString(commandLine(cli, args)));
}

void CHalyardDlg::launchRun(const RunRequest& request, const OperationOptions& options)
{
    LockControlsForRun();
    setStartButtonText(kCancelText);
    SetStatus(texts::kWaitingForConnection);
    m_progressBar->setValue(0);
    m_cancelRequested = false;

    RunJob job;
    job.inputs = operationInputs(request, options, *m_images, m_counters);
    // A job's run proves what it wrote as the job asks; a plain run keeps
    // the target's own checks.
    if (const OpenJob* open = m_jobSlot->job())
        job.inputs.readback = open->job.readback;
    job.nvdsPath = request.nvdsPath;
    job.ini = &m_iniOp;

    m_worker = new RunWorker(m_serialPort, m_cancelRequested, std::move(job), this, *this);
    // Emitted on the worker's thread, carried out here.
    connect(m_worker, &QThread::finished, this, &CHalyardDlg::onWorkerFinished, Qt::QueuedConnection);
    m_worker->startRun();
}

void CHalyardDlg::cancelRun()
{
    m_cancelRequested = true;
    m_serialPort.close();  // from this thread only a request; the worker closes it
    RestoreControlsAfterRun();
    m_progressBar->setValue(0);
    SetStatus(texts::kNotConnected);
    setStartButtonText(kStartText);
}

std::vector<QWidget*> CHalyardDlg::lockedControls() const
{
    return {m_deviceCombo,     m_locationCombo,     m_interfaceCombo,    m_crystalCombo,   m_comPortCombo,
            m_baudCombo,       m_openAppButton,     m_openNvdsButton,    m_openDataButton, m_appFileCombo,
            m_nvdsFileCombo,   m_dataFileCombo,     m_dataAddrEdit,      m_downloadAppCheck,
            m_downloadNvdsCheck, m_downloadDataCheck, m_verifyCheck,     m_flashLockCheck, m_otaCheck};
}

void CHalyardDlg::LockControlsForRun()
{
    for (QWidget* control : lockedControls())
        control->setEnabled(false);
}

void CHalyardDlg::RestoreControlsAfterRun()
{
    // With a job open only the port comes back: the rules would change
    // boxes that the job fixes.
    if (m_jobSlot->job()) {
        lockControlsForJob();
        return;
    }
    for (QWidget* control : lockedControls())
        control->setEnabled(true);
    ApplyDownloadOptions();
}

void CHalyardDlg::onWorkerFinished()
{
    RunWorker* worker = m_worker;
    m_worker = nullptr;
    if (worker) {
        worker->waitUntilFinished();  // it has left run(): returns at once
        delete worker;
    }
    emit runFinished();
}

void CHalyardDlg::waitForWorker()
{
    if (!m_worker)
        return;
    QEventLoop loop;
    connect(this, &CHalyardDlg::runFinished, &loop, &QEventLoop::quit);
    loop.exec();
}

void CHalyardDlg::endRunForClose()
{
    m_closing = true;
    if (!m_worker)
        return;
    m_cancelRequested = true;
    m_serialPort.close();
    // A worker waiting on a box goes on as soon as the box is gone.
    if (m_runBox)
        m_runBox->done(QMessageBox::Ok);
    waitForWorker();
}

void CHalyardDlg::closeEvent(QCloseEvent* event)
{
    endRunForClose();
    QDialog::closeEvent(event);
}

void CHalyardDlg::done(int result)
{
    endRunForClose();
    QDialog::done(result);
}

void CHalyardDlg::runStatus(const std::string& text)
{
    if (!m_closing)
        SetStatus(text);
}

void CHalyardDlg::runMessage(const Message& message, std::function<void()> dismissed)
{
    // A cancelled run ends silently; a closing window shows nothing more.
    if (m_closing || m_cancelRequested) {
        dismissed();
        return;
    }
    // Shown without a nested event loop: the worker waits, this thread goes on.
    QMessageBox* box = makeMessageBox(message, this);
    box->setWindowModality(Qt::ApplicationModal);
    connect(box, &QMessageBox::finished, this, [box, dismissed] {
        box->deleteLater();
        dismissed();
    });
    m_runBox = box;
    box->show();
}

void CHalyardDlg::runField(Field field, const std::string& text)
{
    if (m_closing)
        return;
    if (field == Field::ResetAddress)
        m_resetAddressText = text;
    else
        m_fields[field] = text;
}

void CHalyardDlg::runProgress(std::uint64_t done, std::uint64_t total)
{
    // A cancelled worker may report once more before it sees the flag.
    if (m_closing || m_cancelRequested || total == 0)
        return;
    m_progressBar->setValue(static_cast<int>(std::min<std::uint64_t>(done, total) * kProgressSteps / total));
}

void CHalyardDlg::runConnected()
{
    if (!m_closing)
        m_startButton->setEnabled(false);
}

void CHalyardDlg::runEnded(RunOutcome)
{
    if (m_closing)
        return;
    setStartButtonText(kStartText);
    RestoreControlsAfterRun();
    m_startButton->setEnabled(true);
    m_progressBar->setValue(0);
}

std::optional<AppSettings> CHalyardDlg::runSettingsToSave()
{
    // The job's values are not the operator's choices: the settings file
    // keeps the operator's own.
    if (m_closing || m_jobSlot->job())
        return std::nullopt;
    return collectSettings();
}

}  // namespace halyard
