// One programming run, start to end: handshake, identification, erase,
// flash set-up, application pages, verify, the OTA, data and NVDS steps,
// protection, and starting the target. Runs on a worker thread; everything
// it shows goes through the observer, and what happened comes back as a
// RunReport of values (ids, durations, the cause of a failure). It knows
// nothing of widgets.
#pragma once

#include "protocol/link.h"
#include "protocol/clock.h"
#include "protocol/command_channel.h"
#include "operation/run_images.h"
#include "protocol/isp_commands.h"
#include "protocol/observer.h"
#include "operation/erase_plan.h"
#include "operation/message_tap.h"
#include "operation/operation_options.h"
#include "operation/run_report.h"
#include "operation/run_request.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace halyard {

// Counters that live across runs (the window's "Total Operation Count" and
// "Failed Count").
struct RunCounters {
    std::uint32_t passCount = 0;
    std::uint32_t failedPassCount = 0;
};

// Reads `count` bytes of the target's flash from `address` into
// `destination`, in as many reads as it takes; false when the target did
// not give them.
using FlashReader = std::function<bool(std::uint32_t address, std::uint32_t count, std::uint8_t* destination)>;

// What a hook just before the run's first erase or write decided: go on
// (cause None), or end the run there, the target untouched, with this cause
// and the host's note on why.
struct FirstWriteVerdict {
    FailureCause cause = FailureCause::None;
    std::string note;

    bool go() const { return cause == FailureCause::None; }
};

// Everything a run needs besides the link, the clock and the observer.
struct OperationInputs {
    ConnectionSettings connection;
    std::string flashClockText = defaultFlashClock(Crystal::Mhz16);  // decimal Hz, checked by the run
    OperationOptions options;
    RunImages* images = nullptr;      // read by the run, never copied
    RunCounters* counters = nullptr;  // updated at the end of every pass
    // Reloads and checks the NVDS file just before its area is written;
    // shows its own message through the observer it is given and returns
    // false when the file is no longer good.
    std::function<bool(NvdsImage&, IObserver&)> reloadNvds;
    // Called after a successful run, before its result is reported.
    std::function<void()> saveSettings;
    // Called once, after the target has been identified and before the
    // run's first erase or write; a false return fails the run there, with
    // the target untouched and the cause `record`: a station spends the
    // board's identity in its record here.
    std::function<bool()> beforeFirstWrite;
    // Called once, after the target has been identified and just before
    // beforeFirstWrite, with a reader of the target's flash: a station reads
    // what a board that comes back already holds in its data fields, and
    // gives the board its values, here. A verdict other than go ends the run
    // there with its cause (rework, identity, record), the target untouched.
    std::function<FirstWriteVerdict(const FlashReader&)> beforeErase;
    // How the run proves what it wrote (run_proof.h): None for a plain run,
    // whose exchanges stay as they always were; a station's boards and the
    // runs of a job take Written or All, and read back before the target is
    // started.
    Readback readback = Readback::None;
};

// The inputs of the run a request asks for, once Start's checks have
// captured its options and loaded its images. reloadNvds and saveSettings are
// the front end's to fill.
OperationInputs operationInputs(const RunRequest& request, const OperationOptions& options, RunImages& images,
                                RunCounters& counters);

// The host's check of bytes read back: nothing when found equals expected,
// else the first differing run as a Differs failure (its address, and the
// first bytes of each side).
std::optional<ExchangeFailure> readBackDifference(std::uint32_t address, std::span<const std::uint8_t> expected,
                                                  std::span<const std::uint8_t> found);

