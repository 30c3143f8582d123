// A programming run against the in-process simulated target on a fake clock.
#pragma once

#include "protocol/crc16.h"
#include "operation/isp_operation.h"
#include "sim/sim_link.h"
#include "sim/sim_target.h"
#include "tests/support/ota_loader.h"
#include "tests/support/fake_clock.h"
#include "tests/support/frames.h"
#include "tests/support/recording_observer.h"
#include "tests/support/test_bytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

namespace halyard::test {

// Observer that also counts the run's end and connection.
class ScriptedObserver : public RecordingObserver {
public:
    // Counted by the saveSettings callback that RunFixture installs, not by an observer call.
    int saves = 0;
    std::vector<RunOutcome> ended;
    int connectedCalls = 0;

    void runConnected() override { ++connectedCalls; }
    void runEnded(RunOutcome outcome) override { ended.push_back(outcome); }
};

class RunFixture : public testing::Test {
protected:
    // The link's wait callback advances the fake clock, so timeouts and retries pass in simulated
    // time and a 20 s handshake costs no real waiting.
    explicit RunFixture(sim::SimConfig config = {})
        : target(config, clock), link(target, clock, [this](std::uint32_t ms) { clock.advance(ms); })
    {
        inputs.connection = ConnectionSettings::fromTable("sim0", Crystal::Mhz16, 8);
        inputs.flashClockText = "8000000";
        // A plain pointer into the fixture's own images. Change the images in place; replacing the
        // unique_ptr would leave this pointing at freed memory.
        inputs.images = images.get();
        inputs.counters = &counters;
        // Reads nvdsReloadResult when it is called, so a test can change the result after
        // construction.
        inputs.reloadNvds = [this](NvdsImage&, IObserver&) { return nvdsReloadResult; };
        inputs.saveSettings = [this] { ++observer.saves; };
    }

    void setApp(const Bytes& bytes, bool ota = false)
    {
        AppImage& app = images->app;
        // Clears what a longer earlier image left behind, since a test may set the application
        // twice.
        app.bytes.fill(0);
        std::copy(bytes.begin(), bytes.end(), app.bytes.begin());
        std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
        if (ota) {
            // Rounds up to 16 bytes: 600 becomes 608 and 100 becomes 112. The gap is filled with
            // 0xFF, and the sector count rounds up as well, so 608 bytes count as 1 sector and
            // 4112 as 2.
            const std::uint32_t padded = (length + 15) / 16 * 16;
            std::fill(app.bytes.begin() + length, app.bytes.begin() + padded, 0xFF);
            length = padded;
            app.otaSectorCount = static_cast<std::uint8_t>((padded + 4095) / 4096);
        }
        app.length = length;
        // Has to follow the padding, because the CRC covers the padded length.
        app.crc = crc16(app.bytes.data(), length);
        // Takes the little-endian word at offset 4, clears its low two bits and sets bit 28:
        // 0x00001103 becomes 0x10001100.
        app.resetAddress = (readLe32(&app.bytes[4]) & ~3u) | 0x10000000u;
        inputs.options.downloadApp = true;
    }
    void setNvds(const Bytes& bytes)
    {
        std::copy(bytes.begin(), bytes.end(), images->nvds.bytes.begin());
        // The length alone bounds the image; bytes of a longer earlier one stay in the buffer
        // behind it.
        images->nvds.length = static_cast<std::uint32_t>(bytes.size());
        inputs.options.downloadNvds = true;
    }
    void setData(const Bytes& bytes, std::uint32_t address)
    {
        std::copy(bytes.begin(), bytes.end(), images->data.bytes.begin());
        images->data.length = static_cast<std::uint32_t>(bytes.size());
        inputs.options.downloadData = true;
        inputs.options.dataAddress = address;
    }
    // The OTA loader as Start loads it (at most 0xF00 bytes).
    void useOtaLoader(const Bytes& bytes) { setOtaLoader(images->otaLoader, bytes); }

    // The run's outcome; its whole report in `report`.
    RunOutcome run()
    {
        // A new operation for each call, but target, counters, observer and the cancel flag carry
        // over, so a second run sees what the first left.
        IspOperation op(link, clock, observer, cancel, inputs);
        report = op.run();
        return report.outcome;
    }

    Bytes flashAt(std::uint32_t address, std::size_t n) const
    {
        // The caller keeps address + n within the flash; the range is not checked here.
        auto f = target.flash();
        return Bytes(f.begin() + address, f.begin() + address + static_cast<std::ptrdiff_t>(n));
    }

    // The command frames the host wrote, as (code, payload).
    std::vector<std::pair<std::uint8_t, Bytes>> frames() const { return commandFramesIn(link.writes()); }
    std::vector<Bytes> payloadsOf(std::uint8_t code) const { return payloadsWithCode(frames(), code); }

    // Declared before target and link, whose constructors take it: members are initialised in
    // declaration order.
    FakeClock clock;
    sim::SimTarget target;
    sim::SimLink link;
    ScriptedObserver observer;
    std::atomic<bool> cancel{false};
    std::unique_ptr<RunImages> images = std::make_unique<RunImages>();
    RunCounters counters;
    OperationInputs inputs;
    bool nvdsReloadResult = true;
    RunReport report;  // of the last run()
};

}  // namespace halyard::test
