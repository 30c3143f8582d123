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

const char* ispCommandName(IspCommand c)
{
    switch (c) {
    case IspCommand::Sync: return "Sync";
    case IspCommand::SetBaudRate: return "SetBaudRate";
    case IspCommand::SetFlashClock: return "SetFlashClock";
    case IspCommand::ReadVersion: return "ReadVersion";
    case IspCommand::ReadChipId: return "ReadChipId";
    case IspCommand::ReadFlashId: return "ReadFlashId";
    case IspCommand::SelectMemory: return "SelectMemory";
    case IspCommand::SetFlashCommands: return "SetFlashCommands";
    case IspCommand::SetAddress: return "SetAddress";
    case IspCommand::SetImageLength: return "SetImageLength";
    case IspCommand::SetImageCrc: return "SetImageCrc";
    case IspCommand::SetImageAddress: return "SetImageAddress";
    case IspCommand::EraseSectors: return "EraseSectors";
    case IspCommand::ProgramData: return "ProgramData";
    case IspCommand::ReadData: return "ReadData";
    case IspCommand::Verify: return "Verify";
    case IspCommand::ProtectFlash: return "ProtectFlash";
    case IspCommand::RunApp: return "RunApp";
    case IspCommand::Reboot: return "Reboot";
    case IspCommand::SetRandomWord: return "SetRandomWord";
    case IspCommand::SetRamAddress: return "SetRamAddress";
    case IspCommand::SetResetAddress: return "SetResetAddress";
    case IspCommand::SetFastBoot: return "SetFastBoot";
    }
    return "?";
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

bool IspCommands::send(IspCommand command, std::span<const std::uint8_t> payload, bool awaitAccepted)
{
    return m_channel.sendCommand(code(command), payload.data(), payload.size(), awaitAccepted);
}

bool IspCommands::exchange(IspCommand command, std::span<const std::uint8_t> payload)
{
    const IspCommandInfo& info = commandInfo(command);
    const auto completedOnce = [&] {
        return send(command, payload) && m_channel.waitStatus(kStatusCompleted, info.timeoutMs);
    };
    switch (info.exchange) {
    case Exchange::Accepted:
        return send(command, payload, true);
    case Exchange::Completed:
        return withAttempts(info.attempts, completedOnce).succeeded;
    case Exchange::Streamed:
        return completedOnce();
    case Exchange::Handshake:
    case Exchange::ReadBytes:
    case Exchange::StreamedRead:
        break;  // not exchanges that end with a status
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

bool IspCommands::readData(std::uint32_t count, std::uint8_t* destination)
{
    const IspCommandInfo& info = commandInfo(IspCommand::ReadData);
    discardLateFrame();
    return send(IspCommand::ReadData, le32(count)) && m_channel.readResponse(destination, count, info.timeoutMs);
}

int IspCommands::readWord(IspCommand command, std::uint32_t& value)
{
    const IspCommandInfo& info = commandInfo(command);
    std::uint8_t bytes[4] = {};
    const AttemptOutcome read = withAttempts(
        info.attempts,
        [this](int) {
            discardLateFrame();
            return true;
        },
        [&] { return send(command, {}) && m_channel.readResponse(bytes, info.responseBytes, info.timeoutMs); });
    if (!read.succeeded)
        return kReadFailed;
    value = readLe32(bytes);
    return read.failedAttempts;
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
    return exchange(IspCommand::SetFlashClock, le32(static_cast<std::uint32_t>(hz)));
}

bool IspCommands::setAddress(std::uint32_t address)
{
    return exchange(IspCommand::SetAddress, le32(address));
}

bool IspCommands::selectMemory(bool flash)
{
    return exchange(IspCommand::SelectMemory, le32(flash ? 1 : 0));
}

bool IspCommands::completedCommand(IspCommand command, std::uint32_t value)
{
    return exchange(command, le32(value));
}

bool IspCommands::setFlashCommands()
{
    return exchange(IspCommand::SetFlashCommands, kFlashCommandCodes);
}

bool IspCommands::eraseSectors(std::uint32_t address, std::uint32_t count)
{
    const std::uint32_t encoded = encodeEraseAddress(address, m_chipId);
    const auto sectors = le32(count & 0xFF);
    return withAttempts(
               commandInfo(IspCommand::EraseSectors).attempts, [&](int) { return setAddress(encoded); },
               [&] { return exchange(IspCommand::EraseSectors, sectors); })
        .succeeded;
}

bool IspCommands::readPage(std::uint32_t address, std::uint32_t count, std::uint8_t* destination)
{
    return withAttempts(commandInfo(IspCommand::ReadData).attempts, beforeRepeat([&] { return setAddress(address); }),
                        [&] { return readData(count, destination); })
        .succeeded;
}

bool IspCommands::programPage(std::uint32_t address, std::span<const std::uint8_t> bytes)
{
    return withAttempts(commandInfo(IspCommand::ProgramData).attempts,
                        beforeRepeat([&] { return setAddress(address); }),
                        [&] { return exchange(IspCommand::ProgramData, bytes); })
        .succeeded;
}

}  // namespace halyard
