// The station window against simulated fixtures: tiles through waiting,
// programming, PASS and FAIL, counters and identities, Stop station in the
// middle of a board, the record written and exported, and the main window's
// settings locked while the station runs.
#include "production/record_export.h"
#include "record/sql_record_store.h"
#include "tests/support/sim_process.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/fixture_tile.h"
#include "ui/latest_boards_table.h"
#include "ui/station_window.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QProcess>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTableWidget>

#include <set>

namespace halyard::test {
namespace {

RecordLocation sqliteAt(const QString& path)
{
    RecordLocation location;
    location.path = path.toStdString();
    return location;
}

class StationWindowTest : public DialogTest {
protected:
    // The user's own record goes into the test's folder, not into the home
    // of whoever runs the tests.
    void SetUp() override
    {
        DialogTest::SetUp();
        m_dataHome = qgetenv("XDG_DATA_HOME");
        m_hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", pathIn(QStringLiteral("data")).toLocal8Bit());
    }
    void TearDown() override
    {
        if (m_hadDataHome)
            qputenv("XDG_DATA_HOME", m_dataHome);
        else
            qunsetenv("XDG_DATA_HOME");
        DialogTest::TearDown();
    }

    // A simulated fixture: its port is a link in the working folder that
    // stays the same, and every board's flash is dumped.
    struct Fixture {
        SimProcess sim;
        QString port;
    };

    // Starts one simulated fixture with a link named after it. The flash dumps get the board
    // number in place of %n, so the first board on "fx" writes fx-1.bin. A failed start is
    // reported with EXPECT, because ASSERT cannot be used in a function that returns a value. The
    // caller owns the result and keeps it for the test.
    std::unique_ptr<Fixture> fixture(const QString& name, std::vector<std::string> extra = {})
    {
        auto f = std::make_unique<Fixture>();
        f->port = pathIn(name);
        std::vector<std::string> args{"--fixture", "--quiet", "--link", f->port.toStdString(), "--flash-dump",
                                      pathIn(name + QStringLiteral("-%n.bin")).toStdString()};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_TRUE(f->sim.start(args));
        return f;
    }

    RunRequest request()
    {
        RunRequest r;
        r.appPath = writeFile(QStringLiteral("app.bin"), pagePattern(8192, 3)).toStdString();
        r.nvdsPath = writeFile(QStringLiteral("cfg.nvds"), pagePattern(512, 5)).toStdString();
        r.options.downloadNvds = true;
        return r;
    }

    // The first callback holds its own copy of the request; the second writes to locks, a member
    // that outlives the local windows in the tests, so it can still be called while a window is
    // being deleted. setPorts({}) keeps the host's own serial ports out, which leaves the fixtures
    // typed in by configure().
    std::unique_ptr<CStationDlg> window(const RunRequest& r)
    {
        auto w = std::make_unique<CStationDlg>([r] { return r; }, [this](bool locked) { locks.push_back(locked); });
        w->setPorts({});
        w->show();
        return w;
    }

