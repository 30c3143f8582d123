// The command layer over the real serial port code against halyard-sim on a
// pseudo-terminal: handshake and baud switch to every rate of the table, the
// rate the simulator sees, closing and reopening, a target that answers late,
// cancel, and a port that cannot be opened.
#include "link/serial_port.h"
#include "protocol/command_channel.h"
#include "protocol/isp_commands.h"
#include "protocol/messages.h"
#include "tests/support/sim_log.h"
#include "tests/support/recording_observer.h"
#include "tests/support/sim_process.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace halyard {
namespace {

using test::RecordingObserver;
using test::SimProcess;
using test::readSimLog;

// The log is written as the simulator goes; give it a moment to catch up.
std::vector<QJsonObject> readLogWhen(const QString& path, const std::function<bool(const std::vector<QJsonObject>&)>& ok)
{
    std::vector<QJsonObject> log;
    for (int i = 0; i < 100; ++i) {
        log = readSimLog(path);
        if (ok(log))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return log;
}

class ConnectIntegration : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString logPath() const { return dir.filePath("sim.jsonl"); }
    void startSim(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--quiet", "--log", logPath().toStdString()});
        ASSERT_TRUE(sim.start(args)) << "halyard-sim did not start";
    }

    QTemporaryDir dir;
    SimProcess sim;
    RecordingObserver observer;
    std::atomic<bool> cancel{false};
};

TEST_F(ConnectIntegration, ConnectsAtEveryRateOfTheTableWithBothCrystals)
{
    for (Crystal crystal : {Crystal::Mhz16, Crystal::Mhz32}) {
        SCOPED_TRACE(crystal == Crystal::Mhz32 ? "32 MHz" : "16 MHz");
        startSim({"--crystal", crystal == Crystal::Mhz32 ? "32" : "16", "--bootloader-version", "0x00040506"});
        for (std::size_t row = 0; row < kBaudRateTable.size(); ++row) {
            const std::uint32_t rate = kBaudRateTable[row].hostRate(crystal);
            SCOPED_TRACE(rate);
            CSerialPort port;
            CommandChannel channel(port, SteadyClock::instance(), observer, cancel);
            channel.setSettings(ConnectionSettings::fromTable(sim.port(), crystal, row));
            ASSERT_TRUE(channel.connect());
            // An exchange at the working rate proves both sides switched.
            IspCommands isp(channel);
            EXPECT_EQ(isp.readVersion(), 0);
            EXPECT_EQ(isp.version(), 0x00040506u);
            channel.close();
        }
        EXPECT_TRUE(observer.messages.empty());

        // The simulator saw each baud switch twice: at the handshake rate,
        // then at the rate the host configured. On a loaded machine a switch
        // may be sent again when its acceptance came late: a repeat at the
        // rate just seen is such a retry, anything else is out of order.
        const std::uint32_t handshake = handshakeRate(crystal);
        const auto log = readLogWhen(logPath(), [](const auto& l) {
            int n = 0;
            for (const auto& e : l)
                n += e["event"].toString() == "frame" && e["code"].toString() == "0x34";
            return n >= 2 * static_cast<int>(kBaudRateTable.size());
        });
        std::vector<std::uint32_t> switchRates;
        for (const auto& e : log)
            if (e["event"].toString() == "frame" && e["code"].toString() == "0x34")
                switchRates.push_back(static_cast<std::uint32_t>(e["baud"].toDouble()));
        std::vector<std::uint32_t> expected;
        for (const BaudRateRow& row : kBaudRateTable)
            expected.insert(expected.end(), {handshake, row.hostRate(crystal)});
        std::size_t matched = 0;
        for (const std::uint32_t rate : switchRates) {
            if (matched < expected.size() && rate == expected[matched])
                ++matched;
            else
                EXPECT_TRUE(matched > 0 && rate == expected[matched - 1])
                    << "a switch at " << rate << " after " << matched << " in order";
        }
        EXPECT_EQ(matched, expected.size());
        EXPECT_LE(switchRates.size(), expected.size() + 3) << "retries are the exception";
        sim.stop();
    }
}

TEST_F(ConnectIntegration, PortCanBeClosedAndReopened)
{
    startSim({"--chip-id", "0x2C01"});
    CSerialPort port;
    CommandChannel channel(port, SteadyClock::instance(), observer, cancel);
    channel.setSettings(ConnectionSettings::fromTable(sim.port(), Crystal::Mhz16, 8));
    ASSERT_TRUE(channel.connect());
    channel.close();
    EXPECT_FALSE(port.isOpen());

    // The target stays at the working rate: reopened there, it still answers.
    ASSERT_TRUE(channel.openAndStart(115200));
    IspCommands isp(channel);
    EXPECT_EQ(isp.readChipId(), 0);
    EXPECT_EQ(isp.chipId(), 0x2C01u);
    channel.close();

    // A fresh handshake after that works as well.
    ASSERT_TRUE(channel.connect());
    EXPECT_EQ(isp.readChipId(), 0);
    channel.close();
    EXPECT_TRUE(observer.messages.empty());
}

TEST_F(ConnectIntegration, TargetAnsweringOnlyAfterThirtySyncBytes)
{
    startSim({"--answer-after-syncs", "30"});
    CSerialPort port;
    CommandChannel channel(port, SteadyClock::instance(), observer, cancel);
    channel.setSettings(ConnectionSettings::fromTable(sim.port(), Crystal::Mhz16, 13));
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(channel.connect());
    const auto took = std::chrono::steady_clock::now() - t0;
    IspCommands isp(channel);
    EXPECT_EQ(isp.readVersion(), 0);
    channel.close();
    // 31 sync bytes at 10 ms with two DTR pulses take at least 360 ms.
    EXPECT_GE(took, std::chrono::milliseconds(300));
    const auto log = readLogWhen(logPath(), [](const auto& l) {
        for (const auto& e : l)
            if (e["event"].toString() == "frame")
                return true;
        return false;
    });
    int syncs = 0;
    int answered = 0;
    for (const auto& e : log)
        if (e["event"].toString() == "sync") {
            syncs += e.contains("count") ? std::max(1, e["count"].toInt()) : 1;
            answered += e["answer"].toString() == "01";
        }
    EXPECT_GT(syncs, 30);
    EXPECT_EQ(answered, 1);
}

TEST_F(ConnectIntegration, CancelEndsTheHandshakeWithASilentTarget)
{
    startSim({"--silent"});
    CSerialPort port;
    CommandChannel channel(port, SteadyClock::instance(), observer, cancel);
    channel.setSettings(ConnectionSettings::fromTable(sim.port(), Crystal::Mhz16, 8));
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel.store(true);
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(channel.connect());
    const auto took = std::chrono::steady_clock::now() - t0;
    canceller.join();
    channel.close();
    EXPECT_LT(took, std::chrono::seconds(5));  // far from the 20 s limit
    EXPECT_TRUE(observer.messages.empty());
}

TEST_F(ConnectIntegration, MissingPortShowsTheOpenFailureOnce)
{
    CSerialPort port;
    CommandChannel channel(port, SteadyClock::instance(), observer, cancel);
    channel.setSettings(ConnectionSettings::fromTable(dir.filePath("no-such-port").toStdString(), Crystal::Mhz16, 8));
    EXPECT_FALSE(channel.connect());
    ASSERT_EQ(observer.messages.size(), 1u);
    EXPECT_EQ(observer.messages[0].text, texts::kOpenPortFailed);
    EXPECT_FALSE(observer.messages[0].detail.empty());
}

}  // namespace
}  // namespace halyard
