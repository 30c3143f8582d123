// The three Open file actions: pick a file, make it the image's path, and
// load the application or NVDS image at once (the data file is read only at
// Start).
#include "ui/main_dialog.h"

#include "images/image_files.h"
#include "ui/tip_combo_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>

namespace halyard {
namespace {

constexpr const char* kOpenFileTitle = "Open";

// Where the application dialog starts before anything was picked: the
// BinFiles folder beside the installation, when there is one.
QString binFilesFolder()
{
    const QFileInfo folder(QDir::current().filePath(QString::fromLatin1(kBinFilesFolder)));
    return folder.isDir() ? QDir::cleanPath(folder.absoluteFilePath()) + QLatin1Char('/') : QString();
}

}  // namespace

void CHalyardDlg::OnOpenAppFile()
{
    // The file picked last is handed over as it is, file name included.
    const QString initial = m_lastAppPath.empty() ? binFilesFolder() : QString::fromStdString(m_lastAppPath);
    const QString path = m_chooseFile(
        this, FileChoice{QString::fromLatin1(kOpenFileTitle), initial, QString::fromLatin1(kImageFileFilter)});
    if (path.isEmpty())
        return;
    m_appFileCombo->setEditText(path);
    m_lastAppPath = path.toStdString();
    if (LoadAppImage(m_images->app, m_lastAppPath, m_otaCheck->isChecked(), m_appFlashAddressText,
                     *m_directObserver)) {
        m_downloadAppCheck->setChecked(true);
        ApplyDownloadOptions();
    }
}

void CHalyardDlg::OnOpenNvdsFile()
{
    const QString path = m_chooseFile(this, FileChoice{QString::fromLatin1(kOpenFileTitle),
                                                       QString::fromStdString(m_lastNvdsPath),
                                                       QString::fromLatin1(kNvdsFileFilter)});
    if (path.isEmpty())
        return;
    m_nvdsFileCombo->setEditText(path);
    m_lastNvdsPath = path.toStdString();
    if (LoadNvdsImage(m_images->nvds, m_lastNvdsPath, *m_directObserver)) {
        m_downloadNvdsCheck->setChecked(true);
        ApplyDownloadOptions();
    }
}

void CHalyardDlg::OnOpenDataFile()
{
    m_dataFilePath.clear();
    const QString path =
        m_chooseFile(this, FileChoice{QString::fromLatin1(kOpenFileTitle), {}, QString::fromLatin1(kImageFileFilter)});
    if (!path.isEmpty())
        m_dataFilePath = path.toStdString();
    // Cancelling clears the path: the combo only ever shows what was picked.
    m_dataFileCombo->setEditText(QString::fromStdString(m_dataFilePath));
}

}  // namespace halyard
