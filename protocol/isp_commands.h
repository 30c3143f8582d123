// The bootloader's command set: codes, payloads, a table giving each command
// its exchange (accepted, completed, read n bytes, streamed), time-out and
// attempts, and the named operations a programming run is built from.
#pragma once

#include "protocol/command_channel.h"
#include "protocol/target_facts.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>

namespace halyard {

enum class IspCommand : std::uint8_t {
    Sync = 0x33,
    SetBaudRate = 0x34,
    SetFlashClock = 0x35,
    ReadVersion = 0x36,
    ReadChipId = 0x37,
    ReadFlashId = 0x38,
    SelectMemory = 0x39,
    SetFlashCommands = 0x3A,
    SetAddress = 0x3B,
    SetImageLength = 0x3C,
    SetImageCrc = 0x3E,
    SetImageAddress = 0x40,
    EraseSectors = 0x42,
    ProgramData = 0x45,
    ReadData = 0x46,
    Verify = 0x47,
    ProtectFlash = 0x48,
    RunApp = 0x49,
    Reboot = 0x4A,
    SetRandomWord = 0x4B,
    SetRamAddress = 0x4C,
    SetResetAddress = 0x4D,
    SetFastBoot = 0x4F,
};

constexpr std::uint8_t code(IspCommand c) { return static_cast<std::uint8_t>(c); }

// The command's name as this file spells it ("ProgramData").
const char* ispCommandName(IspCommand c);

// The exchange that follows a command.
enum class Exchange : std::uint8_t {
    Handshake,     // a raw byte, not a frame: CommandChannel::connect sends it
    Accepted,      // the frame until status 1 arrives within the window (sendCommand)
    Completed,     // the frame and a wait for status 3, attempt after attempt
    ReadBytes,     // the frame and a response of responseBytes, attempt after attempt
    Streamed,      // one frame and one wait for status 3; the caller repeats
    StreamedRead,  // one frame and one response of the requested length; the caller repeats
};

struct IspCommandInfo {
    IspCommand command;
    Exchange exchange;
    std::uint32_t timeoutMs;  // acceptance window, status wait or response wait
    // Attempts in all. Streamed ones are the caller's to make, each after
    // whatever the caller sends again in between.
    int attempts;
    std::size_t responseBytes = 0;  // ReadBytes
};

// The command set as data, in code order.
inline constexpr IspCommandInfo kIspCommandTable[] = {
    {IspCommand::Sync, Exchange::Handshake, kHandshakeLimitMs, 1},
    {IspCommand::SetBaudRate, Exchange::Accepted, kAcceptanceWindowMs, kMaxAttempts},
    {IspCommand::SetFlashClock, Exchange::Completed, kCompletionTimeoutMs, kMaxAttempts},
    {IspCommand::ReadVersion, Exchange::ReadBytes, kCompletionTimeoutMs, kMaxAttempts, 4},
    {IspCommand::ReadChipId, Exchange::ReadBytes, kCompletionTimeoutMs, kMaxAttempts, 4},
    {IspCommand::ReadFlashId, Exchange::ReadBytes, kCompletionTimeoutMs, kMaxAttempts, 4},
    {IspCommand::SelectMemory, Exchange::Accepted, kAcceptanceWindowMs, kMaxAttempts},
    {IspCommand::SetFlashCommands, Exchange::Completed, kCompletionTimeoutMs, kMaxAttempts},
    {IspCommand::SetAddress, Exchange::Accepted, kAcceptanceWindowMs, kMaxAttempts},
    {IspCommand::SetImageLength, Exchange::Completed, kCompletionTimeoutMs, kMaxAttempts},
    {IspCommand::SetImageCrc, Exchange::Completed, kCompletionTimeoutMs, kMaxAttempts},
    {IspCommand::SetImageAddress, Exchange::Completed, kCompletionTimeoutMs, kMaxAttempts},
    {IspCommand::EraseSectors, Exchange::Streamed, kEraseTimeoutMs, kMaxAttempts},
    {IspCommand::ProgramData, Exchange::Streamed, kPageProgramTimeoutMs, kMaxAttempts},
    {IspCommand::ReadData, Exchange::StreamedRead, kPageReadTimeoutMs, kMaxAttempts},
    {IspCommand::Verify, Exchange::Completed, kVerifyTimeoutMs, kMaxAttempts},
    {IspCommand::ProtectFlash, Exchange::Completed, kCompletionTimeoutMs, kMaxAttempts},
    {IspCommand::RunApp, Exchange::Accepted, kAcceptanceWindowMs, kMaxAttempts},
    {IspCommand::Reboot, Exchange::Accepted, kAcceptanceWindowMs, kMaxAttempts},
    {IspCommand::SetRandomWord, Exchange::Completed, kCompletionTimeoutMs, kMaxAttempts},
    {IspCommand::SetRamAddress, Exchange::Completed, kCompletionTimeoutMs, kMaxAttempts},
    {IspCommand::SetResetAddress, Exchange::Completed, kCompletionTimeoutMs, kMaxAttempts},
    {IspCommand::SetFastBoot, Exchange::Completed, kCompletionTimeoutMs, kMaxAttempts},
};

inline constexpr int kReadFailed = 3;  // result of an identification read that failed

// Every command has exactly one row: codes rise from row to row, and there is
// a row for each of the enumeration's 23 commands.
constexpr bool commandTableIsComplete()
{
    for (std::size_t i = 1; i < std::size(kIspCommandTable); ++i)
        if (code(kIspCommandTable[i].command) <= code(kIspCommandTable[i - 1].command))
            return false;
    return std::size(kIspCommandTable) == 23;
}
static_assert(commandTableIsComplete());

// sendCommand applies the acceptance window and attempts of the accepted rows
// itself; the identification reads return their failed attempts, kReadFailed
// when all failed, and read 32-bit words.
constexpr bool commandRowsFitTheirExchange()
{
    for (const IspCommandInfo& info : kIspCommandTable) {
        if (info.exchange == Exchange::Accepted &&
            (info.timeoutMs != kAcceptanceWindowMs || info.attempts != kMaxAttempts))
            return false;
        if (info.exchange == Exchange::ReadBytes && (info.responseBytes != 4 || info.attempts != kReadFailed))
            return false;
    }
    return true;
}
static_assert(commandRowsFitTheirExchange());

constexpr const IspCommandInfo& commandInfo(IspCommand command)
{
    for (const IspCommandInfo& info : kIspCommandTable)
        if (info.command == command)
            return info;
    return kIspCommandTable[0];  // not reached: every command has its row
}

// Instruction codes of the SPI NOR flash, in the order the bootloader takes them:
// read status, write enable, 4 KiB sector erase, 32 KiB block erase, chip
// erase, deep power-down, release from deep power-down, write status.
inline constexpr std::array<std::uint8_t, 8> kFlashCommandCodes{0x05, 0x06, 0x20, 0x52, 0x60, 0xB9, 0xAB, 0x01};

// Vendor text for the manufacturer code (low byte) of a flash id.
const char* flashVendorName(std::uint8_t manufacturer);

// Erase addresses travel with bytes 0 and 2 exchanged, except for chip 0x2C01.
std::uint32_t encodeEraseAddress(std::uint32_t address, std::uint32_t chipId);

class IspCommands {
public:
    explicit IspCommands(CommandChannel& channel) : m_channel(channel) {}

