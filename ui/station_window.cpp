// The station window: its controls, Start through the station's set-up, the
// fixtures' threads, the tiles and the totals.
#include "ui/station_window.h"

#include "job/login_name.h"
#include "job/sha256.h"
#include "link/serial_port.h"
#include "production/identity.h"
#include "production/record_export.h"
#include "production/text_table.h"
#include "protocol/clock.h"
#include "record/record_reader.h"
#include "record/journal_path.h"
#include "record/sql_record_store.h"
#include "station/fixture_loop.h"
#include "station/station_summary.h"
#include "ui/board_fields_text.h"
#include "ui/command_line.h"
#include "ui/fixture_tile.h"
#include "ui/job_slot.h"
#include "protocol/target_facts.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QSpinBox>
#include <QSysInfo>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <cmath>


namespace halyard {

// One fixture as the window sees it. The feed is written by the fixture's thread, which holds a
// raw pointer to it, so a Fixture may go only after that thread has been joined. The tile is a
// plain pointer because the widget that holds the tiles owns it.
struct CStationDlg::Fixture {
    std::unique_ptr<FixtureFeed> feed;
    FixtureTile* tile = nullptr;
    FixtureTally tally;  // the boards the window has shown
};

namespace {

// Start's checks go to the status line (the set-up keeps the first problem).
class QuietObserver final : public IObserver {};

// Reads the bytes as UTF-8, so port descriptions and messages beyond ASCII survive the way into
// the controls.
QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

// A control with its object and accessible names, in a form row whose label
// (with its mnemonic) is linked to it.
template <typename W>
W* named(W* widget, const char* objectName, const char* accessibleName)
{
    // W is deduced from the argument, so the caller gets the concrete type back and can store it
    // in a member without a cast.
    widget->setObjectName(QLatin1String(objectName));
    widget->setAccessibleName(QLatin1String(accessibleName));
    return widget;
}

void addLabelledRow(QFormLayout* form, const char* label, QWidget* control)
{
    // The label takes the control's parent as its own, so the control must have been created with
    // one before it is passed in.
    auto* l = new QLabel(QString::fromUtf8(label), control->parentWidget());
    // The buddy is what makes the letter after & in the label move the focus to the control.
    l->setBuddy(control);
    form->addRow(l, control);
}

// Who is logged in: the operator a board's record names when the Operator
// field is left empty, as the command line's station names it.
QString loginName()
{
    return QString::fromStdString(job::loginName());
}

}  // namespace

// Order matters here: onJobChanged() writes to the controls, so buildControls() has to come first.
// The timer is only prepared; startStation() starts it and finishStation() stops it.
CStationDlg::CStationDlg(RequestSource request, SettingsLock lockSettings, QWidget* parent, JobSlot* jobs)
    : QDialog(parent), m_request(std::move(request)), m_lockSettings(std::move(lockSettings)), m_jobs(jobs)
{
    setObjectName(QStringLiteral("stationWindow"));
    setWindowTitle(QStringLiteral("Station"));
    setAccessibleName(QStringLiteral("Station"));
    m_chooseSave = [](QWidget* parent) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Export the record"), QString(),
                                            QStringLiteral("CSV Files(*.csv)"));
    };
    m_chooseJob = [](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Open job"), QString(),
                                            QString::fromLatin1(kJobFileFilter));
    };
    // Without a slot from the caller the window owns one and ties its busy check to this station.
    // A slot passed in keeps the busy check it already has.
    if (!m_jobs) {
        m_jobs = new JobSlot(this);
        m_jobs->setBusy([this] { return running(); });
    }
    buildControls();
    connect(m_jobs, &JobSlot::changed, this, &CStationDlg::onJobChanged);
    // Called by hand once because a slot passed in may already hold an open job, for which no
    // changed signal will arrive.
    onJobChanged();
    setPorts(enumeratePorts());
    m_timer = new QTimer(this);
    m_timer->setInterval(kStationRefreshMs);
    connect(m_timer, &QTimer::timeout, this, &CStationDlg::refresh);
}

// The threads hold raw pointers to the feeds, the control and the station record, so all of them
// must have ended before the members are destroyed. The interrupt comes first, or each join would
// wait for a station nobody has told to stop. finishStation() does not run on this path, so the
// settings lock is released here if it is still held.
CStationDlg::~CStationDlg()
{
    if (m_control)
        m_control->interrupt();
    for (auto& thread : m_threads)
        thread->join();
    if (running() && m_lockSettings)
        m_lockSettings(false);
}