    template <typename W>
    static W* part(CStationDlg& w, const char* name)
    {
        W* found = w.findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Fills in a station that can start. The ports are joined by spaces, so a port name must not
    // contain one. The range runs from 01 to hexadecimal 64, so it holds 100 identities, a number
    // the count of identities left depends on.
    static void configure(CStationDlg& w, const QStringList& ports, const QString& record)
    {
        part<QLineEdit>(w, "extraPortsEdit")->setText(ports.join(QLatin1Char(' ')));
        part<QLineEdit>(w, "stationNameEdit")->setText(QStringLiteral("bench-7"));
        part<QLineEdit>(w, "recordEdit")->setText(record);
        part<QCheckBox>(w, "identityCheck")->setChecked(true);
        part<QLineEdit>(w, "identityOffsetEdit")->setText(QStringLiteral("0x10"));
        part<QLineEdit>(w, "identityRangeEdit")->setText(QStringLiteral("C0:FF:EE:00:00:01-C0:FF:EE:00:00:64"));
    }

    // A port without a tile gives an empty text rather than a crash, so reaches() simply goes on
    // waiting until the tile exists and its text begins as asked. Prefixes are compared because a
    // message may follow, as after "FAIL: ".
    static QString stateOf(CStationDlg& w, const QString& port)
    {
        FixtureTile* t = w.tile(port);
        return t ? t->stateText() : QString();
    }
    static bool reaches(CStationDlg& w, const QString& port, const QString& prefix, int limitMs = kWaitLimitMs)
    {
        return waitFor([&] { return stateOf(w, port).startsWith(prefix); }, limitMs);
    }

    // Each call of the lock callback in order: {true, false} is one complete run, and an empty
    // vector means that no start got as far as locking the settings.
    std::vector<bool> locks;

private:
    QByteArray m_dataHome;
    bool m_hadDataHome = false;
};

TEST_F(StationWindowTest, FourFixturesInMixedStatesThenStopStationMidBoard)
{
    const RunRequest r = request();
    auto passing = fixture(QStringLiteral("fx1"));
    auto empty = fixture(QStringLiteral("fx2"));
    auto slow = fixture(QStringLiteral("fx3"), {"--page-program-ms", "300"});
    auto failing = fixture(QStringLiteral("fx4"), {"--page-program-ms", "40"});
    ASSERT_TRUE(empty->sim.removeBoard());
    const QString record = pathIn(QStringLiteral("record.sqlite"));
    auto w = window(r);
    configure(*w, {passing->port, empty->port, slow->port, failing->port}, record);
    part<QPushButton>(*w, "startStationButton")->click();
    ASSERT_TRUE(w->running()) << w->stationStatus().toStdString();
    EXPECT_EQ(locks, std::vector<bool>{true}) << "the main window's settings are locked";
    EXPECT_FALSE(part<QPushButton>(*w, "startStationButton")->isEnabled());
    EXPECT_FALSE(part<QLineEdit>(*w, "recordEdit")->isEnabled());

    ASSERT_TRUE(reaches(*w, passing->port, QStringLiteral("PASS")));
    ASSERT_TRUE(reaches(*w, failing->port, QStringLiteral("programming")));
    ASSERT_TRUE(waitFor([&] { return w->tile(failing->port)->progressBar()->value() > 0; }));
    ASSERT_TRUE(failing->sim.removeBoard());  // taken out mid-run
    ASSERT_TRUE(reaches(*w, failing->port, QStringLiteral("FAIL (")));
    ASSERT_TRUE(reaches(*w, empty->port, QStringLiteral("waiting for a board")));
    ASSERT_TRUE(reaches(*w, slow->port, QStringLiteral("programming")));

    // The tiles say it in words (and to a screen reader).
    FixtureTile* passed = w->tile(passing->port);
    EXPECT_EQ(passed->accessibleName(), QStringLiteral("Fixture ") + passing->port);
    EXPECT_EQ(passed->stateLabel()->accessibleName(), QStringLiteral("State of fixture ") + passing->port);
    // Three boards started at once: each took one of the first three values.
    EXPECT_TRUE(passed->findChild<QLabel*>(QStringLiteral("tileIdentity"))
                    ->text()
                    .contains(QRegularExpression(QStringLiteral("^last identity 0xc0ffee00000[123]$"))));
    EXPECT_TRUE(passed->stateLabel()->styleSheet().contains(QStringLiteral("#2e7d32")));
    EXPECT_TRUE(w->tile(failing->port)->stateLabel()->styleSheet().contains(QStringLiteral("#c62828")));
    ASSERT_TRUE(waitFor([&] {
        return part<QLabel>(*w, "stationTotals")->text().startsWith(QStringLiteral("passed 1   failed 1   yield 50.0%"));
    })) << part<QLabel>(*w, "stationTotals")->text().toStdString();
    EXPECT_TRUE(part<QLabel>(*w, "stationTotals")->text().contains(QStringLiteral("identities left 97")))
        << part<QLabel>(*w, "stationTotals")->text().toStdString();
    EXPECT_EQ(part<QLabel>(*w, "recordLocation")->text(), QStringLiteral("Record: ") + record);

    if (const QByteArray shot = qgetenv("HALYARD_STATION_SCREENSHOT"); !shot.isEmpty())
        w->grab().save(QString::fromLocal8Bit(shot));

    // A failed board stays red while its fixture waits for the next one.
    QTest::qWait(300);
    EXPECT_TRUE(stateOf(*w, failing->port).startsWith(QStringLiteral("FAIL")));

    // Stop station: the slow board under way is cancelled, the others stop waiting.
    QSignalSpy finished(w.get(), &CStationDlg::stationFinished);
    part<QPushButton>(*w, "stopStationButton")->click();
    ASSERT_TRUE(waitFor([&] { return !w->running(); }));
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(locks, (std::vector<bool>{true, false}));
    EXPECT_TRUE(stateOf(*w, slow->port).startsWith(QStringLiteral("cancelled")));
    EXPECT_TRUE(part<QPushButton>(*w, "startStationButton")->isEnabled());

    // The record: one row per board, each identity once.
    SqlRecordStore store(sqliteAt(record));
    ASSERT_TRUE(store.open());
    const std::vector<BoardRecord> rows = store.records().value();
    ASSERT_EQ(rows.size(), 3u);
    std::map<std::string, BoardResult> results;
    std::set<std::uint64_t> identities;
    for (const BoardRecord& row : rows) {
        results[row.port] = row.result;
        EXPECT_EQ(row.station, "bench-7");
        if (row.identity)
            identities.insert(*row.identity);
    }
    EXPECT_EQ(results[passing->port.toStdString()], BoardResult::Passed);
    EXPECT_EQ(results[failing->port.toStdString()], BoardResult::Failed);
    EXPECT_EQ(results[slow->port.toStdString()], BoardResult::Cancelled);
    EXPECT_EQ(identities.size(), 3u);
    const auto* latest = part<QTableWidget>(*w, "latestBoards");
    ASSERT_EQ(latest->rowCount(), 3);
    // Each row's cause, as the record has it: the failed board's step, none for the others.
    for (const BoardRecord& row : rows)
        for (int r = 0; r < latest->rowCount(); ++r)
            if (latest->item(r, 1)->text().toStdString() == row.port)
                EXPECT_EQ(latest->item(r, 4)->text().toStdString(), failureCauseCode(row.cause)) << row.port;
    EXPECT_EQ(rows.size(), 3u);

    // Export CSV.
    const QString csv = pathIn(QStringLiteral("out/record.csv"));
    QDir().mkpath(pathIn(QStringLiteral("out")));
    w->setSaveChooser([&](QWidget*) { return csv; });
    part<QPushButton>(*w, "exportButton")->click();
    QFile exported(csv);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly)) << w->stationStatus().toStdString();
    EXPECT_EQ(exported.readLine().trimmed().toStdString(), kRecordCsvHeader);
    EXPECT_EQ(w->stationStatus(), QStringLiteral("Exported 3 boards to ") + csv);
}

TEST_F(StationWindowTest, BoardAfterBoardOnAFixtureWithTheNextIdentityEachTime)
{
    auto f = fixture(QStringLiteral("fx"));
    auto w = window(request());
    configure(*w, {f->port}, pathIn(QStringLiteral("r.sqlite")));
    part<QPushButton>(*w, "startStationButton")->click();
    ASSERT_TRUE(reaches(*w, f->port, QStringLiteral("PASS")));
    for (int board = 2; board <= 3; ++board) {
        ASSERT_EQ(f->sim.insertBoard(), board);
        // Waiting for PASS would end at once, since the tile still shows it from the board before.
        // The identity is what changes: with a single fixture and a range starting at 1, board 2
        // gets the value ending in 2 and board 3 the one ending in 3.
        ASSERT_TRUE(waitFor([&] {
            return w->tile(f->port)->findChild<QLabel*>(QStringLiteral("tileIdentity"))->text().endsWith(
                QStringLiteral("0xc0ffee00000%1").arg(board));
        }));
        EXPECT_TRUE(stateOf(*w, f->port).startsWith(QStringLiteral("PASS")));
    }
    EXPECT_EQ(w->tile(f->port)->findChild<QLabel*>(QStringLiteral("tileCounters"))->text(),
              QStringLiteral("passed 3   failed 0"));
    w->stopStation();
    ASSERT_TRUE(waitFor([&] { return !w->running(); }));
    EXPECT_EQ(w->stationStatus(), QStringLiteral("The station has stopped."));
}

TEST_F(StationWindowTest, AWindowClosedForGoodMidBoardCancelsTheBoardAndRecordsIt)
{
    // The window deleted while its station runs (its owner goes): the board
    // under way is cancelled and recorded, the fixtures' threads are waited
    // for before what they report to is gone, the settings are unlocked.
    auto f = fixture(QStringLiteral("fx"), {"--page-program-ms", "300"});
    const QString record = pathIn(QStringLiteral("r.sqlite"));
    auto w = window(request());
    configure(*w, {f->port}, record);
    part<QPushButton>(*w, "startStationButton")->click();
    ASSERT_TRUE(reaches(*w, f->port, QStringLiteral("programming")));
    // Deleting the window does the whole stop before it returns, so nothing is waited for here:
    // the unlock has been called and the row is complete as soon as reset() is done.
    w.reset();
    EXPECT_EQ(locks, (std::vector<bool>{true, false}));

    SqlRecordStore store(sqliteAt(record));
    ASSERT_TRUE(store.open());
    const std::vector<BoardRecord> rows = store.records().value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].result, BoardResult::Cancelled);
    EXPECT_EQ(rows[0].message, kBoardCancelledText);
    EXPECT_FALSE(rows[0].endedUtc.empty());
}

