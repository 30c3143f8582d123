// The station soak's small helpers (soak_support.h).
#include "bench/soak_support.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace halyard::soak {

namespace fs = std::filesystem;

// Independent helpers without shared state, covering clocks, files, JSON and child commands.
// Wall-clock time is used only for the printed timestamp, while elapsed time comes from the steady
// clock, so a clock adjustment cannot distort a duration. Failures are reported through return
// values: an empty optional, false, or an empty result.
std::string utcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same clock reading as the seconds, so the two parts belong together:
    // 1700000000123 ms since the epoch leaves 123, printed as .123.
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, ms);
    return text;
}

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string programFolder()
{
    std::error_code ec;
    // With the error code passed in, a failed lookup gives an empty path, and so an empty string,
    // instead of an exception.
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

bool writeBytes(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields no bytes, just like an empty file.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<QJsonObject> jsonLine(const std::string& line)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    // Valid JSON that is not an object, such as an array, is refused too.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

std::string text(const QJsonObject& o, const char* key)
{
    // A missing key or a non-string value gives an empty string; the soak's record events rely on
    // this to tell a pending count from a state.
    return o.value(QLatin1String(key)).toString().toStdString();
}

std::optional<std::string> capture(const std::string& command, int& status)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[65536];
    // Reads until end of file before closing the pipe, so output longer than one buffer is kept
    // whole.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    // This is a wait status, not an exit code: exit 1 arrives as 256 on Linux.
    status = ::pclose(pipe);
    return out;
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

}  // namespace halyard::soak
