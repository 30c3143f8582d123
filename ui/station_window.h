// CStationDlg: the production station in a window. The operator picks the
// fixtures (ports, several at once), the station's name, the record (a file
// or a PostgreSQL URL) and the identities; the programming settings are the
// main window's controls as they stand, locked while the station runs.
//
// Start sets the station up as the command line does (station/station_setup.h:
// Start's checks for every fixture, the record and the identity's space).
// Each fixture runs the core's FixtureLoop on a port's thread of its own (its
// own serial port and record connection) and reports through a FixtureFeed; a
// timer shows what changed a few times a second, so progress and texts from
// many fixtures are coalesced. One tile per fixture; station-wide counters,
// yield, boards per hour (the fixtures' tallies added up as the command
// line's summary adds them), and what the identity's space has given and
// has left (and every data field's space: given, kept and left); the latest
// boards in a table, a column per data field;
// Stop station cancels the boards under way (recorded as cancelled); Export
// CSV writes the whole record. A failed board beeps.
//
// Production > Open job... opens a released job (shared with the main
// window, job_slot.h): its options and identity are what every board gets,
// the identity fields show them locked, and each board's record says which
// job, lot and operator it came from.
#pragma once

#include "link/port_enumeration.h"
#include "link/port_thread.h"
#include "operation/run_images.h"
#include "operation/run_request.h"
#include "production/board_field.h"
#include "production/identity_pool.h"
#include "production/record_location.h"
#include "record/station_record.h"
#include "station/board_session.h"
#include "station/fixture_loop.h"
#include "station/station_control.h"
#include "station/station_setup.h"
#include "ui/fixture_feed.h"
#include "ui/latest_boards_table.h"

#include <QDialog>
#include <QElapsedTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenuBar;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTimer;

namespace halyard {

class FixtureTile;
class JobSlot;
class SqlRecordStore;

// How often the window shows what the fixtures reported.
inline constexpr int kStationRefreshMs = 100;

// The width a tile is given at least beside its neighbours, and the height
// of a row of tiles (with their fields' two lines).
inline constexpr int kTileWidth = 300;
inline constexpr int kTileRowHeight = 212;

class CStationDlg final : public QDialog {
    Q_OBJECT
public:
    // The main window's run request as its controls stand, and its lock.
    using RequestSource = std::function<RunRequest()>;
    using SettingsLock = std::function<void(bool locked)>;
    // Asks where to export the record; empty when the operator cancelled.
    using SaveChooser = std::function<QString(QWidget* parent)>;
    // Asks for a job file to open; empty when the operator cancelled.
    using JobChooser = std::function<QString(QWidget* parent)>;

    // jobs: the main window's open job; without one the window keeps its own.
    CStationDlg(RequestSource request, SettingsLock lockSettings, QWidget* parent = nullptr,
                JobSlot* jobs = nullptr);
    ~CStationDlg() override;

    void startStation();
    void stopStation();
    void exportRecord();
    // Puts on the clipboard the halyard-cli station command that runs what
    // this window would run with its controls (and the main window's) as
    // they stand.
    void copyCommandLine();
    bool running() const { return !m_threads.empty(); }

    // The ports offered as fixtures (by default the system's port list).
    void setPorts(const std::vector<PortInfo>& ports);
    void setSaveChooser(SaveChooser chooser) { m_chooseSave = std::move(chooser); }
    void setJobChooser(JobChooser chooser) { m_chooseJob = std::move(chooser); }

    // Production menu.
    void openJob();
    void closeJob();
    JobSlot& jobSlot() const { return *m_jobs; }

    // Where the next station's boards come from, as each board's record
    // keeps it: the open job, the lot, the operator, the tool and the host.
    RunProvenance provenance() const;

    // The data fields every board of the next station gets (board_field.h):
    // the window shows each one's space, what it has given, kept and has left.
    void setFields(std::vector<BoardField> fields) { m_fields = std::move(fields); }
    const std::vector<BoardField>& fields() const { return m_fields; }

