// The bootloader's command set: codes, payloads, the four exchange patterns
// (accepted, completed, read n bytes, streamed) and the named operations a
// programming run is built from.
#pragma once

#include "protocol/command_channel.h"
#include "protocol/target_facts.h"

#include <array>
#include <cstdint>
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

// Instruction codes of the SPI NOR flash, in the order the bootloader takes them:
// read status, write enable, 4 KiB sector erase, 32 KiB block erase, chip
// erase, deep power-down, release from deep power-down, write status.
inline constexpr std::array<std::uint8_t, 8> kFlashCommandCodes{0x05, 0x06, 0x20, 0x52, 0x60, 0xB9, 0xAB, 0x01};

inline constexpr int kReadFailed = 3;  // result of an identification read that failed

// Vendor text for the manufacturer code (low byte) of a flash id.
const char* flashVendorName(std::uint8_t manufacturer);

// Erase addresses travel with bytes 0 and 2 exchanged, except for chip 0x2C01.
std::uint32_t encodeEraseAddress(std::uint32_t address, std::uint32_t chipId);

class IspCommands {
public:
    explicit IspCommands(CommandChannel& channel) : m_channel(channel) {}

    // The four exchange patterns.
    bool accepted(IspCommand command, const std::uint8_t* payload, std::size_t length);
    bool completed(IspCommand command, const std::uint8_t* payload, std::size_t length, std::uint32_t timeoutMs);
    bool readBytes(IspCommand command, const std::uint8_t* payload, std::size_t length, std::uint8_t* destination,
                   std::size_t count, std::uint32_t timeoutMs);
    // Streamed: one frame and one wait for status 3; the caller retries.
    bool streamed(IspCommand command, const std::uint8_t* payload, std::size_t length, std::uint32_t timeoutMs);
    // Streamed read: one ReadData frame and one response of `count` bytes.
    bool streamedRead(std::uint32_t count, std::uint8_t* destination, std::uint32_t timeoutMs);

    // Identification: the number of failed attempts, 0 to 2 on success, 3 on failure.
    int readVersion();
    int readChipId();
    int readFlashId();

    // Checks the flash clock text (decimal Hz) against the crystal's range:
    // out of range shows "Set flash clock is error!" and sends nothing.
    bool setFlashClock(const std::string& flashClockText, Crystal crystal);
    bool setAddress(std::uint32_t address);
    bool selectMemory(bool flash);
    bool completedCommand(IspCommand command, std::uint32_t value, std::uint32_t timeoutMs = kCompletionTimeoutMs);
    bool setFlashCommands();
    // One group of sectors from address; up to 3 attempts each re-sending the address.
    bool eraseSectors(std::uint32_t address, std::uint32_t count);

    std::uint32_t chipId() const { return m_chipId; }
    void setChipId(std::uint32_t id) { m_chipId = id; }
    std::uint32_t version() const { return m_version; }
    std::uint32_t flashId() const { return m_flashId; }
    CommandChannel& channel() { return m_channel; }

private:
    int readWord(IspCommand command, std::uint32_t& value);
    void discardLateFrame();

    CommandChannel& m_channel;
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
