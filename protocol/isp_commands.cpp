#include "protocol/isp_commands.h"

#include "protocol/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace halyard {

const char* flashVendorName(std::uint8_t manufacturer)
{
    struct Vendor {
        std::uint8_t code;
        const char* name;
    };
    static constexpr Vendor kVendors[] = {
        {0x01, "SPANSION"}, {0x1F, "Atmel"}, {0x7F, "PFLASH"}, {0xC2, "Macronix"}, {0xC8, "GigaDevice"},
    };
    for (const Vendor& v : kVendors)
        if (v.code == manufacturer)
            return v.name;
    return "Unknow";
}

std::uint32_t encodeEraseAddress(std::uint32_t address, std::uint32_t chipId)
{
    if (chipId == kChipIdPlainEraseAddress)
        return address;
    const std::uint32_t b0 = address & 0xFF;
    const std::uint32_t b2 = (address >> 16) & 0xFF;
    return (address & 0xFF00FF00u) | (b0 << 16) | b2;
}

std::string formatHex(std::uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(value));
    return buf;
}

bool IspCommands::accepted(IspCommand command, const std::uint8_t* payload, std::size_t length)
{
    return m_channel.sendCommand(code(command), payload, length, true);
}

bool IspCommands::completed(IspCommand command, const std::uint8_t* payload, std::size_t length,
                            std::uint32_t timeoutMs)
{
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        if (m_channel.sendCommand(code(command), payload, length, false) &&
            m_channel.waitStatus(kStatusCompleted, timeoutMs))
            return true;
    }
    return false;
}

bool IspCommands::readBytes(IspCommand command, const std::uint8_t* payload, std::size_t length,
                            std::uint8_t* destination, std::size_t count, std::uint32_t timeoutMs)
{
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        discardLateFrame();
        if (m_channel.sendCommand(code(command), payload, length, false) &&
            m_channel.readResponse(destination, count, timeoutMs))
            return true;
    }
    return false;
}

void IspCommands::discardLateFrame()
{
    // A frame that completed after an earlier read had given up must not be
    // taken as the answer to the next one.
    m_channel.drainReceived();
    m_channel.decoder().clearFrameComplete();
}

bool IspCommands::streamed(IspCommand command, const std::uint8_t* payload, std::size_t length,
                           std::uint32_t timeoutMs)
{
    return m_channel.sendCommand(code(command), payload, length, false) &&
           m_channel.waitStatus(kStatusCompleted, timeoutMs);
}

bool IspCommands::streamedRead(std::uint32_t count, std::uint8_t* destination, std::uint32_t timeoutMs)
{
    const auto payload = le32(count);
    discardLateFrame();
    return m_channel.sendCommand(code(IspCommand::ReadData), payload.data(), payload.size(), false) &&
           m_channel.readResponse(destination, count, timeoutMs);
}

int IspCommands::readWord(IspCommand command, std::uint32_t& value)
{
    // Same attempts as readBytes, but counting the failures.
    std::uint8_t bytes[4] = {};
    for (int failures = 0; failures < kMaxAttempts; ++failures) {
        discardLateFrame();
        if (m_channel.sendCommand(code(command), nullptr, 0, false) &&
            m_channel.readResponse(bytes, sizeof bytes, kCompletionTimeoutMs)) {
            value = readLe32(bytes);
            return failures;
        }
    }
    return kReadFailed;
}

int IspCommands::readVersion()
{
    const int failures = readWord(IspCommand::ReadVersion, m_version);
    if (failures < kReadFailed)
        m_channel.observer().setField(Field::BootloaderVersion, formatHex(m_version));
    return failures;
}

int IspCommands::readChipId()
{
    const int failures = readWord(IspCommand::ReadChipId, m_chipId);
    if (failures < kReadFailed)
        m_channel.observer().setField(Field::ChipId, formatHex(m_chipId));
    return failures;
}

int IspCommands::readFlashId()
{
    const int failures = readWord(IspCommand::ReadFlashId, m_flashId);
    if (failures >= kReadFailed)
        return failures;
    m_channel.observer().setField(Field::FlashId, formatHex(m_flashId));
    // No flash answers 0 or all ones: such an id counts as a failed read.
    if (m_flashId == 0 || m_flashId >= 0xFFFFFF)
        return kReadFailed;
    m_channel.observer().setField(Field::FlashVendor, flashVendorName(static_cast<std::uint8_t>(m_flashId)));
    return failures;
}

bool IspCommands::setFlashClock(const std::string& flashClockText, Crystal crystal)
{
    // Read like a decimal field: leading digits count, anything else is 0.
    const char* text = flashClockText.c_str();
    while (*text == ' ' || *text == '\t')
        ++text;
    unsigned long long hz = 0;
    if (*text >= '0' && *text <= '9') {
        errno = 0;
        hz = std::strtoull(text, nullptr, 10);
        if (errno == ERANGE)
            hz = ~0ull;
    }
    const std::uint32_t limit = crystal == Crystal::Mhz32 ? kFlashClockMax32Mhz : kFlashClockMax16Mhz;
    if (hz < kFlashClockMin || hz > limit) {
        m_channel.observer().showMessage({texts::kSetFlashClockError, {}, MessageIcon::None});
        return false;
    }
    const auto payload = le32(static_cast<std::uint32_t>(hz));
    return completed(IspCommand::SetFlashClock, payload.data(), payload.size(), kCompletionTimeoutMs);
}

bool IspCommands::setAddress(std::uint32_t address)
{
    const auto payload = le32(address);
    return accepted(IspCommand::SetAddress, payload.data(), payload.size());
}

bool IspCommands::selectMemory(bool flash)
{
    const auto payload = le32(flash ? 1 : 0);
    return accepted(IspCommand::SelectMemory, payload.data(), payload.size());
}

bool IspCommands::completedCommand(IspCommand command, std::uint32_t value, std::uint32_t timeoutMs)
{
    const auto payload = le32(value);
    return completed(command, payload.data(), payload.size(), timeoutMs);
}

bool IspCommands::setFlashCommands()
{
    return completed(IspCommand::SetFlashCommands, kFlashCommandCodes.data(), kFlashCommandCodes.size(),
                     kCompletionTimeoutMs);
}

bool IspCommands::eraseSectors(std::uint32_t address, std::uint32_t count)
{
    const std::uint32_t encoded = encodeEraseAddress(address, m_chipId);
    const auto payload = le32(count & 0xFF);
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        if (!setAddress(encoded))
            return false;
        if (streamed(IspCommand::EraseSectors, payload.data(), payload.size(), kEraseTimeoutMs))
            return true;
    }
    return false;
}

}  // namespace halyard