    FixtureTile* tile(const QString& port) const;
    // What the fixture's thread reports to (its boards reach the tile and the table).
    FixtureFeed* feed(const QString& port) const;
    QString stationStatus() const;

signals:
    // The last fixture's loop has ended.
    void stationFinished();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Fixture;
    void buildControls();
    // The record as the operator typed it (a masked password read as typed).
    std::string recordText() const;
    void maskRecordPassword();
    std::vector<std::pair<QString, QString>> chosenPorts() const;  // path, description
    // The station's settings as the controls give them.
    struct StationSettings {
        std::vector<std::pair<QString, QString>> ports;  // path, description
        std::string station;
        RecordLocation record;
        std::optional<IdentityPool> identity;
    };
    // Read and checked; nothing (with the reason shown) when they do not do.
    std::optional<StationSettings> readSettings();
    void refresh();
    void layOutTiles();
    void finishStation();
    void showStatus(const QString& text, bool problem);
    void setConfigEnabled(bool enabled);
    void addBoardRow(const BoardRecord& record);
    // The totals; the record's counts are read again only with `readRecord`
    // (a board ended, the station started or stopped), and not while a
    // journal's record does not answer.
    void updateTotals(bool readRecord = true);
    void onJobChanged();
    void setIdentityFieldsEnabled(bool enabled);

    RequestSource m_request;
    SettingsLock m_lockSettings;
    SaveChooser m_chooseSave;
    JobChooser m_chooseJob;
    JobSlot* m_jobs = nullptr;

    QMenuBar* m_menuBar = nullptr;
    QListWidget* m_fixtureList = nullptr;
    QLineEdit* m_extraPorts = nullptr;
    QLineEdit* m_stationName = nullptr;
    QLineEdit* m_recordEdit = nullptr;
    std::string m_typedRecord;  // the record as typed, when the field shows its password masked
    QCheckBox* m_identityCheck = nullptr;
    QLineEdit* m_identitySpace = nullptr;
    QComboBox* m_identityArea = nullptr;
    QLineEdit* m_identityOffset = nullptr;
    QSpinBox* m_identityWidth = nullptr;
    QLineEdit* m_identityRange = nullptr;
    QLineEdit* m_lotEdit = nullptr;
    QLineEdit* m_operatorEdit = nullptr;
    QAction* m_copyAction = nullptr;
    QGroupBox* m_jobPanel = nullptr;
    QLabel* m_jobTitle = nullptr;
    QLabel* m_jobImages = nullptr;
    // The identity fields as they were before the job was opened.
    struct IdentityFields {
        bool checked = false;
        QString space, offset, range;
        int area = 0;
        int width = 0;
    };
    std::optional<IdentityFields> m_identityBeforeJob;
    QPushButton* m_startButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_totals = nullptr;
    QLabel* m_recordLabel = nullptr;
    QLabel* m_spacesLabel = nullptr;
    QGridLayout* m_tiles = nullptr;
    QScrollArea* m_tileScroll = nullptr;
    int m_tileColumns = 0;
    LatestBoardsTable* m_latest = nullptr;
    QTimer* m_timer = nullptr;

    // The station under way.
    StationSetup m_setup;  // the fixtures' plans and the images they read
    std::vector<std::unique_ptr<Fixture>> m_fixtures;
    std::vector<std::unique_ptr<PortTask<FixtureResult>>> m_threads;
    std::unique_ptr<StationControl> m_control;
    std::unique_ptr<SqlRecordStore> m_record;  // this thread's connection, for the counts
    // A PostgreSQL record's journal and its forwarder (nothing for an SQLite record).
    std::unique_ptr<StationRecord> m_stationRecord;
    QString m_spacesShown;  // the spaces' line as last read from the record
    QString m_identitiesLeft;  // "   identities left N", as last read
    std::optional<IdentityPool> m_identity;
    std::vector<BoardField> m_fields;     // for the next station
    std::vector<BoardField> m_runFields;  // the station under way's
    QElapsedTimer m_elapsed;
};

}  // namespace halyard
