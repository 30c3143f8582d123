// Whole runs against the simulated target, clean and under faults (a lost
// status, a lost or corrupted response frame, a late answer, a frame that
// never reaches the target, a target that falls silent), written down as a
// transcript: every host action on the line with the fake-clock time it
// happened at, every status text, message and result field, and the outcome.
// The transcripts are compared with the recorded ones in
// wire_transcripts.golden, so any change to a frame, to the order of frames,
// to a retry or to the moment a wait gives up shows as a difference.
//
// To record the file again (only when the wire is meant to change):
//   HALYARD_RECORD_WIRE_TRANSCRIPTS=1 build/bin/operation_tests --gtest_filter='WireTranscript.*'
#include "sim/fault_plan.h"
#include "tests/support/ota_loader.h"
#include "tests/faults/standard_run.h"
#include "tests/operation/run_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halyard::test {
namespace {

constexpr std::uint8_t kFrameStart = 0x71;
constexpr std::size_t kFrameHeader = 5;  // start, code, 3 length bytes
constexpr std::size_t kFullFrameBytes = 24;  // longer frames are written as length and hash

std::string hex(const std::uint8_t* p, std::size_t n)
{
    std::string out;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        out += b;
    }
    return out;
}

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// The SetRandomWord payload comes from the time of day: its bytes and the
// frame's CRC are masked.
std::string describeWrite(std::span<const std::uint8_t> w)
{
    if (w.size() > kFrameHeader && w[0] == kFrameStart && w[1] == code(IspCommand::SetRandomWord))
        return hex(w.data(), kFrameHeader) + " (random word and CRC masked, " + std::to_string(w.size()) + " bytes)";
    if (w.size() <= kFullFrameBytes)
        return hex(w.data(), w.size());
    char tail[64];
    std::snprintf(tail, sizeof tail, " .. (%zu bytes, fnv %016llx)", w.size(),
                  static_cast<unsigned long long>(fnv1a(w)));
    return hex(w.data(), kFrameHeader) + tail;
}

// Everything a run does and says, with the time it happened. A run of sync
// bytes is written as one line: the first one's time, how many, the last one's.
class Transcript {
public:
    explicit Transcript(const IClock& clock) : m_clock(clock), m_start(clock.nowMs()) {}
    void add(const std::string& what)
    {
        const std::uint32_t t = m_clock.nowMs() - m_start;
        if (!m_entries.empty() && what == kSyncLine && m_entries.back().what == kSyncLine) {
            ++m_entries.back().count;
            m_entries.back().lastMs = t;
            return;
        }
        m_entries.push_back({t, what, 1, t});
    }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        for (const Entry& e : m_entries) {
            std::string line = std::to_string(e.timeMs) + " " + e.what;
            if (e.count > 1)
                line += " (x" + std::to_string(e.count) + ", the last at " + std::to_string(e.lastMs) + ")";
            out.push_back(line);
        }
        return out;
    }

    static constexpr const char* kSyncLine = "w 33";

private:
    struct Entry {
        std::uint32_t timeMs;
        std::string what;
        std::uint32_t count;
        std::uint32_t lastMs;
    };
    const IClock& m_clock;
    std::uint32_t m_start;
    std::vector<Entry> m_entries;
};

// Passes everything to the simulated link and writes it down. Optionally the
// n-th frame of one command code is written down but never reaches the target.
class TranscriptLink final : public ILink {
public:
    TranscriptLink(ILink& inner, Transcript& transcript) : m_inner(inner), m_t(transcript) {}

    void loseFrame(std::uint8_t frameCode, std::uint32_t index)
    {
        m_loseCode = frameCode;
        m_loseIndex = index;
    }

