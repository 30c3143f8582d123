// Small helpers of the station soak's files: times, files, JSON lines and
// the output of a shell command.
#pragma once

#include <QJsonObject>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halyard::soak {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Now in UTC as the record writes it: 2026-01-02T03:04:05.678Z.
std::string utcNow();
double secondsSince(Clock::time_point t);
void sleepMs(int ms);
// The folder of this program (where halyard-cli is).
std::string programFolder();
bool writeBytes(const std::string& path, const Bytes& bytes);
Bytes readBytes(const std::string& path);
std::optional<QJsonObject> jsonLine(const std::string& line);
std::string text(const QJsonObject& o, const char* key);
// The standard output of a shell command and its wait status.
std::optional<std::string> capture(const std::string& command, int& status);
// The lines of a text, empty ones left out.
std::vector<std::string> lines(const std::string& text);

}  // namespace halyard::soak