void CStationDlg::buildControls()
{
    auto* root = new QVBoxLayout(this);
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("stationMenuBar"));
    // Keeps the menu bar inside the dialog on platforms that would otherwise move it to a global
    // menu bar.
    m_menuBar->setNativeMenuBar(false);
    QMenu* menu = m_menuBar->addMenu(QStringLiteral("&Station"));
    menu->setObjectName(QStringLiteral("stationMenu"));
    m_copyAction = menu->addAction(QStringLiteral("Copy as command line"));
    m_copyAction->setObjectName(QStringLiteral("stationCopyCommandLineAction"));
    connect(m_copyAction, &QAction::triggered, this, &CStationDlg::copyCommandLine);
    QAction* exportAction = menu->addAction(QStringLiteral("Export CSV..."));
    exportAction->setObjectName(QStringLiteral("stationExportAction"));
    connect(exportAction, &QAction::triggered, this, &CStationDlg::exportRecord);
    QMenu* production = m_menuBar->addMenu(QStringLiteral("&Production"));
    production->setObjectName(QStringLiteral("stationProductionMenu"));
    QAction* openJobAction = production->addAction(QStringLiteral("Open job..."));
    openJobAction->setObjectName(QStringLiteral("stationOpenJobAction"));
    connect(openJobAction, &QAction::triggered, this, &CStationDlg::openJob);
    QAction* closeJobAction = production->addAction(QStringLiteral("Close job"));
    closeJobAction->setObjectName(QStringLiteral("stationCloseJobAction"));
    connect(closeJobAction, &QAction::triggered, this, &CStationDlg::closeJob);
    root->setMenuBar(m_menuBar);

    auto* settings = new QGroupBox(QStringLiteral("Station"), this);
    auto* form = new QFormLayout(settings);
    m_fixtureList = named(new QListWidget(settings), "fixtureList", "Fixtures");
    m_fixtureList->setMaximumHeight(72);
    addLabelledRow(form, "&Fixtures", m_fixtureList);
    m_extraPorts = named(new QLineEdit(settings), "extraPortsEdit", "More fixture ports");
    m_extraPorts->setPlaceholderText(QStringLiteral("device paths, separated by blanks"));
    addLabelledRow(form, "More &ports", m_extraPorts);
    m_stationName = named(new QLineEdit(QSysInfo::machineHostName(), settings), "stationNameEdit", "Station name");
    addLabelledRow(form, "Station &name", m_stationName);
    m_recordEdit = named(new QLineEdit(text(defaultRecordPath()), settings), "recordEdit", "Record");
    m_recordEdit->setToolTip(QStringLiteral("An SQLite file (by default your own record, the same whichever folder "
                                            "the station starts in), or a PostgreSQL connection URI, "
                                            "postgresql://[USER[:PASSWORD]@][HOST][:PORT][/DB][?KEY=VALUE&...]"));
    addLabelledRow(form, "&Record", m_recordEdit);
    // A password typed into the record shows as *** once the field is left;
    // the text typed is kept for the station only.
    connect(m_recordEdit, &QLineEdit::editingFinished, this, &CStationDlg::maskRecordPassword);

    auto* identityRow = new QHBoxLayout;
    m_identityCheck = new QCheckBox(QStringLiteral("&Identity"), settings);
    m_identityCheck->setObjectName(QStringLiteral("identityCheck"));
    m_identitySpace = new QLineEdit(QString::fromLatin1(kDefaultIdentitySpace), settings);
    m_identitySpace->setObjectName(QStringLiteral("identitySpaceEdit"));
    m_identitySpace->setAccessibleName(QStringLiteral("Identity space"));
    m_identitySpace->setToolTip(QStringLiteral("The space the values belong to: within a space a value is given "
                                               "once on a record, whatever the range, area, offset or width"));
    m_identitySpace->setMaximumWidth(110);
    m_identityArea = new QComboBox(settings);
    m_identityArea->setObjectName(QStringLiteral("identityAreaCombo"));
    m_identityArea->setAccessibleName(QStringLiteral("Identity area"));
    m_identityArea->addItems({QStringLiteral("nvds"), QStringLiteral("data")});
    m_identityOffset = new QLineEdit(QStringLiteral("0x0"), settings);
    m_identityOffset->setObjectName(QStringLiteral("identityOffsetEdit"));
    m_identityOffset->setAccessibleName(QStringLiteral("Identity offset"));
    m_identityOffset->setMaximumWidth(90);
    m_identityWidth = new QSpinBox(settings);
    m_identityWidth->setObjectName(QStringLiteral("identityWidthSpin"));
    m_identityWidth->setAccessibleName(QStringLiteral("Identity width in bytes"));
    // The range is set before the value because a spin box clamps a value to the range it has at
    // that moment.
    m_identityWidth->setRange(static_cast<int>(kMinIdentityWidth), static_cast<int>(kMaxIdentityWidth));
    m_identityWidth->setValue(6);
    m_identityRange = new QLineEdit(settings);
    m_identityRange->setObjectName(QStringLiteral("identityRangeEdit"));
    m_identityRange->setAccessibleName(QStringLiteral("Identity range"));
    m_identityRange->setPlaceholderText(QStringLiteral("FIRST-LAST, e.g. C0:FF:EE:00:00:01-C0:FF:EE:00:FF:FF"));
    identityRow->addWidget(m_identityCheck);
    identityRow->addWidget(new QLabel(QStringLiteral("space"), settings));
    identityRow->addWidget(m_identitySpace);
    identityRow->addWidget(new QLabel(QStringLiteral("area"), settings));
    identityRow->addWidget(m_identityArea);
    identityRow->addWidget(new QLabel(QStringLiteral("offset"), settings));
    identityRow->addWidget(m_identityOffset);
    identityRow->addWidget(new QLabel(QStringLiteral("width"), settings));
    identityRow->addWidget(m_identityWidth);
    identityRow->addWidget(new QLabel(QStringLiteral("range"), settings));
    identityRow->addWidget(m_identityRange, 1);
    form->addRow(identityRow);
    auto* lotRow = new QHBoxLayout;
    m_lotEdit = named(new QLineEdit(settings), "lotEdit", "Lot");
    m_lotEdit->setToolTip(QStringLiteral("The lot the boards belong to, kept in each board's record"));
    m_operatorEdit = named(new QLineEdit(loginName(), settings), "operatorEdit", "Operator");
    m_operatorEdit->setToolTip(QStringLiteral("Who programs the boards (empty: the login name)"));
    auto* lotLabel = new QLabel(QStringLiteral("&Lot"), settings);
    // This row holds a layout rather than a single widget, so addLabelledRow() does not fit and
    // the buddies are set by hand.
    lotLabel->setBuddy(m_lotEdit);
    auto* operatorLabel = new QLabel(QStringLiteral("&Operator"), settings);
    operatorLabel->setBuddy(m_operatorEdit);
    lotRow->addWidget(m_lotEdit, 1);
    lotRow->addWidget(operatorLabel);
    lotRow->addWidget(m_operatorEdit, 1);
    form->addRow(lotLabel, lotRow);
    root->addWidget(settings);

    // The open job: what every board gets.
    m_jobPanel = new QGroupBox(QStringLiteral("Job"), this);
    m_jobPanel->setObjectName(QStringLiteral("stationJobPanel"));
    m_jobPanel->setAccessibleName(QStringLiteral("Job"));
    auto* jobLayout = new QVBoxLayout(m_jobPanel);
    m_jobTitle = named(new QLabel(m_jobPanel), "stationJobTitle", "Job name, version and digest");
    m_jobTitle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_jobImages = named(new QLabel(m_jobPanel), "stationJobImages", "Job images");
    m_jobImages->setWordWrap(true);
    jobLayout->addWidget(m_jobTitle);
    jobLayout->addWidget(m_jobImages);
    m_jobPanel->hide();
    root->addWidget(m_jobPanel);

    auto* buttons = new QHBoxLayout;
    m_startButton = new QPushButton(QStringLiteral("Start station"), this);
    m_startButton->setObjectName(QStringLiteral("startStationButton"));
    m_stopButton = new QPushButton(QStringLiteral("Stop station"), this);
    m_stopButton->setObjectName(QStringLiteral("stopStationButton"));
    // setConfigEnabled() keeps Stop the opposite of Start from the first run on; this sets the
    // same state before any run.
    m_stopButton->setEnabled(false);
    m_exportButton = new QPushButton(QStringLiteral("Export CSV..."), this);
    m_exportButton->setObjectName(QStringLiteral("exportButton"));
    m_exportButton->setAccessibleName(QStringLiteral("Export the record to CSV"));
    for (QPushButton* b : {m_startButton, m_stopButton, m_exportButton}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in one of
        // the line edits could then press Start.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    connect(m_startButton, &QPushButton::clicked, this, &CStationDlg::startStation);
    connect(m_stopButton, &QPushButton::clicked, this, &CStationDlg::stopStation);
    connect(m_exportButton, &QPushButton::clicked, this, &CStationDlg::exportRecord);
    root->addLayout(buttons);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("stationStatus"));
    m_status->setAccessibleName(QStringLiteral("Station status"));
    m_status->setWordWrap(true);
    m_totals = new QLabel(this);
    m_totals->setObjectName(QStringLiteral("stationTotals"));
    m_totals->setAccessibleName(QStringLiteral("Station totals"));
    m_recordLabel = new QLabel(this);
    m_recordLabel->setObjectName(QStringLiteral("recordLocation"));
    m_recordLabel->setAccessibleName(QStringLiteral("Record location"));
    m_spacesLabel = new QLabel(this);
    m_spacesLabel->setObjectName(QStringLiteral("identitySpaces"));
    m_spacesLabel->setAccessibleName(QStringLiteral("Identity spaces"));
    root->addWidget(m_status);
    root->addWidget(m_totals);
    root->addWidget(m_recordLabel);
    root->addWidget(m_spacesLabel);

    auto* tiles = new QWidget(this);
    m_tiles = new QGridLayout(tiles);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("fixtureTiles"));
    // Lets the tile area follow the width of the viewport, which is the width layOutTiles() counts
    // its columns from.
    scroll->setWidgetResizable(true);
    scroll->setWidget(tiles);
    // One row of tiles at least: the window fits a 1366x768 screen.
    scroll->setMinimumHeight(kTileRowHeight);
    m_tileScroll = scroll;
    root->addWidget(scroll, 3);

    m_latest = new LatestBoardsTable(this);
    m_latest->setObjectName(QStringLiteral("latestBoards"));
    m_latest->setAccessibleName(QStringLiteral("Latest boards"));
    m_latest->setMinimumHeight(96);
    m_latest->setMaximumHeight(170);
    root->addWidget(m_latest, 1);
    resize(980, 900);
}