TEST_F(StationWindowTest, TheCopiedCommandLineRunsTheSameStation)
{
    // The quote and the dollar sign in the port name, and the space in the record's name, are
    // characters a shell treats specially. If the copied command did not quote them, the shell
    // would use other paths or fail to parse the line.
    auto f = fixture(QStringLiteral("fx'a$1"));
    auto w = window(request());
    configure(*w, {f->port}, pathIn(QStringLiteral("my record.sqlite")));
    QAction* copy = w->findChild<QAction*>(QStringLiteral("stationCopyCommandLineAction"));
    ASSERT_NE(copy, nullptr);
    QGuiApplication::clipboard()->clear();
    copy->trigger();
    const QString command = QGuiApplication::clipboard()->text();
    ASSERT_TRUE(command.contains(QStringLiteral(" station "))) << command.toStdString();
    EXPECT_FALSE(w->running()) << "copying starts nothing";

    // Run as it stands (for two boards) by a POSIX shell.
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command + QStringLiteral(" --boards 1")});
    const bool done = shell.waitForFinished(kWaitLimitMs);
    if (!done)
        shell.kill(), shell.waitForFinished();
    ASSERT_TRUE(done) << command.toStdString() << "\n" << shell.readAllStandardError().toStdString();
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    SqlRecordStore store(sqliteAt(pathIn(QStringLiteral("my record.sqlite"))));
    ASSERT_TRUE(store.open());
    const std::vector<BoardRecord> rows = store.records().value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].station, "bench-7");
    EXPECT_EQ(rows[0].result, BoardResult::Passed);
    // The first value of the range is still free here, which shows that copying the command used
    // up no identity. A row without an identity would fail too, since an empty optional is unequal
    // to any number.
    EXPECT_EQ(rows[0].identity, 0xC0FFEE000001u);
    EXPECT_EQ(rows[0].port, f->port.toStdString());
}

