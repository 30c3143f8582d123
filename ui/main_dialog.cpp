// The main window: building it, its start-up, the option reactions that keep
// the choices consistent, and Enter as the Start/Cancel key.
#include "ui/main_dialog.h"

#include "ui/station_window.h"

#include "link/port_enumeration.h"
#include "protocol/baud_table.h"
#include "protocol/target_facts.h"
#include "operation/run_messages.h"
#include "ui/about_dialog.h"
#include "ui/dialog_layout.h"
#include "ui/job_slot.h"
#include "ui/message_box.h"
#include "ui/port_combo_box.h"
#include "ui/run_worker.h"
#include "ui/station_window.h"
#include "ui/tip_combo_box.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

// The icon lives in a static library: its resources must be registered by hand.
static void initHalyardResources()
{
    Q_INIT_RESOURCE(halyard);
}

namespace halyard {
namespace {

constexpr const char* kDevices[] = {"KX40X"};
constexpr const char* kCrystals[] = {"16", "32"};
constexpr const char* kInterfaces[] = {"UART"};
constexpr const char* kLocations[] = {"SRAM", "FLASH"};
constexpr int kLocationSram = 0;
constexpr int kLocationFlash = 1;

constexpr const char* kDefaultBootDuration = "80000";
constexpr const char* kStartupResetAddressText = "0x100000d4";
constexpr const char* kIconPath = ":/halyard/halyard.png";

template <std::size_t N>
void fillCombo(QComboBox* combo, const char* const (&items)[N])
{
    combo->clear();
    for (const char* item : items)
        combo->addItem(QString::fromLatin1(item));
}

bool isEnterKey(const QKeyEvent& key)
{
    const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
    return (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && mods == Qt::NoModifier;
}

QString chooseWithFileDialog(QWidget* parent, const FileChoice& choice)
{
    return QFileDialog::getOpenFileName(parent, choice.title, choice.initialFolder, choice.filter);
}

}  // namespace

// Start's loaders and checks run on the user-interface thread: their boxes are
// shown at once and block until dismissed.
class CHalyardDlg::DirectObserver final : public IObserver {
public:
    explicit DirectObserver(CHalyardDlg& dialog) : m_dialog(dialog) {}
    void setStatus(const std::string& text) override { m_dialog.SetStatus(text); }
    void showMessage(const Message& message) override { execMessageBox(message, &m_dialog); }
    void setField(Field field, const std::string& text) override { m_dialog.runField(field, text); }

private:
    CHalyardDlg& m_dialog;
};

CHalyardDlg::CHalyardDlg(QWidget* parent)
    : QDialog(parent),
      m_images(std::make_unique<RunImages>()),
      m_chooseFile(chooseWithFileDialog),
      m_openDocument(openWithAssociatedViewer)
{
    initHalyardResources();
    setWindowTitle(QString::fromUtf8(kMainWindowCaption));
    // Caption, system menu, minimize and close; fixed size, no maximize.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    m_directObserver = std::make_unique<DirectObserver>(*this);
    m_jobSlot = new JobSlot(this);
    m_jobSlot->setBusy([this] { return runActive() || (m_stationWindow && m_stationWindow->running()); });

    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    const DialogUnitScale scale = DialogUnitScale(font()).fittingLabels(mainDialogControls(), font());
    const QSize area = buildDialogControls(content, mainDialogControls(), scale);
    buildMenus();
    const int menuHeight = m_menuBar->sizeHint().height();
    m_menuBar->setGeometry(0, 0, area.width(), menuHeight);
    content->setGeometry(0, menuHeight, area.width(), area.height());
    m_sizeWithoutJob = QSize(area.width(), menuHeight + area.height());
    setFixedSize(m_sizeWithoutJob);
    buildJobPanel();

    findControls();
    connectReactions();
    qApp->installEventFilter(this);
    InitMainWindow();
}

CHalyardDlg::~CHalyardDlg()
{
    // The worker uses the port, the images and this window until it ends.
    endRunForClose();
    // A station still running stops (its boards under way recorded as
    // cancelled) while this window, whose settings it locked, still stands.
    delete m_stationWindow.data();
}

void CHalyardDlg::findControls()
{
    const auto find = [this]<typename W>(W*& control, const char* name) {
        control = findChild<W*>(QString::fromLatin1(name));
        Q_ASSERT(control);
    };
    find(m_deviceCombo, "deviceCombo");
    find(m_crystalCombo, "crystalCombo");
    find(m_interfaceCombo, "interfaceCombo");
    find(m_comPortCombo, "comPortCombo");
    find(m_baudCombo, "baudCombo");
    find(m_locationCombo, "locationCombo");
    find(m_dataAddrEdit, "dataAddrEdit");
    find(m_openAppButton, "openAppButton");
    find(m_appFileCombo, "appFileCombo");
    find(m_openNvdsButton, "openNvdsButton");
    find(m_nvdsFileCombo, "nvdsFileCombo");
    find(m_openDataButton, "openDataButton");
    find(m_dataFileCombo, "dataFileCombo");
    find(m_downloadAppCheck, "downloadAppCheck");
    find(m_downloadNvdsCheck, "downloadNvdsCheck");
    find(m_downloadDataCheck, "downloadDataCheck");
    find(m_verifyCheck, "verifyCheck");
    find(m_flashLockCheck, "flashLockCheck");
    find(m_otaCheck, "otaCheck");
    find(m_startButton, "startButton");
    find(m_statusLine, "statusLine");
    find(m_progressBar, "progressBar");
}

void CHalyardDlg::buildMenus()
{
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("menuBar"));
    m_menuBar->setNativeMenuBar(false);  // it belongs to this window, not to a desktop-wide bar