// As many tiles side by side as the width gives room for, in rows as even as
// they can be: 4 fixtures in one row on a 1366 pixel wide screen, 8 in two
// rows of 4 on a 1920 pixel one, so every tile stays in view.
void CStationDlg::layOutTiles()
{
    // Finds the fewest rows that fit, then spreads the tiles evenly over them. With 5 fixtures and
    // room for 4 across, rows = (5 + 4 - 1) / 4 = 2 and columns = (5 + 2 - 1) / 2 = 3, which gives
    // 3 + 2 tiles instead of 4 + 1.
    const int count = static_cast<int>(m_fixtures.size());
    if (count == 0)
        return;
    // At least 1, because a viewport narrower than one tile would give 0 and the next line divides
    // by it.
    const int room = std::max(1, m_tileScroll->viewport()->width() / kTileWidth);
    const int rows = (count + std::min(room, count) - 1) / std::min(room, count);
    const int columns = (count + rows - 1) / rows;
    // Resizing calls this again and again, so the tiles are moved only when the column count
    // changes. startStation() sets m_tileColumns to 0 so that a new set of tiles is laid out even
    // if the count comes out the same.
    if (columns == m_tileColumns)
        return;
    m_tileColumns = columns;
    // All tiles leave the grid before any goes back, so no cell holds two of them on the way.
    // removeWidget() takes a tile out of the layout without deleting it. With 3 columns, tile 4
    // then lands in row 1, column 1.
    for (int i = 0; i < count; ++i)
        m_tiles->removeWidget(m_fixtures[static_cast<std::size_t>(i)]->tile);
    for (int i = 0; i < count; ++i)
        m_tiles->addWidget(m_fixtures[static_cast<std::size_t>(i)]->tile, i / columns, i % columns);
}

void CStationDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    layOutTiles();
}

// Replaces the whole list, so ticks set before are lost and every port starts unticked.
void CStationDlg::setPorts(const std::vector<PortInfo>& ports)
{
    m_fixtureList->clear();
    for (const PortInfo& port : ports) {
        auto* item = new QListWidgetItem(text(port.devicePath) + (port.description.empty()
                                                                      ? QString()
                                                                      : QStringLiteral("  ") + text(port.description)),
                                         m_fixtureList);
        // The path and the description are stored apart from the shown text, which joins them with
        // two blanks. chosenPorts() reads these roles and never has to split the text again.
        item->setData(Qt::UserRole, text(port.devicePath));
        item->setData(Qt::UserRole + 1, text(port.description));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setToolTip(item->text());
    }
}

// Ticked ports come first in list order, then the typed ones. This order carries through the
// request, the plans, the tiles and the threads, which all use the same index. A typed path that
// is already taken is dropped: with /dev/ttyUSB0 ticked, typing "/dev/ttyUSB0 /dev/ttyUSB1" gives
// two fixtures, not three.
std::vector<std::pair<QString, QString>> CStationDlg::chosenPorts() const
{
    std::vector<std::pair<QString, QString>> ports;
    for (int i = 0; i < m_fixtureList->count(); ++i) {
        const QListWidgetItem* item = m_fixtureList->item(i);
        if (item->checkState() == Qt::Checked)
            ports.emplace_back(item->data(Qt::UserRole).toString(), item->data(Qt::UserRole + 1).toString());
    }
    // Empty parts are skipped, so doubled or trailing blanks do not become ports without a name.
    for (const QString& path : m_extraPorts->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (std::none_of(ports.begin(), ports.end(), [&](const auto& p) { return p.first == path; }))
            ports.emplace_back(path, QString());
    return ports;
}

// Shared by startStation() and copyCommandLine(), so both accept and refuse the same input. On the
// first problem it puts the reason on the status line itself and returns nothing; callers just
// return.
std::optional<CStationDlg::StationSettings> CStationDlg::readSettings()
{
    StationSettings settings;
    // These names are references into settings, bound by the order in which StationSettings
    // declares its members. Reordering that struct means changing this line and the matching
    // bindings in startStation() and copyCommandLine().
    auto& [ports, station, record, identity] = settings;
    ports = chosenPorts();
    if (ports.empty()) {
        showStatus(QStringLiteral("Choose at least one fixture."), true);
        return std::nullopt;
    }
    station = m_stationName->text().trimmed().toStdString();
    if (station.empty()) {
        showStatus(QStringLiteral("The station needs a name."), true);
        return std::nullopt;
    }
    std::string error;
    // Goes through recordText() because the field may show *** where the password was typed.
    if (!parseRecordLocation(recordText(), record, error)) {
        showStatus(QStringLiteral("Record: ") + text(error), true);
        return std::nullopt;
    }
    identity.reset();
    if (const OpenJob* open = m_jobs->job()) {
        identity = open->identity;  // the job's, whatever the fields say
    } else if (m_identityCheck->isChecked()) {
        // No name: the default space.
        const std::string space = m_identitySpace->text().trimmed().toStdString();
        // An empty name is checked as the default space, while the text built below leaves the
        // "space=" part out.
        if (std::string nameError = identitySpaceNameError(space.empty() ? kDefaultIdentitySpace : space,
                                                          "Identity");
            !nameError.empty()) {
            showStatus(text(nameError), true);
            return std::nullopt;
        }
        // Builds the text form that parseIdentityPool() reads. Space "lineA", area nvds, offset
        // 0x10 and width 6 give "lineA=nvds:0x10:6"; with no space it is "nvds:0x10:6".
        const std::string where = (space.empty() ? std::string{} : space + "=") +
                                  m_identityArea->currentText().toStdString() + ":" +
                                  m_identityOffset->text().trimmed().toStdString() + ":" +
                                  std::to_string(m_identityWidth->value());
        identity = parseIdentityPool(where, m_identityRange->text().trimmed().toStdString(), error);
        if (!identity) {
            showStatus(text(error), true);
            return std::nullopt;
        }
    }
    return settings;
}

// Everything that can refuse the start comes before the tiles, the fixtures and the control are
// replaced, so a refused start leaves the last run's tiles and totals on view. From the tiles on,
// the steps build the new state, lock the controls and only then let the threads run.
void CStationDlg::startStation()
{
    // Another start during a run would replace the feeds and the control that the running threads
    // still point to.
    if (running())
        return;
    const std::optional<StationSettings> settings = readSettings();
    if (!settings)
        return;
    const auto& [ports, station, record, identity] = *settings;

    // Start's checks for every fixture, the identity's place, the record and
    // the identity's space, before any board.
    auto store = std::make_unique<SqlRecordStore>(record);
    QuietObserver checks;
    StationRequest request;
    const OpenJob* open = m_jobs->job();
    // With a job open, the run, the board fields and the readback come from the job; otherwise the
    // run comes from the window's request source and the fields from m_fields.
    request.run = open ? open->request : m_request();
    for (const auto& port : ports)
        request.ports.push_back(port.first.toStdString());
    request.station = station;
    request.identity = identity;
    request.fields = open ? open->fields : m_fields;
    request.record = record;
    if (open)
        request.readback = open->job.readback;
    request.provenance = provenance();
    request.sha256 = job::sha256;
    request.makeLink = [] { return std::make_unique<CSerialPort>(); };
    request.checkObserver = [&](std::size_t) -> IObserver& { return checks; };
    // The request only borrows the store. Ownership stays with the local pointer until it moves to
    // m_record, and an early return frees it.
    request.store = store.get();
    StationSetup setup = prepareStation(request);
    if (!setup.ready()) {
        const StationProblem& problem = *setup.problem;
        // A failed start check belongs to one port, so its text is prefixed with that port. Other
        // problems concern the whole station and stand alone.
        showStatus(problem.check == StationProblem::Check::StartChecks
                       ? text(problem.port) + QStringLiteral(": ") + text(problem.text)
                       : text(problem.text),
                   true);
        return;
    }
    // A line's shared record: the boards go through the station's journal,
    // and the fixtures keep programming while the server is away.
    m_stationRecord.reset();
    if (record.kind == RecordLocation::Kind::PostgreSql) {
        StationRecordOptions journal;
        journal.record = record;
        journal.station = station;
        journal.fixtures = ports.size();
        journal.journalPath = defaultJournalPath(station, record);
        std::string error;
        auto stationRecord = std::make_unique<StationRecord>(journal);
        // The journal is opened only if its folder could be prepared. If error is still empty
        // here, it was open() that failed, and the reason is taken from the record instead.
        // m_stationRecord is set only after both succeed, so a failed start leaves it empty.
        if (!prepareJournalFolder(journal.journalPath, error) || !stationRecord->open()) {
            showStatus(text(error.empty() ? recordErrorText(stationRecord->lastError()) : error), true);
            return;
        }
        m_stationRecord = std::move(stationRecord);
    }
    std::vector<std::unique_ptr<Fixture>> fixtures;
    for (const auto& [port, description] : ports) {
        auto fixture = std::make_unique<Fixture>();
        fixture->feed = std::make_unique<FixtureFeed>(port.toStdString(), description.toStdString());
        fixture->tally.port = port.toStdString();
        fixtures.push_back(std::move(fixture));
    }

    // The tiles, a square-ish grid.
    while (QLayoutItem* item = m_tiles->takeAt(0)) {
        // The item taken from the layout must still exist when it is asked for its widget, so the
        // widget goes first. Until m_fixtures is replaced below, the old fixtures point to deleted
        // tiles: nothing in between may process events or call refresh(), feed() or tile().
        delete item->widget();
        delete item;
    }
    // The tiles are created without a parent; adding them to the grid in layOutTiles() gives them
    // one, which then owns them.
    for (std::size_t i = 0; i < fixtures.size(); ++i)
        fixtures[i]->tile = new FixtureTile(ports[i].first, ports[i].second);

    m_setup = std::move(setup);
    m_fixtures = std::move(fixtures);
    m_tileColumns = 0;
    layOutTiles();
    // This store serves the window's own queries in updateTotals(). The fixture threads do not use
    // it.
    m_record = std::move(store);
    m_identity = identity;
    m_runFields = request.fields;
    m_latest->clearBoards();
    m_control = std::make_unique<StationControl>(m_fixtures.size(), std::nullopt);
    m_recordLabel->setText(QStringLiteral("Record: ") + text(record.displayText()));
    // Each fixture's loop on its own thread, with its own serial port and
    // its own connection to the record (both belong to the thread that uses
    // them).
    for (std::size_t i = 0; i < m_fixtures.size(); ++i) {
        // The feed, the control and the station record are captured as raw pointers, so they must
        // stay in place until the thread is joined. The plan and the record location are copied,
        // because the settings they would refer to end with startStation().
        auto thread = std::make_unique<PortTask<FixtureResult>>(
            [feed = m_fixtures[i]->feed.get(), control = m_control.get(), i, plan = m_setup.plans[i],
             location = RecordLocation(record), stationRecord = m_stationRecord.get()] {
                // With a journal the boards go through the shared station record; without one,
                // each thread opens its own store. The store and the link are locals of the task,
                // so they are created and destroyed on the fixture's thread.
                std::unique_ptr<IRecordStore> fixtureStore =
                    stationRecord ? stationRecord->fixtureStore() : std::make_unique<SqlRecordStore>(location);
                CSerialPort link;
                return runFixture(link, SteadyClock::instance(), *feed, *fixtureStore, *control, i, plan);
            });
        // Connected before begin(), so a fixture that ends at once is still noticed. The signal is
        // raised on the fixture's thread; the queued connection makes refresh() run on the
        // window's thread.
        connect(thread.get(), &QThread::finished, this, &CStationDlg::refresh, Qt::QueuedConnection);
        m_threads.push_back(std::move(thread));
    }
    setConfigEnabled(false);
    if (m_lockSettings)
        m_lockSettings(true);
    showStatus(QStringLiteral("The station is running."), false);
    m_elapsed.start();
    // The threads begin in a loop of their own, after all of them are in m_threads, the controls
    // are locked and the clock for boards per hour has started.
    for (auto& thread : m_threads)
        thread->begin();
    m_timer->start();
    updateTotals();
}

// Only asks the loops to stop and returns at once. The station counts as running until refresh()
// finds every thread finished and calls finishStation().
void CStationDlg::stopStation()
{
    if (m_control && running()) {
        m_control->interrupt();
        showStatus(QStringLiteral("Stopping: the boards under way are cancelled."), false);
    }
}

// Runs on the window's thread, from the timer and from each thread's finished signal, and is where
// results cross from the fixtures to the window. The boards are handled whatever take() returns,
// since its result only decides whether the tile is redrawn.
void CStationDlg::refresh()
{
    bool ended = false;
    for (auto& fixture : m_fixtures) {
        TileView view;
        std::vector<BoardRecord> boards;
        if (fixture->feed->take(view, boards))
            fixture->tile->display(view);
        for (const BoardRecord& board : boards) {
            ended = true;
            addBoardRow(board);
            fixture->tally.add(board.result);
            // The beep calls for attention to a board that did not pass. A cancelled board comes
            // from stopping the station, so it stays silent.
            if (board.result != BoardResult::Passed && board.result != BoardResult::Cancelled)
                QApplication::beep();
        }
    }
    // The record is read again only when a board has ended. On the other ticks just the elapsed
    // time and the journal's state are brought up to date.
    if (ended || running())
        updateTotals(ended);
    // std::all_of is true for an empty list, so running() must be tested first. It also keeps
    // finishStation() from running twice when several finished signals are queued: the first
    // refresh that finds all threads done ends the run, and the later ones do nothing.
    if (running() && std::all_of(m_threads.begin(), m_threads.end(), [](const auto& t) { return t->isFinished(); }))
        finishStation();
}

void CStationDlg::finishStation()
{
    // A QThread may not be destroyed while it still runs, so each is joined before the vector is
    // cleared. After the joins no thread writes to a feed, and the loop below therefore collects
    // the last boards completely.
    for (auto& thread : m_threads)
        thread->join();
    m_threads.clear();
    m_timer->stop();
    // What the fixtures said last.
    for (auto& fixture : m_fixtures) {
        TileView view;
        std::vector<BoardRecord> boards;
        if (fixture->feed->take(view, boards))
            fixture->tile->display(view);
        for (const BoardRecord& board : boards) {
            addBoardRow(board);
            fixture->tally.add(board.result);
        }
    }
    // What is not forwarded yet is forwarded within a bound; the rest waits
    // in the journal for the next start.
    if (m_stationRecord)
        m_stationRecord->close();
    updateTotals();
    // An empty reason means a plain stop; any other text is shown as a problem.
    const std::string reason = m_control ? m_control->stopReason() : std::string{};
    if (reason.empty())
        showStatus(QStringLiteral("The station has stopped."), false);
    else
        showStatus(QStringLiteral("The station stopped: ") + text(reason), true);
    setConfigEnabled(true);
    if (m_lockSettings)
        m_lockSettings(false);
    // Emitted last, so that whoever listens finds the threads gone, the controls enabled and the
    // settings unlocked.
    emit stationFinished();
}

void CStationDlg::addBoardRow(const BoardRecord& record)
{
    m_latest->addBoard(record);
}

// readRecord decides whether the record is queried. Without it the counts and the rate are
// computed afresh, while the identity texts are the ones kept from the last query.
void CStationDlg::updateTotals(bool readRecord)
{
    std::vector<FixtureTally> tallies;
    for (const auto& fixture : m_fixtures)
        tallies.push_back(fixture->tally);
    const FixtureTally all = stationTotal(tallies);
    // Milliseconds to seconds: 90000 gives 90.0. The clock is never stopped, but updateTotals() is
    // not called again after finishStation() until the next start, so the rate on view stays that
    // of the finished run.
    const double seconds = m_elapsed.isValid() ? static_cast<double>(m_elapsed.elapsed()) / 1000.0 : 0.0;
    QString totals = QStringLiteral("passed %1   failed %2   yield %3   boards/hour %4")
                         .arg(all.passed)
                         .arg(all.failed)
                         .arg(text(yieldText(all.passed, all.boards())))
                         .arg(text(boardsPerHourText(all.boards(), seconds)));
    // Boards in the journal that the record has not got yet.
    if (m_stationRecord) {
        const StationRecordState state = m_stationRecord->state();
        if (state.pendingBoards > 0)
            totals += QStringLiteral("   waiting to be forwarded %1").arg(state.pendingBoards);
        if (!state.answering)
            totals += QStringLiteral("   the record does not answer");
        // A record that does not answer is not asked (the window would wait for it).
        readRecord = readRecord && state.answering;
    }
    if (readRecord) {
        if (m_identity && m_record) {
            const std::optional<IdentitySpaceState> state = m_record->identitySpace(*m_identity);
            // A question mark shows that the record gave no state for the space, which is not the
            // same as 0 left.
            m_identitiesLeft =
                QStringLiteral("   identities left %1")
                    .arg(state ? QString::number(state->remaining(*m_identity)) : QStringLiteral("?"));
        }
        // Every space the boards' values come from: given, kept and left.
        QStringList spaces;
        if (m_record)
            if (const auto facts = readSpaceFacts(*m_record, m_identity, m_runFields, job::sha256))
                for (const IdentitySpaceFacts& space : *facts)
                    spaces << text(identitySpaceText(space));
        // Set even when no facts could be read; the label is then empty rather than out of date.
        m_spacesShown = spaces.join(QLatin1Char('\n'));
    }
    // m_identitiesLeft is kept from run to run, so this test keeps an earlier station's number out
    // of a run without identities.
    if (m_identity)
        totals += m_identitiesLeft;
    m_totals->setText(totals);
    m_spacesLabel->setText(m_spacesShown);
}

// Gives the record text with its password, for connecting. The typed text counts only while the
// field shows exactly its masked form; once the field is edited, what it shows is used.
std::string CStationDlg::recordText() const
{
    const std::string shown = m_recordEdit->text().trimmed().toStdString();
    return !m_typedRecord.empty() && shown == maskedRecordText(m_typedRecord) ? m_typedRecord : shown;
}

void CStationDlg::maskRecordPassword()
{
    // Starts from recordText() rather than from the field, because the field may be left again
    // without an edit. Taking the field's text would then take *** for the password and lose the
    // one that was typed.
    const std::string typed = recordText();
    const std::string masked = maskedRecordText(typed);
    // Nothing to hide, so the field is the whole truth and a password kept from an earlier entry
    // is dropped.
    if (masked == typed) {
        m_typedRecord.clear();
        return;
    }
    m_typedRecord = typed;
    m_recordEdit->setText(text(masked));
}

// Exports the record named in the field, which need not be the one the last station used. It stays
// available during a run, since setConfigEnabled() leaves the export button alone.
void CStationDlg::exportRecord()
{
    RecordLocation record;
    std::string error;
    if (!parseRecordLocation(recordText(), record, error)) {
        showStatus(QStringLiteral("Record: ") + text(error), true);
        return;
    }
    const QString path = m_chooseSave(this);
    if (path.isEmpty())
        return;
    // Line by line from the reader: the file grows, the memory does not.
    SqlRecordReader reader(record);
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failed
    // export leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        showStatus(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()), true);
        return;
    }
    std::uint64_t boards = 0;
    bool written = file.write((kRecordCsvHeader + "\n").c_str()) >= 0;
    // The callback hands back whether writing still works, and once a write has failed no further
    // line is written. A failure to read is reported first, with the record's own reason; a
    // failure to write is reported after it, with the file's.
    const bool read = reader.open() && reader.forEachBoard({}, [&](const BoardRecord& board) {
        const std::string line = recordCsvLine(board) + "\n";
        written = written && file.write(line.data(), static_cast<qint64>(line.size())) >= 0;
        ++boards;
        return written;
    });
    if (!read) {
        file.cancelWriting();
        showStatus(text(recordOpenFailure(record, reader.lastError())), true);
        return;
    }
    // After a failed write commit() is not reached, and the temporary file is discarded when file
    // goes out of scope.
    if (!written || !file.commit()) {
        showStatus(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()), true);
        return;
    }
    showStatus(QStringLiteral("Exported %1 boards to %2").arg(boards).arg(path), false);
}

