// The station window on a line's shared PostgreSQL record: its boards go
// through the station's journal, so that a fixture keeps programming while
// the server is away; the totals say how many boards wait to be forwarded
// and that the record does not answer, and once it is back every board
// reaches it.
#include "record/sql_record_store.h"
#include "tests/record/postgres_cluster.h"
#include "tests/support/sim_process.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/fixture_tile.h"
#include "ui/station_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace halyard::test {
namespace {

class StationJournalWindowTest : public DialogTest {
protected:
    void SetUp() override
    {
        DialogTest::SetUp();
        if (PostgresCluster::binFolder().empty())
            GTEST_SKIP() << "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)";
        // The journal goes under the user's own record folder: the test's.
        m_dataHome = qgetenv("XDG_DATA_HOME");
        m_hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", pathIn(QStringLiteral("data")).toLocal8Bit());
        ASSERT_TRUE(m_cluster.start()) << m_cluster.error();
    }
    void TearDown() override
    {
        if (m_hadDataHome)
            qputenv("XDG_DATA_HOME", m_dataHome);
        else
            qunsetenv("XDG_DATA_HOME");
        DialogTest::TearDown();
    }

    QString totals(CStationDlg& w) const
    {
        return w.findChild<QLabel*>(QStringLiteral("stationTotals"))->text();
    }

    PostgresCluster m_cluster;

private:
    QByteArray m_dataHome;
    bool m_hadDataHome = false;
};

TEST_F(StationJournalWindowTest, BoardsProgrammedWhileTheServerIsAwayWaitInTheJournalAndReachTheRecordWhenItIsBack)
{
    SimProcess sim;
    const QString port = pathIn(QStringLiteral("fx"));
    ASSERT_TRUE(sim.start({"--fixture", "--quiet", "--link", port.toStdString()}));
    RunRequest r;
    r.appPath = writeFile(QStringLiteral("app.bin"), QByteArray(8192, '\x5a')).toStdString();
    r.nvdsPath = writeFile(QStringLiteral("cfg.nvds"), QByteArray(512, '\x33')).toStdString();
    r.options.downloadNvds = true;
    CStationDlg w([r] { return r; }, [](bool) {});
    w.setPorts({});
    w.show();
    w.findChild<QLineEdit*>(QStringLiteral("extraPortsEdit"))->setText(port);
    w.findChild<QLineEdit*>(QStringLiteral("stationNameEdit"))->setText(QStringLiteral("bench-7"));
    w.findChild<QLineEdit*>(QStringLiteral("recordEdit"))->setText(QString::fromStdString(m_cluster.url()));
    w.findChild<QCheckBox*>(QStringLiteral("identityCheck"))->setChecked(true);
    w.findChild<QLineEdit*>(QStringLiteral("identityOffsetEdit"))->setText(QStringLiteral("0x10"));
    w.findChild<QLineEdit*>(QStringLiteral("identityRangeEdit"))->setText(QStringLiteral("1-1000"));
    w.findChild<QPushButton*>(QStringLiteral("startStationButton"))->click();
    const auto passed = [&](int boards) {
        return waitFor([&] {
            return w.tile(port)->findChild<QLabel*>(QStringLiteral("tileCounters"))->text() ==
                   QStringLiteral("passed %1   failed 0").arg(boards);
        });
    };
    ASSERT_TRUE(passed(1)) << w.stationStatus().toStdString();

    m_cluster.stop();
    for (int board = 2; board <= 4; ++board) {
        ASSERT_EQ(sim.insertBoard(), board);
        ASSERT_TRUE(passed(board)) << "programmed from the station's lease while the server is away";
    }
    ASSERT_TRUE(waitFor([&] { return totals(w).contains(QStringLiteral("waiting to be forwarded 3")); }))
        << totals(w).toStdString();
    EXPECT_TRUE(totals(w).contains(QStringLiteral("the record does not answer"))) << totals(w).toStdString();
    if (const QByteArray shot = qgetenv("HALYARD_STATION_SCREENSHOT"); !shot.isEmpty()) {
        w.resize(1366, 768);
        QTest::qWait(300);
        w.grab().save(QString::fromLocal8Bit(shot));
    }

    ASSERT_TRUE(m_cluster.start()) << m_cluster.error();
    EXPECT_TRUE(waitFor([&] { return !totals(w).contains(QStringLiteral("waiting to be forwarded")); }))
        << totals(w).toStdString();
    w.stopStation();
    ASSERT_TRUE(waitFor([&] { return !w.running(); }));

    RecordLocation shared;
    std::string error;
    ASSERT_TRUE(parseRecordLocation(m_cluster.url(), shared, error)) << error;
    SqlRecordStore reader(shared);
    ASSERT_TRUE(reader.open()) << reader.errorString();
    const auto rows = reader.records();
    ASSERT_TRUE(rows) << reader.errorString();
    ASSERT_EQ(rows->size(), 4u) << "every board once";
    for (std::size_t i = 0; i < rows->size(); ++i) {
        EXPECT_EQ(rows->at(i).result, BoardResult::Passed);
        EXPECT_EQ(rows->at(i).identity, i + 1);
    }
}

}  // namespace
}  // namespace halyard::test