    // The exchange the table gives the command: accepted, completed, or one
    // streamed attempt (the caller repeats it with what has to go out between).
    bool exchange(IspCommand command, std::span<const std::uint8_t> payload = {});
    // One streamed read: ReadData for `count` bytes into destination.
    bool readData(std::uint32_t count, std::uint8_t* destination);

    // Identification: the number of failed attempts, 0 to 2 on success, 3 on failure.
    int readVersion();
    int readChipId();
    int readFlashId();

    // Checks the flash clock text (decimal Hz) against the crystal's range:
    // out of range shows "Set flash clock is error!" and sends nothing.
    bool setFlashClock(const std::string& flashClockText, Crystal crystal);
    bool setAddress(std::uint32_t address);
    bool selectMemory(bool flash);
    // A completed command with a 4-byte value.
    bool completedCommand(IspCommand command, std::uint32_t value);
    bool setFlashCommands();
    // One group of sectors from address; every attempt sends the address first.
    bool eraseSectors(std::uint32_t address, std::uint32_t count);
    // One page (up to 256 bytes) at the target's current address, which the
    // caller has set to `address`: the ReadData or ProgramData row's attempts,
    // with `address` sent again before a repeated attempt (a failed attempt
    // may have moved the target's address on).
    bool readPage(std::uint32_t address, std::uint32_t count, std::uint8_t* destination);
    bool programPage(std::uint32_t address, std::span<const std::uint8_t> bytes);
    // A streamed command tried up to `attempts` times with nothing sent in
    // between (the target's address is where the last SetAddress put it).
    bool repeatStreamed(IspCommand command, std::span<const std::uint8_t> payload, int attempts);

    // What the last failed operation above saw: its command, the target
    // address it was for (the address as given, before any encoding), the
    // attempts it made in all and what came instead of the answer. Kept
    // until the next failure; read it right after a call that failed.
    const ExchangeFailure& lastFailure() const { return m_lastFailure; }

    std::uint32_t chipId() const { return m_chipId; }
    void setChipId(std::uint32_t id) { m_chipId = id; }
    std::uint32_t version() const { return m_version; }
    std::uint32_t flashId() const { return m_flashId; }
    CommandChannel& channel() { return m_channel; }

private:
    int readWord(IspCommand command, std::uint32_t& value);
    void discardLateFrame();
    bool send(IspCommand command, std::span<const std::uint8_t> payload, bool awaitAccepted = false);
    // Takes the channel's last failure for `command`, with the attempts
    // made in all and the target address it was for; returns false.
    bool failed(IspCommand command, int attempts, std::optional<std::uint32_t> address = std::nullopt);
    // A host-side refusal of `command`, nothing sent; returns false.
    bool refused(IspCommand command, std::string note);

    CommandChannel& m_channel;
    ExchangeFailure m_lastFailure;
    // Where the last SetAddress that the target took put its address (as
    // sent): the address of a streamed exchange that follows it.
    std::optional<std::uint32_t> m_targetAddress;
    std::uint32_t m_version = 0;
    std::uint32_t m_chipId = 0;
    std::uint32_t m_flashId = 0;
};

// Little-endian helpers.
inline std::array<std::uint8_t, 4> le32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}
inline std::uint32_t readLe32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::string formatHex(std::uint32_t value);  // "%x"

}  // namespace halyard
