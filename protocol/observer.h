// Observer seam: everything a run reports to the operator goes through here.
// The dialog marshals the calls to its UI thread, the CLI prints them and the
// tests record them. Calls come from the worker thread, in order.
#pragma once

#include <cstdint>
#include <string>

namespace halyard {

enum class MessageIcon { None, Error };

// Result fields of the main window that a run fills in.
enum class Field {
    BootloaderVersion,
    ChipId,
    FlashId,
    FlashVendor,
    EraseTime,
    ProgramTime,
    VerifyTime,
    NvdsProgramTime,
    NvdsReadTime,
    PassCount,
    FailedCount,
    ResetAddress,
};

struct Message {
    std::string text;    // the fixed text shown in the box
    std::string detail;  // optional reason given by the system (may be empty)
    MessageIcon icon = MessageIcon::None;
};

// How a run ended.
enum class RunOutcome {
    Succeeded,     // "Operation Successful!"
    Failed,        // "Operation Failed!"
    NotConnected,  // the handshake ended without a connection (time-out or open failure)
    Cancelled,     // the operator cancelled
};

class IObserver {
public:
    virtual ~IObserver() = default;
    virtual void setStatus(const std::string& /*text*/) {}
    // Blocks the caller until the operator has dismissed the message.
    virtual void showMessage(const Message& /*message*/) {}
    virtual void setField(Field /*field*/, const std::string& /*text*/) {}
    // Byte progress of the image being written or read back.
    virtual void progress(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    // The target answered the handshake: from here on a run can no longer be
    // cancelled with the mouse (the Start button is disabled).
    virtual void runConnected() {}
    // Last call of a run: the window goes back to idle.
    virtual void runEnded(RunOutcome /*outcome*/) {}
};

// An observer that drops everything.
class NullObserver final : public IObserver {};

}  // namespace halyard
