// The harness of the whole-run integration tests: files, the simulator
// process, Start's checks, the run, and reading back what the simulator saw.
#include "tests/integration/run_harness.h"
#include "tests/support/sim_log.h"

#include "link/serial_port.h"
#include "protocol/crc16.h"
#include "operation/run_messages.h"
#include "images/image_files.h"

#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace halyard::test {
namespace {

constexpr std::uint32_t kRandomWordMax = 32767;
constexpr std::size_t kLongPayload = 16;      // longer payloads are described by length and CRC
constexpr std::size_t kFrameHeaderBytes = 5;  // start, code, three length bytes
constexpr std::size_t kFrameCrcBytes = 2;
// The wait loops count these sleeps instead of reading a clock, so kSimLogWaitMs (5000) allows 500
// polls and the time spent reading files comes on top.
constexpr int kLogPollMs = 10;

// "05 1A" gives the bytes 0x05 and 0x1A. Empty text gives no bytes, and a part that is not hex
// counts as 0, because the conversion result is not checked.
Bytes parseHexBytes(const QString& text)
{
    Bytes out;
    for (const QString& part : text.split(' ', Qt::SkipEmptyParts))
        out.push_back(static_cast<std::uint8_t>(part.toUInt(nullptr, 16)));
    return out;
}

}  // namespace

// Works on its own copy of the image, which must hold at least 8 bytes. An entry of 0x000010D5 is
// stored low byte first, so bytes 4..7 become D5 10 00 00.
Bytes withEntry(Bytes bytes, std::uint32_t entry)
{
    const auto word = le32(entry);
    std::copy(word.begin(), word.end(), bytes.begin() + 4);
    return bytes;
}

// Expected and logged frames both go through this function, so two frames match exactly when their
// texts do. A payload of 16 bytes is still written out; one of 17 is summarised.
std::string describe(std::uint8_t code, const Bytes& payload)
{
    char text[64];
    std::snprintf(text, sizeof text, "0x%02X", code);
    std::string out = text;
    // Only a four-byte value in range is masked. 0x8000 falls through and reads "0x4B 00 80 00
    // 00", so it cannot match a line from randomWord().
    if (code == halyard::code(IspCommand::SetRandomWord) && payload.size() == 4 && readLe32(payload.data()) <= kRandomWordMax)
        return out + " <random>";
    if (payload.size() > kLongPayload) {
        std::snprintf(text, sizeof text, " [%zu bytes, crc %04X]", payload.size(), crc16(payload));
        return out + text;
    }
    for (std::uint8_t b : payload) {
        std::snprintf(text, sizeof text, " %02X", b);
        out += text;
    }
    return out;
}

// Baud rate and outcome are left out of the text; a test that cares about them has to look at the
// WireFrame itself.
std::vector<std::string> describe(const std::vector<WireFrame>& frames)
{
    std::vector<std::string> out;
    for (const WireFrame& f : frames)
        out.push_back(describe(f.code, f.payload));
    return out;
}

// Every other builder adds its lines through here or in the same form, and returning *this lets
// calls chain in the order the frames go out.
ExpectedWire& ExpectedWire::frame(IspCommand command, const Bytes& payload)
{
    m_lines.push_back(describe(code(command), payload));
    return *this;
}

ExpectedWire& ExpectedWire::word(IspCommand command, std::uint32_t value)
{
    return frame(command, le32Bytes(value));
}

ExpectedWire& ExpectedWire::erase(std::uint32_t address, std::uint32_t sectors)
{
    return word(IspCommand::SetAddress, address).word(IspCommand::EraseSectors, sectors);
}

ExpectedWire& ExpectedWire::randomWord()
{
    // The empty payload makes describe() return the bare code, and the suffix must stay the same
    // as the one describe() gives a real random word.
    m_lines.push_back(describe(code(IspCommand::SetRandomWord), {}) + " <random>");
    return *this;
}

ExpectedWire& ExpectedWire::pages(const Bytes& image)
{
    // An image of 600 bytes gives frames of 256, 256 and 88 bytes; an empty image gives none.
    for (std::size_t offset = 0; offset < image.size(); offset += kPageSize) {
        const std::size_t n = std::min<std::size_t>(kPageSize, image.size() - offset);
        frame(IspCommand::ProgramData, Bytes(image.begin() + static_cast<std::ptrdiff_t>(offset),
                                  image.begin() + static_cast<std::ptrdiff_t>(offset + n)));
    }
    return *this;
}

