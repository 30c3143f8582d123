// A released job in the main window: Production > Open job... reads and
// checks it (job_slot.h), every option control then shows the job's value
// and stays locked, the port left to the operator, and the job's name,
// version, digest and images are shown under the status. Close job puts
// back what the controls held and how they were enabled before.
#include "ui/main_dialog.h"

#include "ui/job_slot.h"
#include "ui/port_combo_box.h"
#include "ui/station_window.h"
#include "ui/tip_combo_box.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace halyard {

void CHalyardDlg::OnOpenJob()
{
    if (m_jobSlot->refuseWhileBusy(this))
        return;
    const QString folder =
        m_jobSlot->job() ? QFileInfo(QString::fromStdString(m_jobSlot->job()->path)).absolutePath() : QString();
    const QString path = m_chooseFile(
        this, FileChoice{QStringLiteral("Open job"), folder, QString::fromLatin1(kJobFileFilter)});
    if (!path.isEmpty())
        m_jobSlot->open(path, this);
}

void CHalyardDlg::OnCloseJob()
{
    m_jobSlot->close(this);
}

void CHalyardDlg::onJobChanged()
{
    const OpenJob* open = m_jobSlot->job();
    if (open) {
        if (!m_beforeJob)
            m_beforeJob = std::make_unique<ControlsBeforeJob>(controlsBeforeJob());
        showJob();
        lockControlsForJob();
    } else if (m_beforeJob) {
        restoreControls(*m_beforeJob);
        m_beforeJob.reset();
    }

    m_jobPanel->setVisible(open != nullptr);
    if (open) {
        m_jobTitle->setText(jobTitleText(*open));
        m_jobImages->setText(jobImagesText(*open));
        // Under the Status group, as wide and as far in from the sides.
        const auto* status = findChild<QGroupBox*>(QStringLiteral("statusGroup"));
        const int left = status->x();
        const int width = status->width();
        const int height = std::max(m_jobPanel->heightForWidth(width), m_jobPanel->sizeHint().height());
        m_jobPanel->setGeometry(left, m_sizeWithoutJob.height(), width, height);
        setFixedSize(m_sizeWithoutJob.width(), m_sizeWithoutJob.height() + height + left / 2);
    } else {
        setFixedSize(m_sizeWithoutJob);
    }
}

// The job's values, set as the program sets values (no reaction runs that
// would change a box the job fixes).
void CHalyardDlg::showJob()
{
    const RunRequest& r = m_jobSlot->job()->request;
    m_crystalCombo->setCurrentIndex(static_cast<int>(r.crystal));
    OnCrystalChanged();
    m_baudCombo->setCurrentIndex(static_cast<int>(r.baudRow));
    OnBaudrateChanged();
    const QString clock = QString::fromStdString(r.flashClockText);
    if (!m_flashClockItems.contains(clock))
        m_flashClockItems << clock;
    m_flashClockIndex = static_cast<int>(m_flashClockItems.indexOf(clock));
    m_locationCombo->setCurrentIndex(r.options.appLocation == AppLocation::Sram ? 0 : 1);

    const OperationOptions& o = r.options;
    m_downloadAppCheck->setChecked(o.downloadApp);
    m_downloadNvdsCheck->setChecked(o.downloadNvds);
    m_downloadDataCheck->setChecked(o.downloadData);
    m_verifyCheck->setChecked(o.verify);
    m_flashLockCheck->setChecked(o.flashLock);
    m_otaCheck->setChecked(o.ota);
    m_fastBootAction->setChecked(o.fastBoot);

    m_appFileCombo->setEditText(QString::fromStdString(r.appPath));
    m_nvdsFileCombo->setEditText(QString::fromStdString(r.nvdsPath));
    m_dataFilePath = r.dataPath;
    m_dataFileCombo->setEditText(QString::fromStdString(r.dataPath));
    m_dataAddrEdit->setText(QString::fromStdString(r.dataAddressText));
    m_appFlashAddressText = r.appFlashAddressText;
}

// Every option control locked; the port stays the operator's.
void CHalyardDlg::lockControlsForJob()
{
    for (QWidget* control : lockedControls())
        control->setEnabled(control == m_comPortCombo);
    m_fastBootAction->setEnabled(false);
    m_startButton->setEnabled(true);
}

CHalyardDlg::ControlsBeforeJob CHalyardDlg::controlsBeforeJob() const
{
    ControlsBeforeJob c;
    c.crystal = m_crystalCombo->currentIndex();
    c.baudRow = m_baudCombo->currentIndex();
    c.flashClockItems = m_flashClockItems;
    c.flashClockIndex = m_flashClockIndex;
    c.location = m_locationCombo->currentIndex();
    for (QWidget* control : lockedControls()) {
        if (auto* box = qobject_cast<QCheckBox*>(control))
            c.checks.push_back(box->isChecked());
        c.enabled.push_back(control->isEnabled());
    }
    c.enabled.push_back(m_startButton->isEnabled());
    c.appFile = m_appFileCombo->currentText();
    c.nvdsFile = m_nvdsFileCombo->currentText();
    c.dataFile = m_dataFileCombo->currentText();
    c.dataFilePath = m_dataFilePath;
    c.dataAddress = m_dataAddrEdit->text();
    c.appFlashAddress = m_appFlashAddressText;
    c.fastBoot = m_fastBootAction->isChecked();
    c.fastBootEnabled = m_fastBootAction->isEnabled();
    c.chipErase = m_chipErase;
    c.blockErase = m_blockErase;
    c.sectorErase = m_sectorErase;
    return c;
}

void CHalyardDlg::restoreControls(const ControlsBeforeJob& c)
{
    m_crystalCombo->setCurrentIndex(c.crystal);
    OnCrystalChanged();
    m_baudCombo->setCurrentIndex(c.baudRow);
    OnBaudrateChanged();
    m_flashClockItems = c.flashClockItems;
    m_flashClockIndex = c.flashClockIndex;
    m_locationCombo->setCurrentIndex(c.location);
    std::size_t check = 0;
    std::size_t enabled = 0;
    for (QWidget* control : lockedControls()) {
        if (auto* box = qobject_cast<QCheckBox*>(control))
            box->setChecked(c.checks[check++]);
        control->setEnabled(c.enabled[enabled++]);
    }
    m_startButton->setEnabled(c.enabled[enabled]);
    m_appFileCombo->setEditText(c.appFile);
    m_nvdsFileCombo->setEditText(c.nvdsFile);
    m_dataFileCombo->setEditText(c.dataFile);
    m_dataFilePath = c.dataFilePath;
    m_dataAddrEdit->setText(c.dataAddress);
    m_appFlashAddressText = c.appFlashAddress;
    m_fastBootAction->setChecked(c.fastBoot);
    m_fastBootAction->setEnabled(c.fastBootEnabled);
    m_chipErase = c.chipErase;
    m_blockErase = c.blockErase;
    m_sectorErase = c.sectorErase;
}

}  // namespace halyard
