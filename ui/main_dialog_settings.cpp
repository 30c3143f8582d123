// The settings file between the controls and the file: loading at start-up
// with the change reactions, and collecting the values to save after a
// successful run (the worker writes the file).
#include "ui/main_dialog.h"

#include "ui/port_combo_box.h"
#include "settings/recent_files.h"
#include "ui/tip_combo_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

namespace halyard {
namespace {

std::vector<std::string> itemsOf(const QComboBox& combo)
{
    std::vector<std::string> items;
    items.reserve(static_cast<std::size_t>(combo.count()));
    for (int i = 0; i < combo.count(); ++i)
        items.push_back(combo.itemText(i).toStdString());
    return items;
}

// Selects the first item that begins with text, ignoring case; nothing
// changes when none does or the text is empty.
void selectByText(QComboBox* combo, const std::string& text)
{
    const int index = findItemByPrefix(itemsOf(*combo), text);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

// Appends entries without changing what the combo shows or selects (an
// empty combo would otherwise select its first new entry).
void appendKeepingSelection(QComboBox* combo, const std::vector<std::string>& entries)
{
    if (entries.empty())
        return;
    const int index = combo->currentIndex();
    const QString text = combo->currentText();
    for (const std::string& entry : entries)
        combo->addItem(QString::fromStdString(entry));
    combo->setCurrentIndex(index);
    if (combo->isEditable())
        combo->setEditText(text);
}

}  // namespace

void CHalyardDlg::LoadSettings()
{
    AppSettings s;
    s.load(m_iniOp);

    selectByText(m_deviceCombo, s.device);
    selectByText(m_crystalCombo, s.osc);
    OnCrystalChanged();
    selectByText(m_interfaceCombo, s.interfaceName);
    OnInterfaceChanged();
    // A port the list does not show now (a typed device path, an adapter not
    // plugged in) stays as typed text: the run uses it, not another port.
    m_comPortCombo->restorePort(QString::fromStdString(s.comPort));
    selectByText(m_baudCombo, s.baudRate);
    OnBaudrateChanged();
    selectByText(m_locationCombo, s.appLocation);
    ApplyAppLocation();
    const int clock = findItemByPrefix(
        [this] {
            std::vector<std::string> items;
            for (const QString& item : m_flashClockItems)
                items.push_back(item.toStdString());
            return items;
        }(),
        s.flashClk);
    if (clock >= 0)
        m_flashClockIndex = clock;

    restoreRecentList(s.appFilePath, m_recentAppPaths, m_appFileCombo, m_appFilePath);
    restoreRecentList(s.nvdsFilePath, m_recentNvdsPaths, m_nvdsFileCombo, m_nvdsFilePath);

    // Sector erase, whatever the file says.
    m_chipErase = false;
    m_sectorErase = true;

    m_downloadAppCheck->setChecked(s.downloadApp);
    m_downloadNvdsCheck->setChecked(s.downloadNvds);
    m_verifyCheck->setChecked(s.verify);
    m_flashLockCheck->setChecked(s.protect);
    m_otaCheck->setChecked(s.ota);
    m_fastBootBox = s.fastBoot;
    m_downloadDataCheck->setChecked(s.downloadDataFile);

    m_bootDurationText = s.bootDurVal;
}

void CHalyardDlg::restoreRecentList(const std::string& value, std::vector<std::string>& list, QComboBox* combo,
                                    std::string& filePath)
{
    const RestoredRecentList restored = halyard::restoreRecentList(value);
    list.insert(list.end(), restored.elements.begin(), restored.elements.end());
    appendKeepingSelection(combo, restored.dropDown);
    if (restored.filePath) {
        filePath = *restored.filePath;
        selectByText(combo, filePath);
    }
}

void CHalyardDlg::updateRecentList(std::vector<std::string>& list, QComboBox* combo, std::string& value)
{
    std::vector<std::string> dropDown = itemsOf(*combo);
    const std::size_t shown = dropDown.size();
    value = halyard::updateRecentList(list, combo->currentText().toStdString(), dropDown);
    appendKeepingSelection(combo, std::vector<std::string>(dropDown.begin() + static_cast<std::ptrdiff_t>(shown),
                                                           dropDown.end()));
}

AppSettings CHalyardDlg::collectSettings()
{
    AppSettings s;
    s.device = m_deviceCombo->currentText().toStdString();
    s.osc = m_crystalCombo->currentText().toStdString();
    s.interfaceName = m_interfaceCombo->currentText().toStdString();
    s.comPort = m_comPortCombo->currentText().toStdString();
    s.baudRate = m_baudCombo->currentText().toStdString();
    s.appLocation = m_locationCombo->currentText().toStdString();
    s.flashClk = flashClockText().toStdString();
    updateRecentList(m_recentAppPaths, m_appFileCombo, s.appFilePath);
    updateRecentList(m_recentNvdsPaths, m_nvdsFileCombo, s.nvdsFilePath);
    s.sectorErase = m_sectorErase;
    s.downloadApp = m_downloadAppCheck->isChecked();
    s.downloadNvds = m_downloadNvdsCheck->isChecked();
    s.protect = m_flashLockCheck->isChecked();
    s.verify = m_verifyCheck->isChecked();
    s.preBinPath = m_lastAppPath;
    s.preNvdsPath = m_lastNvdsPath;
    s.ota = m_otaCheck->isChecked();
    s.fastBoot = m_fastBootBox;
    s.downloadDataFile = m_downloadDataCheck->isChecked();
    s.dataAddrVal = m_dataAddrEdit->text().toStdString();
    s.bootDurVal = m_bootDurationText;
    return s;
}

}  // namespace halyard