ExpectedWire& ExpectedWire::reads(std::uint32_t length)
{
    // The payload is the length asked for, not data: 600 bytes become three words, 256, 256 and
    // 88.
    for (std::uint32_t offset = 0; offset < length; offset += kPageSize)
        word(IspCommand::ReadData, std::min(kPageSize, length - offset));
    return *this;
}

ExpectedWire& ExpectedWire::identify()
{
    return frame(IspCommand::ReadVersion).frame(IspCommand::ReadChipId).frame(IspCommand::ReadFlashId);
}

ExpectedWire& ExpectedWire::application(const Bytes& app, std::uint32_t resetAddress, std::uint32_t address,
                                        std::uint32_t flashClockHz)
{
    // The order is part of what is checked. Length and CRC cover the whole image, computed from
    // the same bytes that pages() splits up, and the 16-bit CRC travels as a four-byte word.
    return randomWord()
        .word(IspCommand::SetFlashClock, flashClockHz)
        .frame(IspCommand::SetFlashCommands, kFlashCommandBytes)
        .word(IspCommand::SetRamAddress, kAppRamAddress)
        .word(IspCommand::SetResetAddress, resetAddress)
        .word(IspCommand::SetImageLength, static_cast<std::uint32_t>(app.size()))
        .word(IspCommand::SetImageCrc, crc16(app))
        .word(IspCommand::SetImageAddress, address)
        .word(IspCommand::SetAddress, address)
        .pages(app);
}

// The address is in bytes and used as given, without rounding to a sector, and the range must lie
// inside the model. Two sectors at 0x1000 set 0x1000..0x2FFF to 0xFF.
void FlashModel::erase(std::uint32_t address, std::uint32_t sectors)
{
    const auto begin = m_bytes.begin() + static_cast<std::ptrdiff_t>(address);
    std::fill(begin, begin + static_cast<std::ptrdiff_t>(sectors * kSectorSize), 0xFF);
}

void FlashModel::program(std::uint32_t address, const Bytes& bytes)
{
    // ANDing keeps bits that are already 0: 0x3C written over 0xF0 leaves 0x30. Only an erased
    // byte, 0xFF, takes any value unchanged, so tests must call erase() and program() in the run's
    // order.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        m_bytes[address + i] &= bytes[i];
}

std::string firstDifference(const Bytes& expected, const Bytes& actual)
{
    if (expected == actual)
        return {};
    if (expected.size() != actual.size())
        return "size " + std::to_string(actual.size()) + " instead of " + std::to_string(expected.size());
    std::size_t first = 0;
    // No bound is needed: the sizes are equal and the contents are not, so a differing byte
    // exists.
    while (expected[first] == actual[first])
        ++first;
    std::size_t count = 0;
    // Expected 01 02 03 against actual 01 FF 00 gives first = 1 and count = 2.
    for (std::size_t i = first; i < expected.size(); ++i)
        count += expected[i] != actual[i];
    char text[128];
    std::snprintf(text, sizeof text, "first difference at 0x%zX (%02X instead of %02X), %zu bytes differ", first,
                  actual[first], expected[first], count);
    return text;
}

std::vector<std::string> RunObserver::statusesStartingWith(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& s : statuses)
        if (s.rfind(prefix, 0) == 0)
            out.push_back(s);
    return out;
}

SimRunTest::SimRunTest() : oldFlash(oldFlashContents(kSimFlashBytes)) {}

void SimRunTest::SetUp()
{
    // A fatal failure in SetUp keeps the test body from running without a folder for its files.
    ASSERT_TRUE(dir.isValid());
}

void SimRunTest::startSim(std::vector<std::string> args)
{
    // The image file has to exist before the simulator starts, since its path is passed on the
    // command line.
    const std::string old = writeFile("old-flash.bin", oldFlash);
    args.insert(args.end(), {"--quiet", "--log", logPath().toStdString(), "--flash-dump",
                             dumpPath().toStdString(), "--flash-image", old});
    ASSERT_TRUE(sim.start(args)) << "halyard-sim did not start";
}