// The copied command line leaves the password of a PostgreSQL record out:
// the command then takes it from PGPASSWORD or the password file.
TEST_F(StationWindowTest, TheCopiedCommandLineNamesThePostgresRecordWithoutItsPassword)
{
    auto f = fixture(QStringLiteral("fx"));
    auto w = window(request());
    configure(*w, {f->port}, pathIn(QStringLiteral("record.sqlite")));
    part<QLineEdit>(*w, "recordEdit")
        ->setText(QStringLiteral("postgresql://line:Pw%2FSecret-7@db.line:5433/line?password=Other-Pw-8&sslmode=require"));
    QAction* copy = w->findChild<QAction*>(QStringLiteral("stationCopyCommandLineAction"));
    ASSERT_NE(copy, nullptr);
    QGuiApplication::clipboard()->clear();
    copy->trigger();
    const std::string command = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_NE(command.find(" --record 'postgresql://line@db.line:5433/line?sslmode=require'"), std::string::npos)
        << command;
    EXPECT_EQ(command.find("Secret"), std::string::npos) << command;
    EXPECT_EQ(command.find("Other-Pw"), std::string::npos) << command;
}

// A password typed into the record field is shown masked once the field is
// left, and the station still gets the text as typed.
TEST_F(StationWindowTest, ARecordPasswordTypedIntoTheFieldIsMaskedOnceTheFieldIsLeft)
{
    auto f = fixture(QStringLiteral("fx"));
    auto w = window(request());
    configure(*w, {f->port}, pathIn(QStringLiteral("record.sqlite")));
    auto* edit = part<QLineEdit>(*w, "recordEdit");
    edit->setText(QStringLiteral("postgresql://line:Pw%2FSecret-7@db.line:5433/line?password=Other-Pw-8"));
    emit edit->editingFinished();
    EXPECT_EQ(edit->text(), QStringLiteral("postgresql://line:***@db.line:5433/line?password=***"));
    emit edit->editingFinished();  // left again: nothing changes, the typed text is kept
    EXPECT_EQ(edit->text(), QStringLiteral("postgresql://line:***@db.line:5433/line?password=***"));

    QAction* copy = w->findChild<QAction*>(QStringLiteral("stationCopyCommandLineAction"));
    ASSERT_NE(copy, nullptr);
    QGuiApplication::clipboard()->clear();
    copy->trigger();
    const std::string command = QGuiApplication::clipboard()->text().toStdString();
    EXPECT_NE(command.find(" --record postgresql://line@db.line:5433/line "), std::string::npos)
        << "the masked field still names the typed record: " << command;

    // A record without a password is shown as typed; another typed text replaces the kept one.
    edit->setText(pathIn(QStringLiteral("other.sqlite")));
    emit edit->editingFinished();
    EXPECT_EQ(edit->text(), pathIn(QStringLiteral("other.sqlite")));
    copy->trigger();
    EXPECT_NE(QGuiApplication::clipboard()->text().indexOf(QStringLiteral("other.sqlite")), -1);
}