void CStationDlg::copyCommandLine()
{
    const std::optional<StationSettings> settings = readSettings();
    if (!settings)
        return;
    const auto& [ports, station, record, identity] = *settings;
    StationCommand command;
    for (const auto& port : ports)
        command.ports.push_back(port.first.toStdString());
    // The command line is copied out of the window: a PostgreSQL record is
    // named without its password (the command then takes it from
    // PGPASSWORD or the password file). The window stores no record text
    // anywhere else.
    command.record = record.kind == RecordLocation::Kind::PostgreSql ? record.displayText()
                                                                      : recordText();
    command.station = station;
    command.identity = identity;
    // An open job is passed as its path, next to the window's own request.
    if (const OpenJob* open = m_jobs->job())
        command.jobPath = open->path;
    command.lot = m_lotEdit->text().trimmed().toStdString();
    // An empty operator is handed over empty; the login name that provenance() would put in is not
    // written into the command.
    command.operatorName = m_operatorEdit->text().trimmed().toStdString();
    // halyard-cli is installed beside the dialog.
    const std::string cli = (QCoreApplication::applicationDirPath() + QStringLiteral("/halyard-cli")).toStdString();
    QGuiApplication::clipboard()->setText(QString::fromStdString(commandLine(cli, stationArguments(m_request(), command))));
    showStatus(QStringLiteral("The station's command line is on the clipboard."), false);
}