void SimRunTest::stopSim()
{
    // Does nothing once the simulator has ended, so frames() and flashDump() can be called one
    // after the other, in either order.
    if (sim.running()) {
        EXPECT_EQ(sim.stop(), 0) << "halyard-sim did not end cleanly";
    }
}

// An existing file of that name is replaced. The stream closes on return, before the caller passes
// the path on.
std::string SimRunTest::writeFile(const std::string& name, const Bytes& bytes)
{
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
    return path;
}

void SimRunTest::useApp(const Bytes& bytes, const std::string& name)
{
    request.appPath = writeFile(name, bytes);
    request.options.downloadApp = true;
}

void SimRunTest::useNvds(const Bytes& bytes)
{
    request.nvdsPath = writeFile("config.nvds", bytes);
    request.options.downloadNvds = true;
}

void SimRunTest::useData(const Bytes& bytes, const std::string& addressText)
{
    request.dataPath = writeFile("data.bin", bytes);
    request.options.downloadData = true;
    request.dataAddressText = addressText;
}

void SimRunTest::useOtaLoader(const Bytes& bytes)
{
    // Sets only the path; unlike the other use functions it switches on no download option.
    request.otaLoaderPath = writeFile("OTA.bin", bytes);
}

ConnectionSettings SimRunTest::connection() const
{
    // Worked out anew at each call, so the port test and the run that follows share the same
    // settings as long as the test leaves portName, crystal and baudRow alone between them.
    return ConnectionSettings::fromTable(portName.empty() ? sim.port() : portName, crystal, baudRow);
}

// The counts are exact, so this fits a test with one run; after a second run on the same fixture
// it fails.
void SimRunTest::expectSucceeded()
{
    EXPECT_EQ(observer.messageTexts(), std::vector<std::string>{texts::kOperationSuccessful});
    EXPECT_EQ(observer.ended, std::vector<RunOutcome>{RunOutcome::Succeeded});
    EXPECT_EQ(observer.connected, 1);
    EXPECT_EQ(counters.passCount, 1u);
    EXPECT_EQ(counters.failedPassCount, 0u);
    EXPECT_EQ(settingsSaved, 1);
    ASSERT_FALSE(observer.statuses.empty());
    // Only the start is compared, because the elapsed time that follows differs from run to run.
    EXPECT_EQ(observer.statuses.back().rfind("This operation has finished successfully, Total elapsed time is ", 0), 0u)
        << observer.statuses.back();
}

void SimRunTest::expectFailedPass()
{
    EXPECT_EQ(observer.ended, std::vector<RunOutcome>{RunOutcome::Failed});
    ASSERT_FALSE(observer.statuses.empty());
    EXPECT_EQ(observer.statuses.back(), "This operation has finished,but failed");
    // passCount includes failed passes, so one failed run leaves both counters at 1.
    EXPECT_EQ(counters.passCount, 1u);
    EXPECT_EQ(counters.failedPassCount, 1u);
    EXPECT_EQ(settingsSaved, 0);
}

std::uint32_t SimRunTest::workingRate() const
{
    // baudRow indexes the table unchecked and must be a valid row.
    return kBaudRateTable[baudRow].hostRate(crystal);
}

std::optional<OperationOptions> SimRunTest::prepare()
{
    const PortTest testPort = [this] {
        CSerialPort port;
        CommandChannel channel(port, SteadyClock::instance(), observer, cancel);
        channel.setSettings(connection());
        const bool opened = channel.openAndStart(workingRate());
        // Closed whether or not it opened, since run() opens the same path again through a
        // CSerialPort of its own.
        channel.close();
        return opened;
    };
    // The result is kept in the member because operationInputs() reads it later; it is empty when
    // Start refused the run.
    options = PrepareRun(request, *images, testPort, observer);
    return options;
}

RunOutcome SimRunTest::run(const std::function<void()>& afterStart)
{
    if (!prepare()) {
        ADD_FAILURE() << "Start refused the run: "
                      << (observer.messages.empty() ? std::string("no message") : observer.messages.back().text);
        // The failure is already recorded, so the test fails whatever outcome it expected. report
        // still holds the values of the run before.
        return RunOutcome::NotConnected;
    }
    if (afterStart)
        afterStart();
    CSerialPort port;
    IspOperation operation(port, SteadyClock::instance(), observer, cancel,
                           operationInputs(counters, settingsSaved));
    report = operation.run();
    EXPECT_FALSE(port.isOpen()) << "the run left its port open";
    return report.outcome;
}