TEST_F(StationWindowTest, WhatCannotStartIsSaidInTheWindowAndNothingRuns)
{
    auto f = fixture(QStringLiteral("fx"));
    RunRequest r = request();
    auto w = window(r);
    struct Case {
        const char* name;
        std::function<void(CStationDlg&)> set;
        QString says;
    };
    const Case cases[] = {
        {"no fixture", [](CStationDlg& w) { part<QLineEdit>(w, "extraPortsEdit")->clear(); },
         QStringLiteral("Choose at least one fixture.")},
        {"a bad record", [](CStationDlg& w) { part<QLineEdit>(w, "recordEdit")->setText(QStringLiteral("postgresql://db:0/x")); },
         QStringLiteral("Record: ")},
        {"a range that does not fit the width",
         [](CStationDlg& w) { part<QLineEdit>(w, "identityRangeEdit")->setText(QStringLiteral("1-0x1000000000000")); },
         QString()},
        {"an identity beyond the NVDS image",
         [](CStationDlg& w) { part<QLineEdit>(w, "identityOffsetEdit")->setText(QStringLiteral("600")); },
         QStringLiteral("the identity at offset 600 (6 bytes) lies beyond the NVDS image")},
        {"a space name that is not one",
         [](CStationDlg& w) { part<QLineEdit>(w, "identitySpaceEdit")->setText(QStringLiteral("my mac")); },
         QStringLiteral("Identity: the space name is letters, digits, '-' and '_'")},
        {"a port that cannot be opened",
         [this](CStationDlg& w) {
             part<QLineEdit>(w, "extraPortsEdit")->setText(writeFile(QStringLiteral("not-a-port"), {}));
         },
         pathIn(QStringLiteral("not-a-port: Open COM Port Failed!"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(*w, {f->port}, pathIn(QStringLiteral("r.sqlite")));
        part<QLineEdit>(*w, "identitySpaceEdit")->setText(QStringLiteral("identity"));
        c.set(*w);
        part<QPushButton>(*w, "startStationButton")->click();
        EXPECT_FALSE(w->running());
        EXPECT_FALSE(w->stationStatus().isEmpty());
        if (!c.says.isEmpty()) {
            EXPECT_TRUE(w->stationStatus().startsWith(c.says)) << w->stationStatus().toStdString();
        }
        EXPECT_TRUE(locks.empty());
    }
    EXPECT_FALSE(QFileInfo::exists(pathIn(QStringLiteral("fx-1.bin")))) << "no board was started";
}

TEST_F(StationWindowTest, ItKeepsTheUsersOwnRecordAndSaysWhatTheSpaceHasGivenAndHasLeft)
{
    auto f = fixture(QStringLiteral("fx"));
    auto w = window(request());
    const QString ownRecord = pathIn(QStringLiteral("data/halyard/record.sqlite"));
    EXPECT_EQ(part<QLineEdit>(*w, "recordEdit")->text(), ownRecord) << "the field starts with the user's own record";
    EXPECT_EQ(part<QLineEdit>(*w, "identitySpaceEdit")->text(), QStringLiteral("identity"));
    configure(*w, {f->port}, ownRecord);
    part<QLineEdit>(*w, "identitySpaceEdit")->setText(QStringLiteral("mac"));
    part<QLineEdit>(*w, "identityRangeEdit")->setText(QStringLiteral("C0:FF:EE:00:00:01-C0:FF:EE:00:00:02"));

    // The copied command line names the space.
    QGuiApplication::clipboard()->clear();
    w->findChild<QAction*>(QStringLiteral("stationCopyCommandLineAction"))->trigger();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains(QStringLiteral(" --identity mac=nvds:0x10:6 ")))
        << QGuiApplication::clipboard()->text().toStdString();

    part<QPushButton>(*w, "startStationButton")->click();
    ASSERT_TRUE(w->running()) << w->stationStatus().toStdString();
    EXPECT_TRUE(QFileInfo::exists(ownRecord)) << "its folder was made and the record in it";
    EXPECT_EQ(part<QLabel>(*w, "recordLocation")->text(), QStringLiteral("Record: ") + ownRecord);
    ASSERT_TRUE(reaches(*w, f->port, QStringLiteral("PASS")));
    ASSERT_TRUE(waitFor([&] {
        return part<QLabel>(*w, "identitySpaces")->text() ==
               QStringLiteral("identity space mac: 1 given, 1 left in 0xc0ffee000001-0xc0ffee000002");
    })) << part<QLabel>(*w, "identitySpaces")->text().toStdString();
    EXPECT_TRUE(part<QLabel>(*w, "stationTotals")->text().contains(QStringLiteral("identities left 1")));
    ASSERT_EQ(f->sim.insertBoard(), 2);
    ASSERT_TRUE(waitFor([&] {
        return part<QLabel>(*w, "stationTotals")->text().startsWith(QStringLiteral("passed 2   failed 0"));
    })) << part<QLabel>(*w, "stationTotals")->text().toStdString();
    w->stopStation();
    ASSERT_TRUE(waitFor([&] { return !w->running(); }));

    // Every value of the range given: Start says so, and no board is touched.
    ASSERT_EQ(f->sim.insertBoard(), 3);
    part<QPushButton>(*w, "startStationButton")->click();
    EXPECT_FALSE(w->running());
    EXPECT_EQ(w->stationStatus(),
              QStringLiteral("every value of 0xc0ffee000001-0xc0ffee000002 has been given in the identity space mac "
                             "on this record: give a range with values still to give, or name another space"));
    EXPECT_TRUE(part<QLabel>(*w, "stationStatus")->styleSheet().contains(QStringLiteral("#c62828")));
    EXPECT_EQ(locks, (std::vector<bool>{true, false})) << "the settings were not locked again";
    QTest::qWait(300);
    EXPECT_FALSE(QFileInfo::exists(pathIn(QStringLiteral("fx-3.bin")))) << "board 3 was not started";

    SqlRecordStore store(sqliteAt(ownRecord));
    ASSERT_TRUE(store.open());
    const std::vector<BoardRecord> rows = store.records().value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].identity, 0xC0FFEE000001u);
    EXPECT_EQ(rows[1].identity, 0xC0FFEE000002u);
}

