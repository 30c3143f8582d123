// A released job in the windows: a job signed in the test with a key from
// `openssl genpkey` and trusted by its PEM file in the user's trusted-keys
// folder is opened, every option control shows its value and stays locked
// (through a run's end as well), and Close job puts everything back; jobs
// that are not to be trusted are refused with nothing changed; a run of the
// job over halyard-sim programs the job's bytes and leaves the settings file
// alone; the station window takes the job's identity and says where its
// boards come from.
#include "job/job_file.h"
#include "job/job_manifest.h"
#include "job/job_trust.h"
#include "job/sha256.h"
#include "protocol/target_facts.h"
#include "production/identity.h"
#include "tests/support/sim_process.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/fixture_tile.h"
#include "ui/job_slot.h"
#include "ui/station_window.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QSpinBox>

namespace halyard::test {
namespace {

// JobTest gives each test a configuration and data folder of its own, with one trusted key in it.
// makeJob() builds the job, writeJob() signs and writes it, and openJob() opens it through the
// menu as an operator would. seen() takes a snapshot of the option controls, and comparing
// snapshots proves that a refusal, a run's end or a close left them as they should be. The digest
// covers the job's content, so a test that changes a job must compute it again before writing the
// file.
constexpr std::uint32_t kJobAppAddress = 0x2000;
// Both addresses must match the texts in makeJob(), "0x00002000" and "0x20000"; the tests use them
// to find the images in the flash dump.
constexpr std::uint32_t kJobDataAddress = 0x20000;

// Each char becomes an unsigned byte, so that a char of -1 compares as 0xFF with the job's image
// bytes.
std::vector<std::uint8_t> bytesOf(const QByteArray& b)
{
    return {b.begin(), b.end()};
}

class JobTest : public DialogTest {
protected:
    // Points the two XDG variables into the test's folder before any dialog or key lookup, so that
    // the keys and files of the user running the tests play no part.
    void SetUp() override
    {
        DialogTest::SetUp();
        // Whether a variable was set is kept beside its value, because qgetenv returns an empty
        // array both for an unset variable and for an empty one.
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            m_saved.emplace_back(variable, qEnvironmentVariableIsSet(variable), qgetenv(variable));
        qputenv("XDG_CONFIG_HOME", pathIn(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", pathIn(QStringLiteral("data")).toLocal8Bit());
        // openssl does not create folders, so this one must exist before makeKey() writes the
        // public key into it.
        QDir().mkpath(pathIn(QStringLiteral("config/halyard/trusted-keys")));
        m_lineKey = makeKey(QStringLiteral("line"), true);
    }
    // The base fixture is torn down while the variables still point into the test's folder; only
    // then do they get their old values back, or are removed if they were not set.
    void TearDown() override
    {
        DialogTest::TearDown();
        for (const auto& [variable, was, value] : m_saved)
            was ? qputenv(variable, value) : qunsetenv(variable);
    }

    // An Ed25519 key pair by openssl; its public half trusted when asked.
    QString makeKey(const QString& name, bool trusted)
    {
        const QString key = pathIn(name + QStringLiteral("-key.pem"));
        // Trust comes from the place alone: the same kind of public key is trusted in trusted-keys
        // and unknown anywhere else.
        const QString pub = trusted ? pathIn(QStringLiteral("config/halyard/trusted-keys/") + name + ".pem")
                                    : pathIn(name + QStringLiteral("-pub.pem"));
        // execute() waits for openssl and returns its exit code, or a negative number if it could
        // not be started or crashed, so the tests need openssl on the path.
        EXPECT_EQ(QProcess::execute(QStringLiteral("openssl"),
                                    {"genpkey", "-algorithm", "ed25519", "-out", key}), 0);
        EXPECT_EQ(QProcess::execute(QStringLiteral("openssl"), {"pkey", "-in", key, "-pubout", "-out", pub}), 0);
        return key;
    }

    static job::JobImage image(ImageArea area, const char* name, const QByteArray& bytes)
    {
        return job::makeJobImage(area, name, bytesOf(bytes));
    }

    // A job whose every option differs from what a new operator finds.
    job::Job makeJob()
    {
        job::Job j;
        j.name = "sensor-node";
        j.version = "2.4.1";
        j.settings.crystal = Crystal::Mhz32;
        j.settings.baud = 460800;
        j.settings.flashClock = "4000000";
        j.settings.verify = false;
        j.settings.appAddress = "0x00002000";
        j.settings.dataAddress = "0x20000";
        j.images.push_back(image(ImageArea::App, "firmware.bin", pagePattern(8192, 7)));
        j.images.push_back(image(ImageArea::Nvds, "board.nvds", pagePattern(512, 8)));
        j.images.push_back(image(ImageArea::Data, "calibration.bin", pagePattern(4096, 9)));
        j.readback = Readback::Written;
        // Computed last, when every setting and image is in place. Tests that change the job
        // afterwards, by Verify or an identity, repeat this step.
        j.digest = job::manifestDigest(j);
        return j;
    }

    // Takes the job by value, so signing leaves the caller's copy unsigned and one job can be
    // written several times with different keys. An empty key writes it unsigned.
    QString writeJob(job::Job j, const QString& name, const QString& key)
    {
        std::string error;
        if (!key.isEmpty()) {
            // EXPECT rather than ASSERT, because a failed ASSERT returns without a value and this
            // function returns the path.
            EXPECT_TRUE(job::signJob(j, key.toStdString(), error)) << error;
        }
        const QString path = pathIn(name);
        EXPECT_TRUE(job::writeJobFile(j, path.toStdString(), error)) << error;
        return path;
    }

    // A missing action ends only this helper, not the calling test; the failure is recorded all
    // the same.
    void trigger(const char* action)
    {
        QAction* a = dialog().menuBar()->findChild<QAction*>(QString::fromLatin1(action));
        ASSERT_NE(a, nullptr) << action;
        a->trigger();
    }
    void openJob(const QString& path)
    {
        // Set before the action is triggered, because the file question comes up during trigger()
        // and is answered with this path.
        nextFile = path;
        trigger("openJobAction");
    }

    // What the operator sees of every option control, and whether it takes input.
    struct Seen {
        std::vector<QString> values;
        std::vector<bool> enabled;
        // Compares both lists entry by entry, so seen() has to fill them in the same order each
        // time.
        bool operator==(const Seen&) const = default;
    };
    // The two lists run in step for the nine combo boxes and six check boxes only. From index 15
    // on, enabled holds the buttons while values goes on with the data address, so an index must
    // not be carried from one list to the other.
    Seen seen()
    {
        Seen s;
        for (const char* name : {"deviceCombo", "crystalCombo", "interfaceCombo", "comPortCombo", "baudCombo",
                                 "locationCombo", "appFileCombo", "nvdsFileCombo", "dataFileCombo"}) {
            s.values.push_back(combo(name)->currentText());
            s.enabled.push_back(combo(name)->isEnabled());
        }
        for (const char* name : {"downloadAppCheck", "downloadNvdsCheck", "downloadDataCheck", "verifyCheck",
                                 "flashLockCheck", "otaCheck"}) {
            s.values.push_back(check(name)->isChecked() ? "on" : "off");
            s.enabled.push_back(check(name)->isEnabled());
        }
        for (const char* name : {"openAppButton", "openNvdsButton", "openDataButton", "startButton"})
            s.enabled.push_back(control<QPushButton>(name)->isEnabled());
        s.values.push_back(control<QLineEdit>("dataAddrEdit")->text());
        s.enabled.push_back(control<QLineEdit>("dataAddrEdit")->isEnabled());
        // The flash clock, application address and data file path are asked of the dialog itself,
        // so that a job's value left behind there shows up as well.
        s.values.push_back(dialog().flashClockText());
        s.values.push_back(QString::fromStdString(dialog().appFlashAddressText()));
        s.values.push_back(QString::fromStdString(dialog().dataFilePath()));
        s.values.push_back(dialog().fastBootAction()->isChecked() ? "on" : "off");
        s.enabled.push_back(dialog().fastBootAction()->isEnabled());
        return s;
    }

    // The operator's own choices before any job.
    void operatorChoices()
    {
        // The job has no port of its own, so this text must stay through opening and closing it.
        // Most other choices here differ from the job's, such as 0x30000 against its 0x20000, so
        // that a value not put back is noticed.
        type("comPortCombo", QStringLiteral("/dev/ttyFIXTURE7"));
        type("appFileCombo", pathIn(QStringLiteral("mine.bin")));
        setChecked("downloadNvdsCheck", true);
        type("nvdsFileCombo", pathIn(QStringLiteral("mine.nvds")));
        setChecked("flashLockCheck", true);
        control<QLineEdit>("dataAddrEdit")->setText(QStringLiteral("0x30000"));
    }

    QString m_lineKey;

private:
    // Name, whether it was set, and old value. The names point to string literals, which outlive
    // the fixture.
    std::vector<std::tuple<const char*, bool, QByteArray>> m_saved;
};

// Finds a child by class and object name, both of which must fit. When there is none it records a
// failure and returns null.
template <typename W>
W* part(QWidget& window, const char* name)
{
    W* found = window.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// A file that cannot be opened reads as empty, which then fails the comparison with an image's
// bytes.
QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST_F(JobTest, AnOpenJobShowsAndLocksEveryOptionAndClosingItPutsBackTheOperatorsChoices)
{
    const job::Job j = makeJob();
    const QString path = writeJob(j, QStringLiteral("sensor.json"), m_lineKey);
    dialog();
    operatorChoices();
    // Taken after the operator's choices, so closing the job is measured against them and not
    // against the defaults.
    const Seen before = seen();

    BoxWatcher boxes;
    openJob(path);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.texts().front();
    ASSERT_NE(dialog().jobSlot().job(), nullptr);
    EXPECT_EQ(choices.back().filter, QStringLiteral("Halyard jobs (*.json)"));

    // Every control shows the job's value.
    EXPECT_EQ(combo("crystalCombo")->currentText(), "32");
    EXPECT_EQ(combo("baudCombo")->currentText(), "460800");
    EXPECT_EQ(dialog().hostBaud(), 460800u);
    EXPECT_EQ(dialog().flashClockText(), "4000000");
    EXPECT_EQ(combo("locationCombo")->currentText(), "FLASH");
    EXPECT_TRUE(check("downloadAppCheck")->isChecked());
    EXPECT_TRUE(check("downloadNvdsCheck")->isChecked());
    EXPECT_TRUE(check("downloadDataCheck")->isChecked());
    EXPECT_FALSE(check("verifyCheck")->isChecked());
    EXPECT_FALSE(check("flashLockCheck")->isChecked());
    EXPECT_FALSE(check("otaCheck")->isChecked());
    EXPECT_FALSE(dialog().fastBootAction()->isChecked());
    EXPECT_EQ(control<QLineEdit>("dataAddrEdit")->text(), "0x20000");
    // The address keeps the job's own spelling, leading zeros included.
    EXPECT_EQ(dialog().appFlashAddressText(), "0x00002000");
    const QString app = combo("appFileCombo")->currentText();
    const QString nvds = combo("nvdsFileCombo")->currentText();
    const QString data = combo("dataFileCombo")->currentText();
    EXPECT_TRUE(app.endsWith("/firmware.bin")) << app.toStdString();
    EXPECT_TRUE(nvds.endsWith("/board.nvds")) << nvds.toStdString();
    EXPECT_TRUE(data.endsWith("/calibration.bin")) << data.toStdString();
    EXPECT_EQ(dialog().dataFilePath(), data.toStdString());
    // The paths lead to files unpacked from the job, so their content is compared and not just
    // their names.
    EXPECT_EQ(bytesOf(fileBytes(app)), j.images[0].bytes);
    EXPECT_EQ(bytesOf(fileBytes(nvds)), j.images[1].bytes);
    EXPECT_EQ(bytesOf(fileBytes(data)), j.images[2].bytes);

    // Locked, all but the port; the Start button works.
    const auto locked = [&] {
        for (const char* name : {"deviceCombo", "crystalCombo", "interfaceCombo", "baudCombo", "locationCombo",
                                 "appFileCombo", "nvdsFileCombo", "dataFileCombo"})
            EXPECT_FALSE(combo(name)->isEnabled()) << name;
        for (const char* name : {"downloadAppCheck", "downloadNvdsCheck", "downloadDataCheck", "verifyCheck",
                                 "flashLockCheck", "otaCheck"})
            EXPECT_FALSE(check(name)->isEnabled()) << name;
        for (const char* name : {"openAppButton", "openNvdsButton", "openDataButton"})
            EXPECT_FALSE(control<QPushButton>(name)->isEnabled()) << name;
        EXPECT_FALSE(control<QLineEdit>("dataAddrEdit")->isEnabled());
        EXPECT_FALSE(dialog().fastBootAction()->isEnabled());
        EXPECT_TRUE(combo("comPortCombo")->isEnabled());
        EXPECT_EQ(combo("comPortCombo")->currentText(), "/dev/ttyFIXTURE7");
        EXPECT_TRUE(startButton()->isEnabled());
    };
    locked();
    const Seen withJob = seen();

    // The run request is the job's, on the operator's port.
    const RunRequest r = dialog().currentRunRequest();
    // The request combines two sources: the port typed by the operator and everything else from
    // the job, with the path of the unpacked application.
    EXPECT_EQ(r.portName, "/dev/ttyFIXTURE7");
    EXPECT_EQ(r.crystal, Crystal::Mhz32);
    EXPECT_EQ(r.appPath, app.toStdString());
    EXPECT_FALSE(r.options.verify);

    // The job in view: name, version, digest prefix, images with sizes.
    auto* panel = control<QGroupBox>("jobPanel");
    EXPECT_TRUE(panel->isVisible());
    EXPECT_GT(dialog().height(), panel->height());
    const QString title = control<QLabel>("jobTitle")->text();
    // The title shows the first 12 characters of the digest.
    EXPECT_TRUE(title.startsWith(QStringLiteral("sensor-node 2.4.1   digest ") +
                                 QString::fromStdString(j.digest.substr(0, 12))))
        << title.toStdString();
    EXPECT_EQ(control<QLabel>("jobImages")->text(),
              "app: firmware.bin (8192 bytes)   nvds: board.nvds (512 bytes)   data: calibration.bin (4096 bytes)");
    // Copy as command line names the job's file, not its unpacked images.
    QGuiApplication::clipboard()->clear();
    trigger("copyCommandLineAction");
    const QString copied = QGuiApplication::clipboard()->text();
    // The unpacked files disappear when the job is closed, so a command line naming them would
    // stop working.
    EXPECT_TRUE(copied.contains(QStringLiteral(" --job ")) && !copied.contains(QStringLiteral("--app")))
        << copied.toStdString();

    // A run's end, a cancel and a station's end all re-enable through the
    // same routine: the job's locks and values hold (the option rules would
    // tick Verify again).
    dialog().LockControlsForRun();
    dialog().RestoreControlsAfterRun();
    // makeJob() turns Verify off, so a routine that applied the ordinary option rules here would
    // change the snapshot.
    EXPECT_EQ(seen(), withJob);

    // Close job: the operator's choices and states as they were, the
    // unpacked files gone.
    trigger("closeJobAction");
    EXPECT_EQ(dialog().jobSlot().job(), nullptr);
    // Values and enabled states are compared together, so a control left locked fails as much as a
    // wrong text.
    EXPECT_EQ(seen(), before);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(QFileInfo::exists(app));
    EXPECT_TRUE(dialog().menuBar()->findChild<QAction*>("copyCommandLineAction")->isEnabled());
    EXPECT_EQ(dialog().currentRunRequest().appPath, pathIn(QStringLiteral("mine.bin")).toStdString());
}

TEST_F(JobTest, AJobThatIsNotToBeTrustedIsRefusedAndNothingChanges)
{
    const job::Job good = makeJob();
    job::Job altered = good;
    const QString untrustedKey = makeKey(QStringLiteral("stranger"), false);
    struct Case {
        const char* what;
        QString path;
    };
    // The first three files hold a job that fails the check; the last is valid JSON that is no job
    // at all.
    const std::vector<Case> cases{
        {"unsigned", writeJob(good, QStringLiteral("draft.json"), {})},
        {"signed by a key not trusted here", writeJob(good, QStringLiteral("stranger.json"), untrustedKey)},
        {"one image byte changed after signing", [&] {
             job::Job signedJob = good;
             std::string error;
             EXPECT_TRUE(job::signJob(signedJob, m_lineKey.toStdString(), error)) << error;
             // The flip comes after signing, so the signature is genuine and only the image no
             // longer fits it. XOR with 1 changes the byte whatever its value.
             signedJob.images[2].bytes[100] ^= 0x01;
             EXPECT_TRUE(job::writeJobFile(signedJob, pathIn("altered.json").toStdString(), error)) << error;
             return pathIn(QStringLiteral("altered.json"));
         }()},
        {"not a job file", writeFile(QStringLiteral("notes.json"), "{\"hello\": 1}")},
    };
    std::string error;
    const std::vector<job::TrustedKey> keys = job::trustedKeys({}, error).value();

    dialog();
    operatorChoices();
    const Seen before = seen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // What the job library says of it, word for word in the box.
        std::string expected;
        // A refusal has two sources. If the file cannot be read as a job, readJobFile() has
        // already put the reason in expected; if it can, the text of checkJob() takes its place.
        if (const std::optional<job::Job> read = job::readJobFile(c.path.toStdString(), expected))
            expected = job::checkJob(*read, keys).text;
        // An empty text would mean that the library had no objection, and the case would test
        // nothing.
        ASSERT_FALSE(expected.empty());
        // A new watcher for each case, so the count of one box belongs to this file alone.
        BoxWatcher boxes;
        openJob(c.path);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, expected);
        EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
        EXPECT_EQ(dialog().jobSlot().job(), nullptr);
        EXPECT_EQ(seen(), before);
        EXPECT_FALSE(control<QGroupBox>("jobPanel")->isVisible());
    }

    // A refused job leaves an open one open.
    openJob(writeJob(good, QStringLiteral("good.json"), m_lineKey));
    ASSERT_NE(dialog().jobSlot().job(), nullptr);
    const Seen withJob = seen();
    BoxWatcher boxes;
    // The draft is the same job without a signature, so what is refused here is the missing
    // signature and not the content.
    openJob(cases[0].path);
    EXPECT_EQ(boxes.boxes.size(), 1u);
    ASSERT_NE(dialog().jobSlot().job(), nullptr);
    EXPECT_EQ(dialog().jobSlot().job()->job.name, "sensor-node");
    // The snapshot holds the paths of the unpacked images, so the open job must still be showing
    // its own files.
    EXPECT_EQ(seen(), withJob);
}

TEST_F(JobTest, ARunOfTheJobProgramsItsBytesAndKeepsTheOperatorsSettingsFile)
{
    // OSC and BAUDRATE differ from the job's 32 and 460800, so a save of the job's values would
    // change these bytes.
    const QByteArray settings = "[Setting]\nOSC=16\nBAUDRATE=115200\nVERIFY=True\nBOOT_DUR_VAL=777\n";
    writeFile(QStringLiteral("KX40x Halyard.ini"), settings);
    job::Job j = makeJob();
    j.settings.verify = true;
    // Verify is part of the settings, so the digest made by makeJob() no longer fits once it is
    // switched on.
    j.digest = job::manifestDigest(j);
    const QString path = writeJob(j, QStringLiteral("sensor.json"), m_lineKey);
    const QString dump = pathIn(QStringLiteral("flash.bin"));
    SimProcess sim;
    // The target's crystal is the job's: a wrong rate row fails the handshake.
    ASSERT_TRUE(sim.start({"--quiet", "--crystal", "32", "--flash-dump", dump.toStdString()}));

    dialog();
    // The port is typed by hand even for a job's run; opening the job afterwards leaves it alone.
    type("comPortCombo", QString::fromStdString(sim.port()));
    openJob(path);
    ASSERT_NE(dialog().jobSlot().job(), nullptr);
    BoxWatcher boxes;
    startButton()->click();
    ASSERT_TRUE(dialog().runActive());
    ASSERT_TRUE(waitRunGone());
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Operation Successful!\n"});

    ASSERT_TRUE(waitFor([&] { return QFileInfo(dump).size() == kSimFlashBytes; }));
    const QByteArray flash = fileBytes(dump);
    // Each image is looked up at its own address: the application fills 0x2000 to 0x3FFF, the data
    // 0x20000 to 0x20FFF.
    EXPECT_EQ(bytesOf(flash.mid(kJobAppAddress, 8192)), j.images[0].bytes);
    EXPECT_EQ(bytesOf(flash.mid(kNvdsAddress, 512)), j.images[1].bytes);
    EXPECT_EQ(bytesOf(flash.mid(kJobDataAddress, 4096)), j.images[2].bytes);
    EXPECT_EQ(readSettings(), settings) << "the job's values are not the operator's choices";
    // After the run: still the job's, still locked.
    EXPECT_FALSE(combo("crystalCombo")->isEnabled());
    // Verify is on in this job, unlike in the other tests, and must still be ticked when the run
    // is over.
    EXPECT_TRUE(check("verifyCheck")->isChecked());
    EXPECT_TRUE(startButton()->isEnabled());
}

TEST_F(JobTest, TheStationRunsTheJobWithItsIdentityAndSaysWhereItsBoardsComeFrom)
{
    job::Job j = makeJob();
    // The text before '=' is the identity space; after it come the image area, the offset in it
    // and the width in bytes. The range ends in 0x01 to 0x64, which makes 100 identities.
    j.identity = job::JobIdentity{"line=data:0x10:6", "C0:FF:EE:00:00:01-C0:FF:EE:00:00:64"};
    j.digest = job::manifestDigest(j);
    const QString path = writeJob(j, QStringLiteral("sensor.json"), m_lineKey);

    // The main window refuses to program such a job board by board.
    dialog();
    openJob(path);
    ASSERT_NE(dialog().jobSlot().job(), nullptr);
    {
        BoxWatcher boxes;
        startButton()->click();
        // The click is answered with a box instead of a run, so nothing is programmed without its
        // identity.
        EXPECT_FALSE(dialog().runActive());
        EXPECT_EQ(boxes.texts(),
                  std::vector<std::string>{"This job gives every board an identity: run it from Production > "
                                           "Station..."});
    }

    // The station window shares the job: its identity fields show the
    // job's, locked.
    trigger("stationWindowAction");
    CStationDlg* w = dialog().stationWindow();
    ASSERT_NE(w, nullptr);
    // With an empty port list, serial devices of the machine running the test stay out of the
    // station; its one fixture is typed in further down.
    w->setPorts({});
    auto* identity = part<QCheckBox>(*w, "identityCheck");
    auto* space = part<QLineEdit>(*w, "identitySpaceEdit");
    auto* offset = part<QLineEdit>(*w, "identityOffsetEdit");
    auto* range = part<QLineEdit>(*w, "identityRangeEdit");
    auto* width = part<QSpinBox>(*w, "identityWidthSpin");
    auto* area = part<QComboBox>(*w, "identityAreaCombo");
    EXPECT_TRUE(identity->isChecked());
    EXPECT_FALSE(identity->isEnabled());
    EXPECT_FALSE(range->isEnabled());
    EXPECT_EQ(space->text(), "line");
    EXPECT_EQ(area->currentText(), "data");
    EXPECT_EQ(width->value(), 6);
    std::string error;
    // The fields are read back into a pool and the keys compared, so another spelling of the same
    // offset or range would still count as equal.
    const std::optional<IdentityPool> shown = parseIdentityPool(
        "line=data:" + offset->text().toStdString() + ":6", range->text().toStdString(), error);
    ASSERT_TRUE(shown) << error;
    EXPECT_EQ(shown->key(), dialog().jobSlot().job()->identity->key());
    EXPECT_TRUE(part<QGroupBox>(*w, "stationJobPanel")->isVisible());
    EXPECT_TRUE(part<QLabel>(*w, "stationJobTitle")->text().startsWith("sensor-node 2.4.1"));

    // Where the boards come from: the job as checked here, the lot and the
    // operator typed, this tool and host.
    part<QLineEdit>(*w, "lotEdit")->setText(QStringLiteral("L-0042"));
    part<QLineEdit>(*w, "operatorEdit")->setText(QStringLiteral("ana"));
    const RunProvenance p = w->provenance();
    EXPECT_EQ(p.jobName, "sensor-node");
    EXPECT_EQ(p.jobVersion, "2.4.1");
    EXPECT_EQ(p.jobDigest, j.digest);
    EXPECT_TRUE(p.jobSigned);
    // The signer is the one found when the job was checked on opening, not a text taken from the
    // job file.
    EXPECT_EQ(p.jobSigner, dialog().jobSlot().job()->check.signer);
    EXPECT_EQ(p.lot, "L-0042");
    EXPECT_EQ(p.operatorName, "ana");
    EXPECT_EQ(p.toolVersion, kHalyardVersion);
    EXPECT_FALSE(p.host.empty());
    part<QLineEdit>(*w, "operatorEdit")->clear();
    EXPECT_FALSE(w->provenance().operatorName.empty()) << "the login name";

    // A board over a simulated fixture gets the job's bytes and the first
    // identity of its range.
    SimProcess sim;
    // The simulator makes this path a link to its pseudo-terminal, so the port name is known
    // before it starts. The %n in the dump name stands for the board's number, hence fx-1.bin
    // below.
    const QString port = pathIn(QStringLiteral("fx"));
    ASSERT_TRUE(sim.start({"--fixture", "--quiet", "--crystal", "32", "--link", port.toStdString(), "--flash-dump",
                           pathIn(QStringLiteral("fx-%n.bin")).toStdString()}));
    part<QLineEdit>(*w, "extraPortsEdit")->setText(port);
    part<QLineEdit>(*w, "recordEdit")->setText(pathIn(QStringLiteral("r.sqlite")));
    part<QPushButton>(*w, "startStationButton")->click();
    ASSERT_TRUE(w->running()) << w->stationStatus().toStdString();
    {
        BoxWatcher boxes;
        // close() reports the refusal by returning false, beside the box; the same call succeeds
        // at the end of the test, once the station has stopped.
        EXPECT_FALSE(dialog().jobSlot().close(&dialog())) << "no job is closed under a running station";
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{"A job is opened or closed only while nothing runs."});
    }
    // The tile is tested for null first, since the condition may be asked before the tile exists.
    ASSERT_TRUE(waitFor([&] { return w->tile(port) && w->tile(port)->stateText().startsWith("PASS"); }));
    // Stopping only begins here; the fields are checked after running() has turned false, because
    // until then the station may still hold them locked.
    w->stopStation();
    ASSERT_TRUE(waitFor([&] { return !w->running(); }));
    EXPECT_FALSE(identity->isEnabled()) << "the job's identity stays locked after the station";
    // The record field belongs to the station and not to the job, so it is free again while the
    // identity fields are not.
    EXPECT_TRUE(part<QLineEdit>(*w, "recordEdit")->isEnabled());