    QMenu* help = m_menuBar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    QAction* contents = help->addAction(QStringLiteral("Contents..."));
    contents->setObjectName(QStringLiteral("helpContentsAction"));
    connect(contents, &QAction::triggered, this, &CHalyardDlg::OnHelpContents);
    QAction* about = help->addAction(QStringLiteral("About"));
    about->setObjectName(QStringLiteral("helpAboutAction"));
    connect(about, &QAction::triggered, this, &CHalyardDlg::OnHelpAbout);

    QMenu* options = m_menuBar->addMenu(QStringLiteral("&Options"));
    options->setObjectName(QStringLiteral("optionsMenu"));
    // A checkable action toggles its own check mark when chosen; Start reads it.
    m_fastBootAction = options->addAction(QStringLiteral("Fast boot (for KX40X_B4)"));
    m_fastBootAction->setObjectName(QStringLiteral("fastBootAction"));
    m_fastBootAction->setCheckable(true);
    m_fastBootAction->setChecked(false);

    QMenu* production = m_menuBar->addMenu(QStringLiteral("&Production"));
    production->setObjectName(QStringLiteral("productionMenu"));
    QAction* station = production->addAction(QStringLiteral("Station..."));
    station->setObjectName(QStringLiteral("stationWindowAction"));
    connect(station, &QAction::triggered, this, &CHalyardDlg::OnStationWindow);
    production->addSeparator();
    m_openJobAction = production->addAction(QStringLiteral("Open job..."));
    m_openJobAction->setObjectName(QStringLiteral("openJobAction"));
    connect(m_openJobAction, &QAction::triggered, this, &CHalyardDlg::OnOpenJob);
    m_closeJobAction = production->addAction(QStringLiteral("Close job"));
    m_closeJobAction->setObjectName(QStringLiteral("closeJobAction"));
    connect(m_closeJobAction, &QAction::triggered, this, &CHalyardDlg::OnCloseJob);