    bool open(const std::string& portName, std::uint32_t baudRate) override
    {
        const bool ok = m_inner.open(portName, baudRate);
        m_t.add("open " + std::to_string(baudRate) + (ok ? "" : " failed"));
        return ok;
    }
    void close() override
    {
        if (m_inner.isOpen())
            m_t.add("close");
        m_inner.close();
    }
    bool isOpen() const override { return m_inner.isOpen(); }
    void write(std::span<const std::uint8_t> bytes) override
    {
        bool lose = false;
        if (bytes.size() > kFrameHeader && bytes[0] == kFrameStart && bytes[1] == m_loseCode)
            lose = ++m_seen == m_loseIndex;
        m_t.add("w " + describeWrite(bytes) + (lose ? " [lost on the line]" : ""));
        if (!lose)
            m_inner.write(bytes);
    }
    void setDtr() override
    {
        m_t.add("dtr on");
        m_inner.setDtr();
    }
    void clearDtr() override
    {
        m_t.add("dtr off");
        m_inner.clearDtr();
    }
    void purge() override
    {
        m_t.add("purge");
        m_inner.purge();
    }
    void setSink(IByteSink* sink) override { m_inner.setSink(sink); }
    void deliverReceived(std::uint32_t maxWaitMs) override { m_inner.deliverReceived(maxWaitMs); }
    std::string errorString() const override { return m_inner.errorString(); }

private:
    ILink& m_inner;
    Transcript& m_t;
    std::uint8_t m_loseCode = 0;
    std::uint32_t m_loseIndex = 0;
    std::uint32_t m_seen = 0;
};

class TranscriptObserver final : public IObserver {
public:
    explicit TranscriptObserver(Transcript& transcript) : m_t(transcript) {}
    void setStatus(const std::string& text) override { m_t.add("status \"" + escaped(text) + "\""); }
    void showMessage(const Message& message) override { m_t.add("message \"" + escaped(message.text) + "\""); }
    void setField(Field field, const std::string& text) override
    {
        m_t.add("field " + std::to_string(static_cast<int>(field)) + " \"" + text + "\"");
    }

private:
    Transcript& m_t;
};

// What a scenario starts from.
enum class Setup {
    Standard,  // OTA, application, data image, NVDS with read-back, verify, flash lock
    Compact,   // the same steps with small images: one full page and a remainder each
    Sram,      // application to SRAM, started with RunApp
    Plain,     // application to flash at 0x1100, chip 0x2C01, fast boot, no verify
    NvdsOnly,  // a 4096-byte NVDS image read back in 16 pages
};

struct Scenario {
    const char* name;
    Setup setup;
    std::vector<const char*> faults;  // simulator fault rules
    std::uint8_t loseCode = 0;        // a host frame that never reaches the target
    std::uint32_t loseIndex = 0;
};

// A sector-erasing, page-programming target that takes a little time, so
// that waits that succeed end at different moments than waits that give up.
sim::SimConfig targetConfig(Setup setup)
{
    sim::SimConfig c;
    c.wire.pageProgramMs = 3;
    c.wire.sectorEraseMs = 20;
    c.wire.verifyMs = 15;
    if (setup == Setup::Plain)
        c.chipId = 0x2C01;
    return c;
}

