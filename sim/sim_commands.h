// The bootloader command set as the simulated target sees it: per code its
// name, the payload sizes it takes and the kind of answer it gives. Codes not
// listed get no answer at all.
#pragma once

#include <cstdint>

namespace halyard::sim {

enum class AnswerKind : std::uint8_t {
    Accepted,   // status 1 once the command is taken
    Completed,  // status 3 when done, 4 when it failed
    Response,   // a response frame with the command's code (status 4 on failure)
};

namespace cmd {
inline constexpr std::uint8_t Sync = 0x33;  // a raw byte, never a frame
inline constexpr std::uint8_t SetBaudRate = 0x34;
inline constexpr std::uint8_t SetFlashClock = 0x35;
inline constexpr std::uint8_t ReadVersion = 0x36;
inline constexpr std::uint8_t ReadChipId = 0x37;
inline constexpr std::uint8_t ReadFlashId = 0x38;
inline constexpr std::uint8_t SelectMemory = 0x39;
inline constexpr std::uint8_t SetFlashCommands = 0x3A;
inline constexpr std::uint8_t SetAddress = 0x3B;
inline constexpr std::uint8_t SetImageLength = 0x3C;
inline constexpr std::uint8_t SetImageCrc = 0x3E;
inline constexpr std::uint8_t SetImageAddress = 0x40;
inline constexpr std::uint8_t EraseSectors = 0x42;
inline constexpr std::uint8_t ProgramData = 0x45;
inline constexpr std::uint8_t ReadData = 0x46;
inline constexpr std::uint8_t Verify = 0x47;
inline constexpr std::uint8_t ProtectFlash = 0x48;
inline constexpr std::uint8_t RunApp = 0x49;
inline constexpr std::uint8_t Reboot = 0x4A;
inline constexpr std::uint8_t SetRandomWord = 0x4B;
inline constexpr std::uint8_t SetRamAddress = 0x4C;
inline constexpr std::uint8_t SetResetAddress = 0x4D;
inline constexpr std::uint8_t SetFastBoot = 0x4F;
}  // namespace cmd

inline constexpr std::uint8_t kStatusAccepted = 1;
inline constexpr std::uint8_t kStatusCompleted = 3;
inline constexpr std::uint8_t kStatusFailed = 4;  // no host wait accepts it

struct SimCommandInfo {
    std::uint8_t code;
    const char* name;
    std::uint16_t payloadMin;  // a frame outside these sizes is answered with status 4
    std::uint16_t payloadMax;
    AnswerKind answer;
};

// The command with this code, or nullptr for codes the bootloader ignores.
const SimCommandInfo* findSimCommand(std::uint8_t code);
// Its name, or "Unknown".
const char* simCommandName(std::uint8_t code);

}  // namespace halyard::sim
