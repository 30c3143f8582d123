// The fixed texts that the command layer shows to the operator: the port
// that does not open, the flash clock out of range, the handshake's time-out.
#pragma once

namespace halyard::texts {

inline constexpr const char* kOpenPortFailed = "Open COM Port Failed!";
inline constexpr const char* kSetFlashClockError = "Set flash clock is error!";
inline constexpr const char* kConnectionTimedOut =
    "Connection is timed out!\n\nTips: After press the \"Start\" button, please reset the target to establish a connection!";

}  // namespace halyard::texts