// The 16 bytes of the OTA header for an application image.
std::array<std::uint8_t, 16> otaHeader(const AppImage& app);
inline constexpr std::array<std::uint8_t, 12> kOtaMarker{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

class IspOperation {
public:
    IspOperation(ILink& link, IClock& clock, IObserver& observer, const std::atomic<bool>& cancelRequested,
                 OperationInputs inputs);

    // The whole run; ends with observer.runEnded(outcome).
    RunReport run();

    // The same run in two halves, for a station that waits for its boards.
    // The handshake alone: true once the target has answered and taken the
    // baud switch. A failed handshake reports nothing but the handshake's own
    // messages, and the port is left as the handshake left it.
    bool connect(HandshakeMode mode);
    // Everything after the handshake; ends with observer.runEnded(outcome).
    RunReport runConnected();
    // After a failed handshake, ends the run as run() does then: the port
    // closed, "Device is not connection", observer.runEnded(outcome). The
    // report's cause is no-connection (cancelled when the operator cancelled).
    RunReport endWithoutConnection();

    CommandChannel& channel() { return m_channel; }

private:
    enum class Step { Ok, Failed, Cancelled };
    struct PageTexts {
        const char* page = nullptr;       // "%d" is the page number from 1
        const char* remainder = nullptr;  // "%d" is the number of bytes
    };
    enum class OnCancel { None, FailStep, EndRun };

    // The report's failure: the step's cause, with the host's own check
    // when a step made one (m_hostCheck), else the last failed exchange.
    Step fail(FailureCause cause);
    Step failOnHost(FailureCause cause, ExchangeFailure check);

    Step pass();
    Step startTarget();
    // The host's check of the data image's end against the flash's size
    // (from the flash id, where it gives one); nothing when it fits.
    std::optional<ExchangeFailure> dataBeyondFlash() const;
    // The beforeErase hook with a reader of the target's flash (ReadData
    // page by page, the flash selected first where the run has not).
    FirstWriteVerdict beforeErase();
    Step eraseApplication();
    Step flashSetUp(std::uint32_t& address);
    // Pages of 256 bytes, then the rest, each with up to 3 attempts and the
    // address sent again before a repeated one. address advances.
    Step programPages(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t& address,
                      const PageTexts& texts, OnCancel onCancel);
    Step programChunk(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t address);
    bool verifyImage();

    // OTA, data and NVDS areas.
    bool writeOtaHeader();
    bool writeOtaMarker();
    bool writeOtaLoaderArea();
    bool writeOtaLoader();
    Step programDataImage();
    Step programNvds();
    Step readBackNvds(std::array<std::uint8_t, kNvdsImageCapacity>& readBack);

    // The proof (proof_steps.cpp): with Readback Written or All, what the
    // run wrote and nothing has proven yet is read back and compared, after
    // the NVDS step and before the target is started.
    Step proveWritten();
    // length bytes from address read back page by page and compared with
    // expected; label names the area in the status line. A difference fails
    // the step on the host (m_hostCheck), a failed read as its exchange did.
    Step readBackAndCompare(const char* label, std::uint32_t address, const std::uint8_t* expected,
                            std::uint32_t length);
    // Whether everything the run wrote has been proven by a check of its own.
    bool everyWrittenAreaProven() const;

    RunReport endPass(bool passOk, std::uint32_t passStart);
    RunReport cancelRun();
    RunReport ended(RunOutcome outcome);

    void status(const std::string& text) { m_observer.setStatus(text); }
    void statusNumber(const char* format, std::uint32_t n);
    void message(const char* text, MessageIcon icon = MessageIcon::None);
    void field(Field f, std::uint32_t value);
    // A duration into its field and the report.
    void duration(Field f, std::optional<std::uint32_t>& reported, std::uint32_t ms);
    bool cancelled() const { return m_cancel.load(std::memory_order_acquire); }
    std::uint32_t now() const { return m_clock.nowMs(); }
    bool flash() const { return m_inputs.options.appLocation == AppLocation::Flash; }

    IClock& m_clock;
    MessageTap m_observer;  // in front of the front end's observer
    const std::atomic<bool>& m_cancel;
    OperationInputs m_inputs;
    CommandChannel m_channel;
    IspCommands m_isp;
    RunReport m_report;
    std::optional<ExchangeFailure> m_hostCheck;  // a step's own check that failed
    std::uint32_t m_randomWord = 0;
    std::uint64_t m_progressDone = 0;
    std::uint64_t m_progressTotal = 0;
};

}  // namespace halyard