TEST_F(StationWindowTest, TheMainWindowOpensItAndKeepsItsSettingsWhileItRuns)
{
    auto f = fixture(QStringLiteral("fx"));
    CHalyardDlg& main = dialog();
    main.preselectPort(f->port);
    QAction* open = main.menuBar()->findChild<QAction*>(QStringLiteral("stationWindowAction"));
    ASSERT_NE(open, nullptr);
    open->trigger();
    CStationDlg* w = main.stationWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isVisible());
    w->setPorts({});
    configure(*w, {f->port}, pathIn(QStringLiteral("r.sqlite")));
    // Identities are written into the NVDS image, and none is chosen in the main window here, so
    // the option is switched off; otherwise it would be a second reason not to start.
    part<QCheckBox>(*w, "identityCheck")->setChecked(false);
    // The main window's settings as they stand: no application chosen yet,
    // and the station's checks say so as Start's would.
    BoxWatcher boxes;
    part<QPushButton>(*w, "startStationButton")->click();
    EXPECT_FALSE(w->running());
    EXPECT_FALSE(w->stationStatus().isEmpty());

    // nextFile has to be set before the click, which takes it as the chosen file. The second start
    // then works in the same station window, so the settings are read from the main window at each
    // start and not once when the station window opens.
    nextFile = writeFile(QStringLiteral("app.bin"), pagePattern(4096, 9));
    control<QPushButton>("openAppButton")->click();
    part<QPushButton>(*w, "startStationButton")->click();
    ASSERT_TRUE(w->running()) << w->stationStatus().toStdString();
    EXPECT_FALSE(startButton()->isEnabled());
    EXPECT_FALSE(combo("baudCombo")->isEnabled());
    ASSERT_TRUE(reaches(*w, f->port, QStringLiteral("PASS")));
    w->stopStation();
    ASSERT_TRUE(waitFor([&] { return !w->running(); }));
    EXPECT_TRUE(startButton()->isEnabled());
    EXPECT_TRUE(combo("baudCombo")->isEnabled());
    open->trigger();
    EXPECT_EQ(main.stationWindow(), w) << "one station window";

    // The main window closes while a station runs: the station stops first.
    ASSERT_EQ(f->sim.insertBoard(), 2);
    part<QPushButton>(*w, "startStationButton")->click();
    ASSERT_TRUE(w->running()) << w->stationStatus().toStdString();
    // After this line w is no longer to be used; what happened is read from the record. The rows
    // are first checked to be there at all, as the loop below would pass on an empty record.
    closeDialog();
    SqlRecordStore store(sqliteAt(pathIn(QStringLiteral("r.sqlite"))));
    ASSERT_TRUE(store.open());
    const std::vector<BoardRecord> rows = store.records().value();
    EXPECT_FALSE(rows.empty());
    for (const BoardRecord& row : rows)
        EXPECT_NE(row.result, BoardResult::Interrupted) << "every board's row was completed";
}