    QMenu* tools = m_menuBar->addMenu(QStringLiteral("&Tools"));
    tools->setObjectName(QStringLiteral("toolsMenu"));
    m_copyCommandAction = tools->addAction(QStringLiteral("Copy as command line"));
    m_copyCommandAction->setObjectName(QStringLiteral("copyCommandLineAction"));
    connect(m_copyCommandAction, &QAction::triggered, this, &CHalyardDlg::OnCopyCommandLine);
}

// The open job under the status group: hidden, and the window its own
// size, while no job is open.
void CHalyardDlg::buildJobPanel()
{
    m_jobPanel = new QGroupBox(QStringLiteral("Job"), this);
    m_jobPanel->setObjectName(QStringLiteral("jobPanel"));
    m_jobPanel->setAccessibleName(QStringLiteral("Job"));
    auto* layout = new QVBoxLayout(m_jobPanel);
    m_jobTitle = new QLabel(m_jobPanel);
    m_jobTitle->setObjectName(QStringLiteral("jobTitle"));
    m_jobTitle->setAccessibleName(QStringLiteral("Job name, version and digest"));
    m_jobTitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_jobImages = new QLabel(m_jobPanel);
    m_jobImages->setObjectName(QStringLiteral("jobImages"));
    m_jobImages->setAccessibleName(QStringLiteral("Job images"));
    m_jobImages->setWordWrap(true);
    layout->addWidget(m_jobTitle);
    layout->addWidget(m_jobImages);
    m_jobPanel->hide();
    connect(m_jobSlot, &JobSlot::changed, this, &CHalyardDlg::onJobChanged);
}

void CHalyardDlg::OnStationWindow()
{
    if (!m_stationWindow) {
        // The programming settings are this window's controls; they stay as
        // they are while the station runs.
        const auto lock = [this](bool locked) {
            if (locked)
                LockControlsForRun();
            else
                RestoreControlsAfterRun();
            m_startButton->setEnabled(!locked);
        };
        m_stationWindow = new CStationDlg([this] { return currentRunRequest(); }, lock, this, m_jobSlot);
        m_stationWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    }
    m_stationWindow->show();
    m_stationWindow->raise();
    m_stationWindow->activateWindow();
}

CStationDlg* CHalyardDlg::stationWindow() const
{
    return m_stationWindow;
}

void CHalyardDlg::connectReactions()
{
    // Only the operator's own changes react (activated, clicked), not changes
    // made by the program; the start-up and the settings file call the
    // reactions themselves, in the order they need.
    connect(m_crystalCombo, &QComboBox::activated, this, [this] { OnCrystalChanged(); });
    connect(m_baudCombo, &QComboBox::activated, this, [this] { OnBaudrateChanged(); });
    connect(m_interfaceCombo, &QComboBox::activated, this, [this] { OnInterfaceChanged(); });
    connect(m_locationCombo, &QComboBox::activated, this, [this] { ApplyAppLocation(); });
    connect(m_comPortCombo, &CPortComboBox::aboutToDropDown, this, &CHalyardDlg::OnComPortDropDown);
    for (QCheckBox* box : {m_downloadAppCheck, m_downloadNvdsCheck, m_downloadDataCheck})
        connect(box, &QCheckBox::clicked, this, [this] { ApplyDownloadOptions(); });
    connect(m_startButton, &QPushButton::clicked, this, &CHalyardDlg::OnStartOrCancel);
    connect(m_openAppButton, &QPushButton::clicked, this, &CHalyardDlg::OnOpenAppFile);
    connect(m_openNvdsButton, &QPushButton::clicked, this, &CHalyardDlg::OnOpenNvdsFile);
    connect(m_openDataButton, &QPushButton::clicked, this, &CHalyardDlg::OnOpenDataFile);
}

// The start-up, in an order that matters: the lists and defaults first, then
// the option rules, then the settings file (which may change any of them),
// then the option rules again over what it restored.
void CHalyardDlg::InitMainWindow()
{
    // The icon, also the application's where none is set. (The window has no
    // system menu here to add the About entry to; the Help menu has it.)
    const QIcon icon(QString::fromLatin1(kIconPath));
    setWindowIcon(icon);
    if (QApplication::windowIcon().isNull())
        QApplication::setWindowIcon(icon);
    // The button, the device and location lists and the fields with their
    // start-up texts.
    setStartButtonText(kStartText);
    fillCombo(m_deviceCombo, kDevices);
    m_deviceCombo->setCurrentIndex(0);
    fillCombo(m_locationCombo, kLocations);
    m_locationCombo->setCurrentIndex(kLocationFlash);
    m_dataAddrEdit->setText(QString::fromLatin1(kStartupDataAddressText));
    m_bootDurationText = kDefaultBootDuration;
    // Crystal and baud rate: 16 MHz at 115200 until the settings say otherwise.
    fillCombo(m_crystalCombo, kCrystals);
    m_crystalCombo->setCurrentIndex(static_cast<int>(Crystal::Mhz16));
    m_baudCombo->clear();
    for (const BaudRateRow& row : kBaudRateTable)
        m_baudCombo->addItem(QString::number(row.hostRate(Crystal::Mhz16)));
    m_baudCombo->setCurrentIndex(static_cast<int>(defaultBaudRow(Crystal::Mhz16)));
    OnBaudrateChanged();
    // The option boxes as a new operator finds them: application and verify.
    m_downloadAppCheck->setChecked(true);
    m_verifyCheck->setChecked(true);
    m_downloadNvdsCheck->setChecked(false);
    m_flashLockCheck->setChecked(false);
    m_otaCheck->setChecked(false);
    m_chipErase = false;
    m_blockErase = false;
    m_sectorErase = true;
    // No run yet: nothing connected, nothing cancelled, no counts.
    SetStatus(texts::kNotConnected);
    m_cancelRequested = false;
    m_counters = RunCounters{};
    // Fields the window keeps without showing them: the flash clock list of
    // the crystal and the application and reset addresses.
    fillFlashClockList(static_cast<int>(Crystal::Mhz16));
    m_appFlashAddressText = kStartupAppFlashAddressText;
    m_resetAddressText = kStartupResetAddressText;
    // The ports found now (the first preselected) and the interface.
    fillPortList();
    fillCombo(m_interfaceCombo, kInterfaces);
    m_interfaceCombo->setCurrentIndex(0);
    m_comPortCombo->setCurrentIndex(m_comPortCombo->count() > 0 ? 0 : -1);
    // The option rules over these defaults.
    ApplyAppLocation();
    OnInterfaceChanged();
    // The settings file of the working directory.
    m_iniOp.Init();
    LoadSettings();
    // The download rules over what the settings restored ("Fast Boot" and
    // the Boot Duration field are plain members, never shown), then the
    // restored file paths into their editable lists.
    ApplyDownloadOptions();
    m_appFileCombo->setEditText(QString::fromStdString(m_appFilePath));
    m_nvdsFileCombo->setEditText(QString::fromStdString(m_nvdsFilePath));
}

void CHalyardDlg::fillPortList()
{
    m_comPortCombo->setPorts(enumeratePorts());
}

void CHalyardDlg::fillFlashClockList(int crystalIndex)
{
    m_flashClockItems.clear();
    for (const char* clock : flashClocksOf(crystalIndex == static_cast<int>(Crystal::Mhz32) ? Crystal::Mhz32 : Crystal::Mhz16))
        m_flashClockItems << QString::fromLatin1(clock);
    m_flashClockIndex = 0;
}

QString CHalyardDlg::flashClockText() const
{
    if (m_flashClockIndex < 0 || m_flashClockIndex >= m_flashClockItems.size())
        return {};
    return m_flashClockItems[m_flashClockIndex];
}

std::string CHalyardDlg::field(Field f) const
{
    if (f == Field::ResetAddress)
        return m_resetAddressText;
    const auto it = m_fields.find(f);
    return it == m_fields.end() ? std::string() : it->second;
}

void CHalyardDlg::OnCrystalChanged()
{
    const int c = m_crystalCombo->currentIndex() == static_cast<int>(Crystal::Mhz32) ? 1 : 0;
    const Crystal crystal = static_cast<Crystal>(c);
    m_baudCombo->clear();
    for (const BaudRateRow& row : kBaudRateTable)
        m_baudCombo->addItem(QString::number(row.hostRate(crystal)));
    m_baudCombo->setCurrentIndex(static_cast<int>(defaultBaudRow(crystal)));
    fillFlashClockList(c);
    OnBaudrateChanged();
}

void CHalyardDlg::OnBaudrateChanged()
{
    const int b = m_baudCombo->currentIndex();
    if (b < 0 || b >= static_cast<int>(kBaudRateTable.size()))
        return;
    const Crystal crystal =
        m_crystalCombo->currentIndex() == static_cast<int>(Crystal::Mhz32) ? Crystal::Mhz32 : Crystal::Mhz16;
    const BaudRateRow& row = kBaudRateTable[static_cast<std::size_t>(b)];
    m_baudPayload = row.payload();
    m_hostBaud = row.hostRate(crystal);
}

void CHalyardDlg::OnInterfaceChanged()
{
    m_comPortCombo->setEnabled(true);
    m_baudCombo->setEnabled(true);
    OnBaudrateChanged();
}

void CHalyardDlg::OnComPortDropDown()
{
    const int index = m_comPortCombo->currentIndex();
    const QString text = m_comPortCombo->currentText();
    const bool typed = index < 0 || m_comPortCombo->itemText(index) != text;
    fillPortList();
    m_comPortCombo->setCurrentIndex(index < m_comPortCombo->count() ? index : -1);
    // A path the operator typed stays in the field until an entry is chosen.
    if (typed)
        m_comPortCombo->setEditText(text);
}

void CHalyardDlg::ApplyAppLocation()
{
    const bool sram = m_locationCombo->currentIndex() == kLocationSram;
    if (sram) {
        m_chipErase = m_blockErase = m_sectorErase = false;
        m_downloadNvdsCheck->setEnabled(false);
        m_downloadNvdsCheck->setChecked(false);
        m_openNvdsButton->setEnabled(false);
        m_openDataButton->setEnabled(false);
        m_downloadDataCheck->setChecked(false);
        m_downloadDataCheck->setEnabled(false);
        m_dataAddrEdit->setEnabled(false);
        for (QCheckBox* box : {m_verifyCheck, m_flashLockCheck, m_otaCheck}) {
            box->setEnabled(false);
            box->setChecked(false);
        }
        m_fastBootBox = false;
        return;
    }
    m_downloadNvdsCheck->setEnabled(true);
    m_openNvdsButton->setEnabled(true);
    if (!m_chipErase && !m_blockErase && !m_sectorErase)
        m_sectorErase = true;
    for (QWidget* w : std::initializer_list<QWidget*>{m_openDataButton, m_downloadDataCheck, m_dataAddrEdit,
                                                      m_verifyCheck, m_flashLockCheck, m_otaCheck})
        w->setEnabled(true);
    // "Fast Boot" stays off: it belongs to a second device the list does not offer.
}

void CHalyardDlg::ApplyDownloadOptions()
{
    const bool none =
        !m_downloadAppCheck->isChecked() && !m_downloadDataCheck->isChecked() && !m_downloadNvdsCheck->isChecked();
    if (none) {
        m_verifyCheck->setChecked(false);
        m_verifyCheck->setEnabled(false);
        m_flashLockCheck->setChecked(false);
        m_flashLockCheck->setEnabled(false);
        m_otaCheck->setEnabled(false);
        m_startButton->setEnabled(false);
    } else {
        m_verifyCheck->setEnabled(true);
        if (m_downloadAppCheck->isChecked())
            m_verifyCheck->setChecked(true);
        m_flashLockCheck->setEnabled(true);
        m_otaCheck->setEnabled(true);
        m_startButton->setEnabled(true);
    }
    ApplyAppLocation();
}

void CHalyardDlg::OnFastBootMenu()
{
    m_fastBootAction->toggle();
}

void CHalyardDlg::SetStatus(const std::string& text)
{
    m_statusText = text;
    m_statusLine->setText(QString::fromStdString(text));
}

void CHalyardDlg::preselectPort(const QString& path)
{
    m_comPortCombo->choosePort(path);
}

void CHalyardDlg::setStartButtonText(const char* text)
{
    m_startButton->setText(QString::fromLatin1(text));
    m_startButton->setAccessibleName(m_startButton->text());
}

bool CHalyardDlg::startButtonSaysStart() const
{
    return m_startButton->text() == QLatin1String(kStartText);
}

bool CHalyardDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Enter anywhere in the window is Start/Cancel, also while the button is
    // disabled; in a message box or an open drop-down list it keeps its use.
    if (event->type() == QEvent::KeyPress && isEnterKey(*static_cast<QKeyEvent*>(event))) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == this && !QApplication::activePopupWidget()) {
            OnStartOrCancel();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CHalyardDlg::OnHelpContents()
{
    if (const auto failure = openHelpDocument(QDir::currentPath(), m_openDocument))
        execMessageBox(Message{*failure, {}, MessageIcon::None}, this);
}

void CHalyardDlg::OnHelpAbout()
{
    CAboutDlg about(this);
    about.exec();
}

}  // namespace halyard