// Finds a fixture by the accessible name of its tile, so changing the form "Fixture PORT" there
// breaks this lookup and the one in tile(). The window keeps ownership, and the pointer is valid
// only until the next start replaces the fixtures.
FixtureFeed* CStationDlg::feed(const QString& port) const
{
    for (const auto& fixture : m_fixtures)
        if (fixture->tile && fixture->tile->accessibleName() == QStringLiteral("Fixture %1").arg(port))
            return fixture->feed.get();
    return nullptr;
}

FixtureTile* CStationDlg::tile(const QString& port) const
{
    for (const auto& fixture : m_fixtures)
        if (fixture->tile && fixture->tile->accessibleName() == QStringLiteral("Fixture %1").arg(port))
            return fixture->tile;
    return nullptr;
}

QString CStationDlg::stationStatus() const
{
    return m_status->text();
}

void CStationDlg::showStatus(const QString& message, bool problem)
{
    m_status->setText(message);
    // The empty style sheet clears the red left by an earlier problem.
    m_status->setStyleSheet(problem ? QStringLiteral("QLabel { color: #c62828; font-weight: bold; }") : QString());
}

// False while a station runs, true once it has ended. The Stop button is the exact opposite of
// Start.
void CStationDlg::setConfigEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_fixtureList, m_extraPorts, m_stationName, m_recordEdit,
                                                      m_lotEdit, m_operatorEdit, m_startButton})
        w->setEnabled(enabled);
    // A job's identity stays locked.
    setIdentityFieldsEnabled(enabled && !m_jobs->job());
    m_stopButton->setEnabled(!enabled);
}