std::vector<std::string> runScenario(const Scenario& s, const Bytes& loader)
{
    FakeClock clock;
    sim::SimTarget target(targetConfig(s.setup), clock);
    sim::SimLink simLink(target, clock, [&clock](std::uint32_t ms) { clock.advance(ms); });
    target.memory().loadFlash(0, faults::standardOldFlash());
    Transcript transcript(clock);
    TranscriptLink link(simLink, transcript);
    TranscriptObserver observer(transcript);
    if (s.loseIndex)
        link.loseFrame(s.loseCode, s.loseIndex);
    sim::FaultPlan plan;
    for (const char* text : s.faults) {
        std::string error;
        auto rule = sim::parseFaultRule(text, &error);
        EXPECT_TRUE(rule) << text << ": " << error;
        if (rule)
            plan.rules.push_back(*rule);
    }
    target.setFaultPlan(plan);

    auto images = std::make_unique<RunImages>();
    RunCounters counters;
    OperationInputs inputs;
    inputs.connection = ConnectionSettings::fromTable("sim0", Crystal::Mhz16, 8);
    inputs.flashClockText = "8000000";
    inputs.images = images.get();
    inputs.counters = &counters;
    setOtaLoader(images->otaLoader, loader);
    inputs.reloadNvds = [](NvdsImage&, IObserver&) { return true; };
    inputs.saveSettings = [&transcript] { transcript.add("settings saved"); };

    const bool small = s.setup == Setup::Compact;
    const bool ota = s.setup == Setup::Standard || s.setup == Setup::Compact;
    OperationOptions& o = inputs.options;
    o.appLocation = s.setup == Setup::Sram ? AppLocation::Sram : AppLocation::Flash;
    o.verify = s.setup != Setup::Plain;
    o.flashLock = ota;
    o.ota = ota;
    o.fastBoot = s.setup == Setup::Plain;
    o.appAddress = ota ? kOtaAppAddress : kOtaLoaderAddress;
    o.dataAddress = faults::kDataAddress;

    if (s.setup != Setup::NvdsOnly) {
        o.downloadApp = true;
        const Bytes bytes = small ? pagePattern(300, 0x31) : ota ? faults::standardApp() : pagePattern(600, 0x31);
        AppImage& app = images->app;
        std::copy(bytes.begin(), bytes.end(), app.bytes.begin());
        auto length = static_cast<std::uint32_t>(bytes.size());
        if (ota) {
            const std::uint32_t padded = (length + 15) / 16 * 16;
            std::fill(app.bytes.begin() + length, app.bytes.begin() + padded, 0xFF);
            length = padded;
            app.otaSectorCount = static_cast<std::uint8_t>((padded + kSectorSize - 1) / kSectorSize);
        }
        app.length = length;
        app.crc = crc16(app.bytes.data(), length);
        app.resetAddress = (readLe32(&app.bytes[4]) & ~3u) | kAppRamAddress;
    }
    if (ota) {
        o.downloadData = true;
        const Bytes data = small ? pagePattern(300, 0x52) : faults::standardData();
        std::copy(data.begin(), data.end(), images->data.bytes.begin());
        images->data.length = static_cast<std::uint32_t>(data.size());
    }
    if (ota || s.setup == Setup::NvdsOnly) {
        o.downloadNvds = true;
        const Bytes nvds = small ? pagePattern(300, 0x73) : s.setup == Setup::NvdsOnly ? pagePattern(4096, 0x73)
                                                                                        : faults::standardNvds();
        std::copy(nvds.begin(), nvds.end(), images->nvds.bytes.begin());
        images->nvds.length = static_cast<std::uint32_t>(nvds.size());
    }

    std::atomic<bool> cancel{false};
    IspOperation op(link, clock, observer, cancel, inputs);
    const RunOutcome outcome = op.run().outcome;
    transcript.add("outcome " + std::to_string(static_cast<int>(outcome)));
    return transcript.lines();
}

