// The commands of the simulated bootloader: what each one does to the
// registers and memories, and the answer it gives (before any fault).
#include "sim/sim_target.h"

#include "protocol/crc16.h"
#include "protocol/frame_codec.h"

#include <algorithm>
#include <cstdio>

namespace halyard::sim {
namespace {

// Assembles up to four bytes, least significant first, and ignores later ones. A shorter payload
// leaves the upper bytes zero, so an empty one gives 0 and the bytes 01 02 give 0x201.
std::uint32_t le32(std::span<const std::uint8_t> bytes)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i)
        v |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return v;
}

std::array<std::uint8_t, 4> toLe32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

std::string hex32(std::uint32_t v)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%X", v);
    return buffer;
}

}  // namespace

// Stamps the answer with the UART rate in force at the call. execute() never changes m_uartRate,
// so even the answer to a rate change carries the old rate.
SimTarget::Answer SimTarget::status(std::uint8_t code, std::uint32_t busyMs) const
{
    return Answer{{code}, busyMs, m_uartRate};
}

SimTarget::Answer SimTarget::response(std::uint8_t code, std::span<const std::uint8_t> payload) const
{
    // Same layout as a command frame, with the command's own code.
    const CommandFrame frame = encodeCommandFrame(code, payload);
    // Only the first frame.size bytes of the encoder's buffer belong to the frame.
    return Answer{{frame.bytes.begin(), frame.bytes.begin() + static_cast<std::ptrdiff_t>(frame.size)}, 0, m_uartRate};
}