void CStationDlg::setIdentityFieldsEnabled(bool enabled)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_identityCheck, m_identitySpace, m_identityArea,
                                                      m_identityOffset, m_identityWidth, m_identityRange})
        w->setEnabled(enabled);
}

RunProvenance CStationDlg::provenance() const
{
    RunProvenance p;
    // The job's provenance replaces the whole struct, so it must come before the fields below are
    // filled in, or it would wipe them.
    if (const OpenJob* open = m_jobs->job())
        p = job::jobProvenance(open->job, open->check);
    p.lot = m_lotEdit->text().trimmed().toStdString();
    const QString name = m_operatorEdit->text().trimmed();
    p.operatorName = (name.isEmpty() ? loginName() : name).toStdString();
    p.toolVersion = kHalyardVersion;
    // The machine's own name, even when the station name in the field has been changed.
    p.host = QSysInfo::machineHostName().toStdString();
    return p;
}

void CStationDlg::openJob()
{
    // Asked before the file dialog, so nobody picks a job that would then be refused.
    if (m_jobs->refuseWhileBusy(this))
        return;
    const QString path = m_chooseJob(this);
    if (!path.isEmpty())
        m_jobs->open(path, this);
}

void CStationDlg::closeJob()
{
    // Like opening, closing goes through the slot; the panel and the identity fields follow in
    // onJobChanged().
    m_jobs->close(this);
}