// Frame numbers by code in the clean compact run (a retry adds one):
// ProgramData 1 the OTA header, 2 the marker, 3-4 the application, 5 the
// marker again, 6-8 the loader, 9-10 the data, 11-12 the NVDS; EraseSectors
// 1-2 the application plan, 3 the marker's sector under the header, 4 the
// loader area, 5 the data, 6 the NVDS; SetAddress 1-2 the application erase,
// 3 the header, 4 the marker erase, 5 the marker, 6 the application, 7 the
// loader area erase, 8 the marker, 9-10 the loader, 11 the data erase, 12
// the data, 13 the NVDS erase, 14 the NVDS, 15 the read-back; Verify 1 the
// header, 2 the application, 3 the loader; ReadData 1-2 the read-back.
const std::vector<Scenario> kScenarios = {
    {"standard run, clean", Setup::Standard, {}},
    {"sram run, clean", Setup::Sram, {}},
    {"plain flash run, chip 0x2C01, fast boot", Setup::Plain, {}},
    {"nvds only, 16 pages read back", Setup::NvdsOnly, {}},
    {"nvds only, read-back page 9 lost once, page 16 late", Setup::NvdsOnly, {"drop@0x46#9", "delay=700@0x46#17"}},
    {"compact run, clean", Setup::Compact, {}},

    // The handshake's baud switch.
    {"baud switch not accepted once", Setup::Compact, {"drop@0x34#1"}},
    {"baud switch at the working rate never accepted", Setup::Compact, {"drop@0x34#2x3"}},

    // Identification reads: counted failures, late and corrupted frames.
    {"version frame lost once", Setup::Compact, {"drop@0x36#1"}},
    {"version frame lost twice", Setup::Compact, {"drop@0x36#1x2"}},
    {"version frame late past its wait", Setup::Compact, {"delay=300@0x36#1"}},
    {"version frame late past two waits", Setup::Compact, {"delay=520@0x36#1"}},
    {"version frame just in time", Setup::Compact, {"delay=240@0x36#1"}},
    {"version frame lost three times", Setup::Compact, {"drop@0x36#1x3"}},
    {"chip id lost three times", Setup::Compact, {"drop@0x37#1x3"}},
    {"flash id lost three times", Setup::Compact, {"drop@0x38#1x3"}},
    {"flash id CRC corrupted once", Setup::Compact, {"badcrc@0x38#1"}},
    {"flash id frame lost on the way", Setup::Compact, {}, 0x38, 1},

    // Accepted exchanges.
    {"select memory not accepted once", Setup::Compact, {"drop@0x39#1"}},
    {"select memory never accepted", Setup::Compact, {"drop@0x39#1x3"}},
    {"set address late acceptance", Setup::Compact, {"delay=150@0x3B#1"}},
    {"reboot not accepted once", Setup::Compact, {"drop@0x4A#1"}},
    {"reboot never accepted", Setup::Compact, {"drop@0x4A#1x3"}},
    {"sram run, run app never accepted", Setup::Sram, {"drop@0x49#1x3"}},

    // Completed exchanges.
    {"random word status lost once", Setup::Compact, {"drop@0x4B#1"}},
    {"flash clock status lost three times", Setup::Compact, {"drop@0x35#1x3"}},
    {"flash commands status late", Setup::Compact, {"delay=300@0x3A#1"}},
    {"flash commands status lost for good", Setup::Compact, {"drop@0x3A#1x3"}},
    {"random word status lost for good", Setup::Compact, {"drop@0x4B#1x3"}},
    {"image address status lost for good", Setup::Compact, {"drop@0x40#1x3"}},
    {"image length status lost for good", Setup::Compact, {"drop@0x3C#1x3"}},
    {"image CRC status lost for good", Setup::Compact, {"drop@0x3E#1x3"}},
    {"ram address status lost for good", Setup::Compact, {"drop@0x4C#1x3"}},
    {"reset address status lost for good", Setup::Compact, {"drop@0x4D#1x3"}},
    {"protect flash status lost for good", Setup::Compact, {"drop@0x48#1x3"}},
    {"plain run, fast boot status lost for good", Setup::Plain, {"drop@0x4F#1x3"}},
    {"image length frame lost on the way", Setup::Compact, {}, 0x3C, 1},
    {"protect flash status lost once", Setup::Compact, {"drop@0x48#1"}},
    {"plain run, fast boot status lost twice", Setup::Plain, {"drop@0x4F#1x2"}},
    {"target silent from the ram address on", Setup::Compact, {"stop@0x4C#1"}},

    // eraseSectors: the address before every attempt.
    {"application erase status lost once", Setup::Compact, {"drop@0x42#1"}},
    {"application erase status lost for good", Setup::Compact, {"drop@0x42#1x3"}},
    {"application erase address never accepted", Setup::Compact, {"drop@0x3B#1x3"}},
    {"application erase status late", Setup::Compact, {"delay=2100@0x42#1"}},
    {"loader area erase status lost once", Setup::Compact, {"drop@0x42#4"}},
    {"loader area erase address re-send never accepted", Setup::Compact, {"drop@0x42#4", "drop@0x3B#8x3"}},
    {"data erase status lost twice", Setup::Compact, {"drop@0x42#5x2"}},
    {"plain run, erase lost on the way", Setup::Plain, {}, 0x42, 1},

    // The OTA header: its page, its verify, the marker sector's erase with
    // the address sent once, the marker without the address again.
    {"header page status lost once", Setup::Compact, {"drop@0x45#1"}},
    {"header page status lost for good", Setup::Compact, {"drop@0x45#1x3"}},
    {"header page address re-send never accepted", Setup::Compact, {"drop@0x45#1", "drop@0x3B#4x3"}},
    {"header verify status lost once", Setup::Compact, {"drop@0x47#1"}},
    {"marker erase status lost once", Setup::Compact, {"drop@0x42#3"}},
    {"marker erase status lost for good", Setup::Compact, {"drop@0x42#3x3"}},
    {"marker erase address never accepted", Setup::Compact, {"drop@0x3B#4x3"}},
    {"marker status lost once", Setup::Compact, {"drop@0x45#2"}},
    {"marker status lost for good", Setup::Compact, {"drop@0x45#2x3"}},
    {"marker in the loader area lost twice", Setup::Compact, {"drop@0x45#5x2"}},

    // Application, loader, data and NVDS pages.
    {"application page status lost once", Setup::Compact, {"drop@0x45#3"}},
    {"application remainder status lost twice", Setup::Compact, {"drop@0x45#4x2"}},
    {"application page status lost for good", Setup::Compact, {"drop@0x45#3x3"}},
    {"application page address re-send never accepted", Setup::Compact, {"drop@0x45#3", "drop@0x3B#7x3"}},
    {"application page late past its wait", Setup::Compact, {"delay=2600@0x45#3"}},
    {"application page lost on the way", Setup::Compact, {}, 0x45, 3},
    {"target silent from the second application page", Setup::Compact, {"stop@0x45#4"}},
    {"standard run, application page 7 lost once", Setup::Standard, {"drop@0x45#9"}},
    {"application verify status lost once", Setup::Compact, {"drop@0x47#2"}},
    {"loader page status lost once", Setup::Compact, {"drop@0x45#6"}},
    {"loader verify status lost for good", Setup::Compact, {"drop@0x47#3x3"}},
    {"data page status lost once", Setup::Compact, {"drop@0x45#9"}},
    {"data remainder status lost for good", Setup::Compact, {"drop@0x45#10x3"}},
    {"nvds erase status lost once: no second attempt", Setup::Compact, {"drop@0x42#6"}},
    {"nvds page status lost once", Setup::Compact, {"drop@0x45#11"}},

    // The NVDS read-back: the late-frame discard before each attempt and the
    // address again before a repeated one.
    {"read-back frame lost once", Setup::Compact, {"drop@0x46#1"}},
    {"read-back frame lost for good", Setup::Compact, {"drop@0x46#2x3"}},
    {"read-back address re-send never accepted", Setup::Compact, {"drop@0x46#1", "drop@0x3B#16x3"}},
    {"read-back CRC corrupted once", Setup::Compact, {"badcrc@0x46#2"}},
    {"read-back frame late past its wait", Setup::Compact, {"delay=600@0x46#1"}},
    {"read-back frame late, in while the address goes out again", Setup::Compact,
     {"delay=550@0x46#1", "drop@0x3B#16", "delay=5@0x46#3"}},
    {"read-back frame late past two waits", Setup::Compact, {"delay=1150@0x46#1"}},
    {"read-back frame split too late", Setup::Compact, {"split=2:30@0x46#2"}},
    {"target silent from the second read-back", Setup::Compact, {"stop@0x46#2"}},
    {"read-back request lost on the way", Setup::Compact, {}, 0x46, 1},
};

