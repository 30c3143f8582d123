// Whole programming runs over the real serial port code against halyard-sim
// on a pseudo-terminal: image files written to a temporary folder, Start's
// checks (PrepareRun) with a real port test, the operation on the test's
// thread, then the frames the simulator logged and the flash it dumped.
//
// Every simulator starts from the same old flash contents (not erased), so a
// sector that a run fails to erase, or erases by mistake, shows in the dump.
#pragma once

#include "operation/isp_operation.h"
#include "tests/support/recording_observer.h"
#include "tests/support/sim_process.h"
#include "tests/support/test_bytes.h"
#include "images/start_checks.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace halyard {

// Outcomes by name in failure reports.
inline void PrintTo(RunOutcome outcome, std::ostream* os)
{
    static const char* const names[] = {"Succeeded", "Failed", "NotConnected", "Cancelled"};
    *os << names[static_cast<int>(outcome)];
}

}  // namespace halyard

namespace halyard::test {

// Bound on waiting for the simulator to show something in its log.
inline constexpr int kSimLogWaitMs = 5000;

// One command frame as the simulator received it.
struct WireFrame {
    std::uint8_t code = 0;
    Bytes payload;
    std::uint32_t baud = 0;
    std::string outcome;  // "answered", "dropped", ...
};

// A frame as comparable text: "0x3B 00 11 00 00". Payloads longer than 16
// bytes are shown by length and CRC-16, so a mismatch report stays readable.
// A random word (0x4B with a value up to 32767) reads "0x4B <random>".
std::string describe(std::uint8_t code, const Bytes& payload);
std::vector<std::string> describe(const std::vector<WireFrame>& frames);

// The frames a run is expected to send, in the order of the run.
inline const Bytes kFlashCommandBytes{0x05, 0x06, 0x20, 0x52, 0x60, 0xB9, 0xAB, 0x01};
inline const Bytes kOtaMarkerBytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};

// An image whose entry word (bytes 4..7), from which the reset address is
// taken, is given.
Bytes withEntry(Bytes bytes, std::uint32_t entry);

class ExpectedWire {
public:
    ExpectedWire& frame(IspCommand command, const Bytes& payload = {});
    ExpectedWire& word(IspCommand command, std::uint32_t value);
    ExpectedWire& randomWord();
    // SetAddress, then EraseSectors of that many 4 KiB sectors.
    ExpectedWire& erase(std::uint32_t address, std::uint32_t sectors);
    // ProgramData frames: full pages of 256 bytes, then the rest.
    ExpectedWire& pages(const Bytes& image);
    // ReadData frames for length bytes: 256 per page, then the rest.
    ExpectedWire& reads(std::uint32_t length);
    // ReadVersion, ReadChipId, ReadFlashId.
    ExpectedWire& identify();
    // The flash set-up of a plain (not OTA) application, from the random word
    // to its image address, then its pages from there.
    ExpectedWire& application(const Bytes& app, std::uint32_t resetAddress, std::uint32_t address = 0x1100,
                              std::uint32_t flashClockHz = 8000000);
    const std::vector<std::string>& lines() const { return m_lines; }

private:
    std::vector<std::string> m_lines;
};

// The flash a run should leave: the old contents, sectors erased, and images
// programmed the way NOR flash takes them (bits can only be cleared).
class FlashModel {
public:
    explicit FlashModel(Bytes old) : m_bytes(std::move(old)) {}
    void erase(std::uint32_t address, std::uint32_t sectors);
    void program(std::uint32_t address, const Bytes& bytes);
    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
};

// Empty when equal; otherwise where they differ first and how much.
std::string firstDifference(const Bytes& expected, const Bytes& actual);

// Records a run, with how it connected and ended.
class RunObserver : public RecordingObserver {
public:
    void runConnected() override { ++connected; }
    void runEnded(RunOutcome outcome) override { ended.push_back(outcome); }

    std::vector<std::string> statusesStartingWith(const std::string& prefix) const;

    int connected = 0;
    std::vector<RunOutcome> ended;
};

class SimRunTest : public testing::Test {
protected:
    SimRunTest();
    void SetUp() override;

    // halyard-sim with the old flash, a log and a dump, plus args.
    void startSim(std::vector<std::string> args = {});
    // Ends the simulator; it writes its flash dump and log on the way out.
    void stopSim();

    std::string writeFile(const std::string& name, const Bytes& bytes);
    void useApp(const Bytes& bytes, const std::string& name = "app.bin");
    void useNvds(const Bytes& bytes);
    void useData(const Bytes& bytes, const std::string& addressText);
    void useOtaLoader(const Bytes& bytes);

    // Start's checks, with the port test on the simulator's port.
    std::optional<OperationOptions> prepare();
    // prepare(), which must pass, then the whole run on this thread.
    // afterStart, when given, runs between the checks and the run (the
    // operator's editor or build touching the files meanwhile).
    RunOutcome run(const std::function<void()>& afterStart = {});
    // What run() hands the operation, with the given counters and count of
    // settings saves (prepare() must have passed).
    OperationInputs operationInputs(RunCounters& runCounters, int& saves);

    // The log and the dump; both stop the simulator first.
    std::vector<QJsonObject> logEvents();
    std::vector<WireFrame> frames();
    // The frames after the handshake's baud switches (at least two, the last
    // at the working rate).
    std::vector<WireFrame> passFrames();
    Bytes flashDump();
    // The flash of the running simulator, which goes on running ("dump FILE"
    // on its input; name is the file's name in the temporary folder).
    Bytes liveFlash(const std::string& name);
    // Waits (bounded) until the running simulator has logged a matching event.
    bool waitForLogEvent(const std::function<bool(const QJsonObject&)>& match);

    // How a run ended, as the operator and the counters see it.
    void expectSucceeded();
    void expectFailedPass();

    ConnectionSettings connection() const;
    std::uint32_t workingRate() const;

    Bytes oldFlash;
    QTemporaryDir dir;
    SimProcess sim;
    RunObserver observer;
    std::atomic<bool> cancel{false};
    RunCounters counters;
    std::unique_ptr<RunImages> images = std::make_unique<RunImages>();
    RunRequest request;
    std::optional<OperationOptions> options;
    Crystal crystal = Crystal::Mhz16;
    std::size_t baudRow = 8;  // 115200 baud with 16 MHz
    std::string flashClockText = "8000000";
    std::string portName;  // empty: the simulator's port
    int settingsSaved = 0;
    Readback readback = Readback::None;  // how run() proves what it wrote
    RunReport report;                    // of the last run()

private:
    QString logPath() const { return dir.filePath("sim.jsonl"); }
    QString dumpPath() const { return dir.filePath("flash.dump"); }
};

}  // namespace halyard::test