    const QString dump = pathIn(QStringLiteral("fx-1.bin"));
    ASSERT_TRUE(waitFor([&] { return QFileInfo(dump).size() == kSimFlashBytes; }));
    const QByteArray flash = fileBytes(dump);
    EXPECT_EQ(bytesOf(flash.mid(kJobAppAddress, 8192)), j.images[0].bytes);
    std::vector<std::uint8_t> expectedData = j.images[2].bytes;
    const std::array<std::uint8_t, 6> firstIdentity{0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};
    const std::vector<std::uint8_t> written = bytesOf(flash.mid(kJobDataAddress, 4096));
    // Asserted before the copy below, which reaches into both vectors up to 0x16 and needs them
    // long enough.
    ASSERT_EQ(written.size(), expectedData.size());
    // The six identity bytes at 0x10 to 0x15 are taken over from the flash, so the next comparison
    // covers all the other bytes; the identity itself is checked after it.
    std::copy(written.begin() + 0x10, written.begin() + 0x16, expectedData.begin() + 0x10);
    EXPECT_EQ(written, expectedData) << "the data image as the job holds it, but for the identity";
    const std::vector<std::uint8_t> identityBytes(written.begin() + 0x10, written.begin() + 0x16);
    std::vector<std::uint8_t> reversed(firstIdentity.rbegin(), firstIdentity.rend());
    // The byte order in flash is left open: either C0 FF EE 00 00 01 or 01 00 00 EE FF C0 passes.
    EXPECT_TRUE(identityBytes == std::vector<std::uint8_t>(firstIdentity.begin(), firstIdentity.end()) ||
                identityBytes == reversed);

    // Closing the job gives the fields back as they were.
    ASSERT_TRUE(dialog().jobSlot().close(&dialog()));
    // The station window follows the close made through the main window's slot: its identity
    // fields are unlocked and back at the values they had without a job.
    EXPECT_FALSE(identity->isChecked());
    EXPECT_TRUE(identity->isEnabled());
    EXPECT_EQ(space->text(), QString::fromLatin1(kDefaultIdentitySpace));
    EXPECT_FALSE(part<QGroupBox>(*w, "stationJobPanel")->isVisible());
}

}  // namespace
}  // namespace halyard::test