std::uint32_t SimTarget::eraseAddress() const
{
    // Erasing goes by the address as last sent, because programming and reading advance
    // m_regs.address.
    const std::uint32_t v = m_regs.lastSetAddress;
    // On the other chips a sent value of 0x00002001 means address 0x00012000: byte 0 (01) and byte
    // 2 (00) trade places, while bytes 1 and 3 stay.
    if (m_config.chipId == kChipIdPlainEraseAddress)
        return v;
    // Other chips take the address with bytes 0 and 2 exchanged.
    return (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
}

SimTarget::Answer SimTarget::execute(std::uint8_t code, std::span<const std::uint8_t> payload, std::string& note)
{
    const SimCommandInfo* info = findSimCommand(code);
    // An unknown code gets an answer without bytes, unlike a known command that is refused with
    // the failed status.
    if (!info)
        return {};
    const Answer failed = status(kStatusFailed);
    // The cases below rely on this length check. SetFlashCommands in particular copies the whole
    // payload into an eight-byte register without a bound of its own.
    if (payload.size() < info->payloadMin || payload.size() > info->payloadMax) {
        note = "payload of " + std::to_string(payload.size()) + " bytes";
        return failed;
    }
    // Decoded once for every command; those without a payload simply see 0.
    const std::uint32_t word = le32(payload);
    const WireModel& wire = m_config.wire;
    switch (code) {
    case cmd::SetBaudRate: {
        const double rate = targetUartRate(m_config.crystal, word);
        if (rate <= 0) {
            note = "zero divisor";
            return failed;
        }
        m_pendingRate = rate;  // the answer still goes out at the old rate
        return status(kStatusAccepted);
    }
    case cmd::SetFlashClock: m_regs.flashClock = word; return status(kStatusCompleted);
    case cmd::ReadVersion: return response(code, toLe32(m_config.version));
    case cmd::ReadChipId: return response(code, toLe32(m_config.chipId));
    case cmd::ReadFlashId: return response(code, toLe32(m_config.flashId));
    case cmd::SelectMemory:
        if (word > 1) {
            note = "memory " + std::to_string(word);
            return failed;
        }
        m_regs.memory = word == 1 ? MemoryKind::Flash : MemoryKind::Sram;
        return status(kStatusAccepted);
    case cmd::SetFlashCommands:
        std::copy(payload.begin(), payload.end(), m_regs.flashCommands.begin());
        m_regs.flashCommandsSet = true;
        return status(kStatusCompleted);
    case cmd::SetAddress:
        m_regs.address = word;
        // Kept apart from the running address so that a later erase still sees the value as it was
        // sent.
        m_regs.lastSetAddress = word;
        return status(kStatusAccepted);
    case cmd::SetImageLength: m_regs.imageLength = word; return status(kStatusCompleted);
    // Only the low 16 bits of the word are kept.
    case cmd::SetImageCrc: m_regs.imageCrc = static_cast<std::uint16_t>(word); return status(kStatusCompleted);
    case cmd::SetImageAddress: m_regs.imageAddress = word; return status(kStatusCompleted);
    case cmd::SetRandomWord: m_regs.randomWord = word; return status(kStatusCompleted);
    case cmd::SetRamAddress: m_regs.ramAddress = word; return status(kStatusCompleted);
    case cmd::SetResetAddress: m_regs.resetAddress = word; return status(kStatusCompleted);
    case cmd::SetFastBoot: m_regs.fastBoot = word; return status(kStatusCompleted);
    case cmd::ProtectFlash: m_regs.protectedFlash = true; return status(kStatusCompleted);
    case cmd::EraseSectors: {
        // The count is the low byte alone, so a word of 0x0102 asks for 2 sectors and 0x0100 is
        // refused as 0.
        const std::uint32_t count = word & 0xFF;
        const std::uint32_t address = eraseAddress();
        if (count < 1 || count > kMaxEraseSectors) {
            note = "sector count " + std::to_string(count);
            return failed;
        }
        // The division rounds down, so an address inside a sector erases from that sector's start.
        if (!m_memory.eraseSectors(address / kSectorSize, count)) {
            note = "erase at " + hex32(address) + " out of range";
            return failed;
        }
        note = "erased " + std::to_string(count) + " at " + hex32(address);
        // The busy time grows with the count: three sectors take three times sectorEraseMs. A
        // refused erase answers with no busy time.
        return status(kStatusCompleted, wire.sectorEraseMs * count);
    }
    case cmd::ProgramData:
        if (!m_memory.program(m_regs.memory, m_regs.address, payload)) {
            note = "program at " + hex32(m_regs.address) + " out of range";
            return failed;
        }
        // Advancing only after success lets the host send block after block with one SetAddress,
        // and leaves the address in place when a block is refused.
        m_regs.address += static_cast<std::uint32_t>(payload.size());
        // Only flash costs programming time; SRAM writes answer at once.
        return status(kStatusCompleted, m_regs.memory == MemoryKind::Flash ? wire.pageProgramMs : 0);
    case cmd::ReadData: {
        // Refusing a count of 0 here means that an empty result from the read below can only be a
        // range error.
        if (word < 1 || word > kMaxProgramBytes) {
            note = "read count " + std::to_string(word);
            return failed;
        }
        const auto bytes = m_memory.read(m_regs.memory, m_regs.address, word);
        if (bytes.empty()) {
            note = "read at " + hex32(m_regs.address) + " out of range";
            return failed;
        }
        m_regs.address += word;
        return response(code, bytes);
    }
    case cmd::Verify: {
        // Verify reads flash whichever memory is selected, and leaves the running address alone.
        const auto image = m_memory.read(MemoryKind::Flash, m_regs.imageAddress, m_regs.imageLength);
        // A zero-length image also reads as empty, yet counts as in range; its check then compares
        // the CRC of no bytes with the register.
        const bool inRange = !image.empty() || m_regs.imageLength == 0;
        const bool good = inRange && crc16(image) == m_regs.imageCrc;
        if (!good)
            note = inRange ? "CRC mismatch" : "image out of range";
        // A mismatch takes as long as a match, since the busy time applies to both results.
        return status(good ? kStatusCompleted : kStatusFailed, wire.verifyMs);
    }
    case cmd::RunApp:
    case cmd::Reboot:
        // Only noted here, because the accepted status has to go out before the bootloader is
        // left. Both commands have the same effect at this point.
        m_pendingLeave = true;
        return status(kStatusAccepted);
    default:
        return {};
    }
}

}  // namespace halyard::sim