std::string transcriptText(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

// The golden file: "== name" then the lines of that scenario.
std::map<std::string, std::vector<std::string>> readGolden(const std::string& path)
{
    std::map<std::string, std::vector<std::string>> out;
    std::ifstream in(path);
    std::string line;
    std::vector<std::string>* current = nullptr;
    while (std::getline(in, line)) {
        if (line.rfind("== ", 0) == 0)
            current = &out[line.substr(3)];
        else if (current)
            current->push_back(line);
    }
    return out;
}

class WireTranscript : public testing::Test {
protected:
    const Bytes loader = faults::standardOtaLoader();
};

TEST_F(WireTranscript, EveryRunPutsTheRecordedFramesOnTheWireAtTheRecordedTimes)
{
    const std::string goldenPath = HALYARD_WIRE_TRANSCRIPTS;
    if (std::getenv("HALYARD_RECORD_WIRE_TRANSCRIPTS")) {
        std::ofstream out(goldenPath, std::ios::trunc);
        out << "# Recorded by wire_transcript_test.cpp: time (ms since the run began), then what happened.\n";
        for (const Scenario& s : kScenarios)
            out << "== " << s.name << "\n" << transcriptText(runScenario(s, loader));
        ASSERT_TRUE(out.good()) << goldenPath;
        GTEST_SKIP() << "recorded " << goldenPath;
    }

    const auto golden = readGolden(goldenPath);
    ASSERT_EQ(golden.size(), kScenarios.size()) << "golden file " << goldenPath << " does not match the scenarios";
    std::set<std::string> seen;
    for (const Scenario& s : kScenarios) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(seen.insert(s.name).second) << "scenario names must be unique";
        const auto it = golden.find(s.name);
        ASSERT_NE(it, golden.end()) << "no recorded transcript";
        const std::vector<std::string> actual = runScenario(s, loader);
        const std::vector<std::string>& expected = it->second;
        std::size_t i = 0;
        while (i < actual.size() && i < expected.size() && actual[i] == expected[i])
            ++i;
        if (i == actual.size() && i == expected.size())
            continue;
        ADD_FAILURE() << "first difference at line " << i + 1 << "\n  recorded: "
                      << (i < expected.size() ? expected[i] : "(end)")
                      << "\n  now:      " << (i < actual.size() ? actual[i] : "(end)");
    }
}

}  // namespace
}  // namespace halyard::test