// The identity fields show the job's identity, locked (unticked when the
// job gives none), and get back what they held when the job is closed.
void CStationDlg::onJobChanged()
{
    const OpenJob* open = m_jobs->job();
    m_jobPanel->setVisible(open != nullptr);
    if (!open) {
        if (m_identityBeforeJob) {
            const IdentityFields& f = *m_identityBeforeJob;
            m_identityCheck->setChecked(f.checked);
            m_identitySpace->setText(f.space);
            m_identityArea->setCurrentIndex(f.area);
            m_identityOffset->setText(f.offset);
            m_identityWidth->setValue(f.width);
            m_identityRange->setText(f.range);
            m_identityBeforeJob.reset();
        }
        setIdentityFieldsEnabled(!running());
        return;
    }
    // Saved only when nothing is saved yet. If a second job replaces the first, the fields hold
    // the first job's values, and saving those would lose what the operator had entered.
    if (!m_identityBeforeJob)
        m_identityBeforeJob = IdentityFields{m_identityCheck->isChecked(), m_identitySpace->text(),
                                             m_identityOffset->text(),    m_identityRange->text(),
                                             m_identityArea->currentIndex(), m_identityWidth->value()};
    m_jobTitle->setText(jobTitleText(*open));
    m_jobImages->setText(jobImagesText(*open));
    m_identityCheck->setChecked(open->identity.has_value());
    if (const std::optional<IdentityPool>& pool = open->identity) {
        m_identitySpace->setText(text(pool->space));
        // findText() gives -1 for an area that is not in the list; the first entry is shown then,
        // not a blank box. The station itself takes the identity from the job and not from these
        // fields.
        m_identityArea->setCurrentIndex(std::max(0, m_identityArea->findText(text(pool->area))));
        // Shown in hexadecimal, as the field is meant to be typed: an offset of 256 appears as
        // 0x100.
        m_identityOffset->setText(QStringLiteral("0x%1").arg(pool->offset, 0, 16));
        m_identityWidth->setValue(static_cast<int>(pool->width));
        m_identityRange->setText(text(pool->valueText(pool->first) + "-" + pool->valueText(pool->last)));
    }
    setIdentityFieldsEnabled(false);
}

// The window closes only after the station has really stopped. stopStation() just asks, so the
// loop keeps handling events, at most 20 ms at a time, and calls refresh() until that reaches
// finishStation() and running() turns false. stationFinished is therefore emitted before the close
// is accepted.
void CStationDlg::closeEvent(QCloseEvent* event)
{
    if (running()) {
        stopStation();
        while (running())
            QApplication::processEvents(QEventLoop::AllEvents, 20), refresh();
    }
    // Accepted here without calling QDialog's handler, which would come back through reject().
    event->accept();
}

// QDialog's own reject() only hides the dialog and sends no close event, so with it Esc would
// leave the fixtures running behind a hidden window.
void CStationDlg::reject()
{
    // Esc: closes like the window's close button, stopping a station first.
    close();
}

}  // namespace halyard
