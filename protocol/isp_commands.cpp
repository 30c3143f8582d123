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
    // Bytes 1 and 3 stay where they are: 0x00012345 becomes 0x00452301.
    const std::uint32_t b0 = address & 0xFF;
    const std::uint32_t b2 = (address >> 16) & 0xFF;
    return (address & 0xFF00FF00u) | (b0 << 16) | b2;
}

std::string formatHex(std::uint32_t value)
{
    // A 32-bit value needs at most 8 digits and the terminator. There is no prefix or zero
    // padding, so 0x2C01 gives "2c01".
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(value));
    return buf;
}

bool IspCommands::send(IspCommand command, std::span<const std::uint8_t> payload, bool awaitAccepted)
{
    return m_channel.sendCommand(code(command), payload.data(), payload.size(), awaitAccepted);
}

bool IspCommands::failed(IspCommand command, int attempts, std::optional<std::uint32_t> address)
{
    m_lastFailure = m_channel.lastFailure();
    m_lastFailure.command = command;
    m_lastFailure.attempts = attempts;
    m_lastFailure.address = address;
    return false;
}

bool IspCommands::refused(IspCommand command, std::string note)
{
    m_lastFailure = ExchangeFailure{};
    m_lastFailure.command = command;
    m_lastFailure.seen = LastSeen::Refused;
    m_lastFailure.note = std::move(note);
    return false;
}

bool IspCommands::exchange(IspCommand command, std::span<const std::uint8_t> payload)
{
    const IspCommandInfo& info = commandInfo(command);
    const auto completedOnce = [&] {
        return send(command, payload) && m_channel.waitStatus(kStatusCompleted, info.timeoutMs);
    };
    switch (info.exchange) {
    case Exchange::Accepted:
        return send(command, payload, true) || failed(command, info.attempts);
    case Exchange::Completed:
        return withAttempts(info.attempts, completedOnce).succeeded || failed(command, info.attempts);
    case Exchange::Streamed:
        return completedOnce() || failed(command, 1, m_targetAddress);
    case Exchange::Handshake:
    case Exchange::ReadBytes:
    case Exchange::StreamedRead:
        break;  // not exchanges that end with a status
    }
    return refused(command, "not an exchange that ends with a status");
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
    return (send(IspCommand::ReadData, le32(count)) && m_channel.readResponse(destination, count, info.timeoutMs)) ||
           failed(IspCommand::ReadData, 1, m_targetAddress);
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
    if (!read.succeeded) {
        failed(command, info.attempts);
        return kReadFailed;
    }
    value = readLe32(bytes);
    return read.failedAttempts;
}

int IspCommands::readVersion()
{
    const int failures = readWord(IspCommand::ReadVersion, m_version);
    // Success means 0 to 2 failed attempts. The header asserts that these rows allow exactly
    // kReadFailed attempts, which keeps the result 3 unambiguous.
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
    if (m_flashId == 0 || m_flashId >= 0xFFFFFF) {
        m_lastFailure = ExchangeFailure{};
        m_lastFailure.command = IspCommand::ReadFlashId;
        m_lastFailure.attempts = failures + 1;
        m_lastFailure.seen = LastSeen::Unusable;
        m_lastFailure.note = "flash id 0x" + formatHex(m_flashId);
        return kReadFailed;
    }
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
        const std::string range = std::to_string(kFlashClockMin) + " to " + std::to_string(limit) + " Hz";
        const bool number = !flashClockText.empty() &&
                            flashClockText.find_first_not_of("0123456789") == std::string::npos;
        return refused(IspCommand::SetFlashClock,
                       number ? "the flash clock " + flashClockText + " Hz is outside " + range
                              : "the flash clock \"" + flashClockText + "\" is not a number from " + range);
    }
    return exchange(IspCommand::SetFlashClock, le32(static_cast<std::uint32_t>(hz)));
}

bool IspCommands::setAddress(std::uint32_t address)
{
    if (!exchange(IspCommand::SetAddress, le32(address))) {
        m_lastFailure.address = address;
        m_targetAddress.reset();
        return false;
    }
    m_targetAddress = address;
    return true;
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

namespace {

// After a streamed command's attempts with a SetAddress before them:
// whether the command itself failed every attempt (rather than a SetAddress,
// whose own failure is then the one to report).
bool commandFailedEveryAttempt(const AttemptOutcome& outcome, int attempts)
{
    return outcome.failedAttempts == attempts;
}

}  // namespace

bool IspCommands::eraseSectors(std::uint32_t address, std::uint32_t count)
{
    const std::uint32_t encoded = encodeEraseAddress(address, m_chipId);
    const auto sectors = le32(count & 0xFF);
    const int attempts = commandInfo(IspCommand::EraseSectors).attempts;
    const AttemptOutcome erased = withAttempts(
        attempts, [&](int) { return setAddress(encoded); }, [&] { return exchange(IspCommand::EraseSectors, sectors); });
    if (erased.succeeded)
        return true;
    // Named by the sectors' own address: the encoding is the wire's affair.
    m_lastFailure.address = address;
    if (commandFailedEveryAttempt(erased, attempts))
        m_lastFailure.attempts = attempts;
    return false;
}

bool IspCommands::readPage(std::uint32_t address, std::uint32_t count, std::uint8_t* destination)
{
    const int attempts = commandInfo(IspCommand::ReadData).attempts;
    const AttemptOutcome read = withAttempts(attempts, beforeRepeat([&] { return setAddress(address); }),
                                             [&] { return readData(count, destination); });
    if (read.succeeded)
        return true;
    if (commandFailedEveryAttempt(read, attempts)) {
        m_lastFailure.attempts = attempts;
        m_lastFailure.address = address;
    }
    return false;
}

bool IspCommands::programPage(std::uint32_t address, std::span<const std::uint8_t> bytes)
{
    const int attempts = commandInfo(IspCommand::ProgramData).attempts;
    const AttemptOutcome programmed = withAttempts(attempts, beforeRepeat([&] { return setAddress(address); }),
                                                   [&] { return exchange(IspCommand::ProgramData, bytes); });
    if (programmed.succeeded)
        return true;
    if (commandFailedEveryAttempt(programmed, attempts)) {
        m_lastFailure.attempts = attempts;
        m_lastFailure.address = address;
    }
    return false;
}

bool IspCommands::repeatStreamed(IspCommand command, std::span<const std::uint8_t> payload, int attempts)
{
    const std::optional<std::uint32_t> address = m_targetAddress;
    if (withAttempts(attempts, [&] { return exchange(command, payload); }).succeeded)
        return true;
    m_lastFailure.attempts = attempts;
    m_lastFailure.address = address;
    return false;
}

}  // namespace halyard
