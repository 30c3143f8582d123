// Exchange round trips: one 263-byte frame out (a 256-byte page), one status
// byte back, between CommandChannel over the real serial port and halyard-sim
// on a pseudo-terminal. Measured with the channel's event-driven waits and,
// in the same run, with the 1 ms / 5 ms polling reference.
#include "bench/bench_table.h"
#include "bench/polling_link.h"
#include "link/serial_port.h"
#include "protocol/command_channel.h"
#include "tests/support/sim_process.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

namespace halyard::bench {
namespace {

constexpr std::uint8_t kProgramData = 0x45;
constexpr std::size_t kPageBytes = 256;

struct Rate {
    double perSecond = 0;
    long exchanges = 0;
    long failures = 0;
};

// Runs page exchanges for `seconds` (at least a few) and counts them.
Rate measure(ILink& link, const std::string& port, double seconds)
{
    std::atomic<bool> cancel{false};
    NullObserver observer;
    CommandChannel channel(link, SteadyClock::instance(), observer, cancel);
    channel.setSettings(ConnectionSettings::fromTable(port, Crystal::Mhz16, 13));
    Rate r;
    if (!channel.connect())
        return r;
    const std::uint8_t address[4] = {0, 0, 0, 0};
    const std::uint8_t sram[4] = {0, 0, 0, 0};
    channel.sendCommand(0x39, sram, 4, true);  // SRAM: no erase needed
    channel.sendCommand(0x3B, address, 4, true);
    std::vector<std::uint8_t> page(kPageBytes, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = std::chrono::duration<double>(0);
    long sinceAddress = 0;
    while (elapsed.count() < seconds || r.exchanges < 5) {
        if (!channel.sendCommand(kProgramData, page.data(), page.size(), false) ||
            !channel.waitStatus(kStatusCompleted, kPageProgramTimeoutMs))
            ++r.failures;
        ++r.exchanges;
        if (++sinceAddress == 64) {  // stay inside the simulated SRAM
            channel.sendCommand(0x3B, address, 4, true);
            sinceAddress = 0;
        }
        elapsed = std::chrono::steady_clock::now() - start;
    }
    r.perSecond = static_cast<double>(r.exchanges) / elapsed.count();
    channel.close();
    return r;
}

std::string fmt(double v, const char* unit)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f %s", v, unit);
    return buf;
}

}  // namespace

std::vector<BenchRow> runRoundTripBench(double seconds)
{
    std::vector<BenchRow> rows;
    test::SimProcess sim;
    if (!sim.start({"--quiet"})) {
        rows.push_back({"exchange round trips", "halyard-sim did not start", "", "", false, false});
        return rows;
    }
    CSerialPort port;
    const Rate fast = measure(port, sim.port(), seconds);
    CSerialPort inner;
    PollingLink polling(inner);
    const Rate slow = measure(polling, sim.port(), seconds);
    sim.stop();

    const double ratio = slow.perSecond > 0 ? fast.perSecond / slow.perSecond : 0;
    BenchRow r1{"exchange round trips/s (263-byte frame, status back)",
                fmt(fast.perSecond, "/s") + (fast.failures ? " (" + std::to_string(fast.failures) + " failed)" : ""),
                fmt(slow.perSecond, "/s 1 ms/5 ms polling"), ">= 5000/s", fast.perSecond >= 5000 && fast.failures == 0, fast.failures == 0 && fast.exchanges > 0};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1fx", ratio);
    BenchRow r2{"round trips vs polling reference", buf, "1.0x", ">= 20x", ratio >= 20};
    rows.push_back(r1);
    rows.push_back(r2);
    return rows;
}

}  // namespace halyard::bench