// The result points to the counters, the saves count, the images and this fixture, all of which
// must outlive the operation.
OperationInputs SimRunTest::operationInputs(RunCounters& runCounters, int& saves)
{
    OperationInputs inputs;
    inputs.connection = connection();
    inputs.flashClockText = flashClockText;
    inputs.options = *options;
    inputs.images = images.get();
    inputs.counters = &runCounters;
    // The path is read when the operation calls this, so an NVDS file rewritten by afterStart is
    // the one loaded.
    inputs.reloadNvds = [this](NvdsImage& nvds, IObserver& shown) { return LoadNvdsImage(nvds, request.nvdsPath, shown); };
    inputs.saveSettings = [&saves] { ++saves; };
    inputs.readback = readback;
    return inputs;
}

std::vector<QJsonObject> SimRunTest::logEvents()
{
    // Stopping first means the log is complete before it is read.
    stopSim();
    return readSimLog(logPath());
}

std::vector<WireFrame> SimRunTest::frames()
{
    std::vector<WireFrame> out;
    for (const QJsonObject& e : logEvents()) {
        if (e["event"].toString() != "frame")
            continue;
        const Bytes bytes = parseHexBytes(e["bytes"].toString());
        // A frame with no payload has 5 + 2 = 7 bytes. Anything shorter would put the end of the
        // payload before its start in the assign below.
        if (bytes.size() < kFrameHeaderBytes + kFrameCrcBytes) {
            ADD_FAILURE() << "short frame in the log";
            continue;
        }
        WireFrame f;
        // Base 0 accepts the code with its 0x prefix.
        f.code = static_cast<std::uint8_t>(e["code"].toString().toUInt(nullptr, 0));
        f.payload.assign(bytes.begin() + kFrameHeaderBytes, bytes.end() - kFrameCrcBytes);
        f.baud = static_cast<std::uint32_t>(e["baud"].toDouble());
        f.outcome = e["outcome"].toString().toStdString();
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<WireFrame> SimRunTest::passFrames()
{
    const std::vector<WireFrame> all = frames();
    std::size_t n = 0;
    // Only the leading run of SetBaudRate frames is skipped; a later one stays in the result. With
    // three of them n is 3, and all[2] is the one checked against the working rate.
    while (n < all.size() && all[n].code == code(IspCommand::SetBaudRate))
        ++n;
    EXPECT_GE(n, 2u) << "the handshake's baud switches are missing";
    if (n > 0) {
        EXPECT_EQ(all[n - 1].baud, workingRate());
    }
    return std::vector<WireFrame>(all.begin() + static_cast<std::ptrdiff_t>(n), all.end());
}

Bytes SimRunTest::flashDump()
{
    // The dump is written as the simulator ends, so it cannot be read earlier.
    stopSim();
    QFile f(dumpPath());
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no flash dump";
        return {};
    }
    const QByteArray data = f.readAll();
    return Bytes(data.begin(), data.end());
}

Bytes SimRunTest::liveFlash(const std::string& name)
{
    // The simulator writes the dump under another name and renames it: once
    // the file is there, it is whole.
    const QString path = dir.filePath(QString::fromStdString(name));
    // A dump left by an earlier call under this name would otherwise end the wait at once and be
    // returned as the current flash.
    QFile::remove(path);
    if (!sim.command("dump " + path.toStdString())) {
        ADD_FAILURE() << "cannot ask halyard-sim for a dump";
        return {};
    }
    for (int waited = 0; waited < kSimLogWaitMs && !QFile::exists(path); waited += kLogPollMs)
        std::this_thread::sleep_for(std::chrono::milliseconds(kLogPollMs));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no flash dump from the running halyard-sim";
        return {};
    }
    const QByteArray data = f.readAll();
    return Bytes(data.begin(), data.end());
}

bool SimRunTest::waitForLogEvent(const std::function<bool(const QJsonObject&)>& match)
{
    for (int waited = 0; waited < kSimLogWaitMs; waited += kLogPollMs) {
        // The whole log is read again at each poll, so an event logged before the call matches
        // too. With several runs in one test, match must tell the new event from the old ones.
        for (const QJsonObject& e : readSimLog(logPath()))
            if (match(e))
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kLogPollMs));
    }
    return false;
}

}  // namespace halyard::test
