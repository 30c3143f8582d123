// Table of the commands the simulated bootloader understands.
#include "sim/sim_commands.h"

#include <array>

namespace halyard::sim {
namespace {

// Holds one row per framed command and looks rows up by code, for the payload limits, the answer
// kind and the printable name. The array size must follow the rows: too many do not compile, while
// too few leave zeroed rows that a lookup of code 0 would find, with a null name.
constexpr std::array<SimCommandInfo, 22> kCommands{{
    {cmd::SetBaudRate, "SetBaudRate", 4, 4, AnswerKind::Accepted},
    {cmd::SetFlashClock, "SetFlashClock", 4, 4, AnswerKind::Completed},
    {cmd::ReadVersion, "ReadVersion", 0, 0, AnswerKind::Response},
    {cmd::ReadChipId, "ReadChipId", 0, 0, AnswerKind::Response},
    {cmd::ReadFlashId, "ReadFlashId", 0, 0, AnswerKind::Response},
    {cmd::SelectMemory, "SelectMemory", 4, 4, AnswerKind::Accepted},
    {cmd::SetFlashCommands, "SetFlashCommands", 8, 8, AnswerKind::Completed},
    {cmd::SetAddress, "SetAddress", 4, 4, AnswerKind::Accepted},
    {cmd::SetImageLength, "SetImageLength", 4, 4, AnswerKind::Completed},
    {cmd::SetImageCrc, "SetImageCrc", 4, 4, AnswerKind::Completed},
    {cmd::SetImageAddress, "SetImageAddress", 4, 4, AnswerKind::Completed},
    {cmd::EraseSectors, "EraseSectors", 4, 4, AnswerKind::Completed},
    {cmd::ProgramData, "ProgramData", 1, 256, AnswerKind::Completed},
    {cmd::ReadData, "ReadData", 4, 4, AnswerKind::Response},
    {cmd::Verify, "Verify", 0, 0, AnswerKind::Completed},
    {cmd::ProtectFlash, "ProtectFlash", 0, 0, AnswerKind::Completed},
    {cmd::RunApp, "RunApp", 0, 0, AnswerKind::Accepted},
    {cmd::Reboot, "Reboot", 0, 0, AnswerKind::Accepted},
    {cmd::SetRandomWord, "SetRandomWord", 4, 4, AnswerKind::Completed},
    {cmd::SetRamAddress, "SetRamAddress", 4, 4, AnswerKind::Completed},
    {cmd::SetResetAddress, "SetResetAddress", 4, 4, AnswerKind::Completed},
    {cmd::SetFastBoot, "SetFastBoot", 4, 4, AnswerKind::Completed},
}};

}  // namespace

// A linear search is enough for so few rows. The pointer leads into static storage, so it stays
// valid and the caller never frees it. Gaps in the code range, such as 0x3D, give nullptr.
const SimCommandInfo* findSimCommand(std::uint8_t code)
{
    for (const SimCommandInfo& info : kCommands)
        if (info.code == code)
            return &info;
    return nullptr;
}

const char* simCommandName(std::uint8_t code)
{
    // Sync has no row because it is a raw byte and not a frame, so its name has to be handled
    // before the lookup.
    if (code == cmd::Sync)
        return "Sync";
    const SimCommandInfo* info = findSimCommand(code);
    return info ? info->name : "Unknown";
}

}  // namespace halyard::sim