// What an operator's small screen shows: 4 fixtures at 1366x768 and 8 at
// 1920x1080, every board given four fields (one of them kept). The window
// fits the screen, every tile is whole in view with its fields in two lines
// at most, and the table has a column per field. The boards are fed to the
// fixtures' feeds as their threads feed them.
TEST_F(StationWindowTest, EveryBoardsFieldsFitTheTilesAndTheTableOnASmallScreen)
{
    struct Screen {
        int fixtures;
        QSize size;
    };
    for (const Screen& screen : {Screen{4, {1366, 768}}, Screen{8, {1920, 1080}}}) {
        SCOPED_TRACE(screen.fixtures);
        std::vector<std::unique_ptr<Fixture>> fixtures;
        QStringList ports;
        for (int i = 1; i <= screen.fixtures; ++i) {
            fixtures.push_back(fixture(QStringLiteral("f%1x%2").arg(screen.fixtures).arg(i)));
            ASSERT_TRUE(fixtures.back()->sim.removeBoard());
            ports << fixtures.back()->port;
        }
        auto w = window(request());
        configure(*w, ports, pathIn(QStringLiteral("r%1.sqlite").arg(screen.fixtures)));
        part<QPushButton>(*w, "startStationButton")->click();
        ASSERT_TRUE(w->running()) << w->stationStatus().toStdString();
        for (const QString& port : ports)
            ASSERT_TRUE(reaches(*w, port, QStringLiteral("waiting for a board")));

        for (int i = 0; i < screen.fixtures; ++i) {
            const bool kept = i % 3 == 1;
            BoardRecord r;
            r.port = ports[i].toStdString();
            r.board = 1;
            r.result = i == 2 ? BoardResult::Failed : BoardResult::Passed;
            r.cause = i == 2 ? FailureCause::Verify : FailureCause::None;
            r.message = i == 2 ? "Verify is failed!" : "";
            r.endedUtc = "2026-12-16T07:00:0" + std::to_string(i) + ".000Z";
            r.identity = 0xC0FFEE000001u + static_cast<unsigned>(i);
            r.identityWidth = 6;
            const std::string bdaddr = hexText(*r.identity, 12);
            char serial[16];
            std::snprintf(serial, sizeof serial, "KX40-%06d", 123 + i);
            r.fields = {{"bdaddr", bdaddr, "mac", kept ? BoardFieldValue::Given::Kept : BoardFieldValue::Given::New},
                        {"serial", serial, "serial", BoardFieldValue::Given::New},
                        {"label", "HAL-" + bdaddr.substr(8), "", BoardFieldValue::Given::Derived},
                        {"crc", "0x1a2b3c4" + std::to_string(i), "", BoardFieldValue::Given::Derived}};
            FixtureFeed* feed = w->feed(ports[i]);
            ASSERT_NE(feed, nullptr);
            feed->runConnected();
            feed->boardEnded(r);
        }
        const auto* latest = part<LatestBoardsTable>(*w, "latestBoards");
        ASSERT_TRUE(waitFor([&] { return latest->rowCount() == screen.fixtures; }));
        EXPECT_EQ(latest->columnOf(QStringLiteral("bdaddr")), latest->columnOf(QStringLiteral("identity")) + 1);
        EXPECT_EQ(latest->item(0, latest->columnOf(QStringLiteral("serial")))->text(),
                  QStringLiteral("KX40-%1").arg(123 + screen.fixtures - 1, 6, 10, QLatin1Char('0')));

        w->resize(screen.size);
        QTest::qWait(50);
        EXPECT_LE(w->minimumSizeHint().height(), screen.size.height());
        EXPECT_LE(w->minimumSizeHint().width(), screen.size.width());
        EXPECT_EQ(w->size(), screen.size);
        const auto* scroll = part<QScrollArea>(*w, "fixtureTiles");
        for (int i = 0; i < screen.fixtures; ++i) {
            SCOPED_TRACE(ports[i].toStdString());
            FixtureTile* tile = w->tile(ports[i]);
            const QRect inView(tile->mapTo(scroll->viewport(), QPoint(0, 0)), tile->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(inView)) << "the tile is whole in view";
            const QString lines = tile->fieldsText();
            EXPECT_TRUE(lines.startsWith(QStringLiteral("bdaddr 0xc0ffee00000%1%2").arg(i + 1).arg(
                i % 3 == 1 ? QStringLiteral(" (kept)") : QString())))
                << lines.toStdString();
            EXPECT_LE(lines.count(QLatin1Char('\n')), 1);
            EXPECT_TRUE(lines.contains(QStringLiteral("serial KX40-")));
        }
        EXPECT_TRUE(part<QLabel>(*w, "identitySpaces")->text().startsWith(QStringLiteral("identity space identity: ")))
            << part<QLabel>(*w, "identitySpaces")->text().toStdString();
        if (const QByteArray shot = qgetenv("HALYARD_STATION_FIELDS_SCREENSHOT"); !shot.isEmpty())
            w->grab().save(QString::fromLocal8Bit(shot) +
                           QStringLiteral("-%1x%2.png").arg(screen.size.width()).arg(screen.size.height()));
        w->stopStation();
        ASSERT_TRUE(waitFor([&] { return !w->running(); }));
    }
}

}  // namespace
}  // namespace halyard::test
