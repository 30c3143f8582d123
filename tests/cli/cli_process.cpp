/*
 * Starts halyard-cli as a child process, gathers what it writes and hands back its exit status and
 * output for the tests to check. CliProcess appends both streams to m_out and m_err through
 * collect(), and the waiting methods search that whole text, so a line that arrived earlier is
 * still found. A run goes from start() through optional waits and signals to finish(), and
 * runCli() does this in one call. Whichever comes first of finish() and the destructor also turns
 * a sanitizer's report into a test failure. The remaining functions write image files and read
 * back the simulator's flash dump.
 */
#include "tests/cli/cli_process.h"

#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

namespace halyard::test {

// A final newline ends the last line and adds no empty one, while blank lines in between are kept:
// "a\n\nb\n" gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> CliResult::outLines() const
{
    return splitLines(out);
}

std::vector<std::string> CliResult::errLines() const
{
    return splitLines(err);
}

std::string cliExecutablePath()
{
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "halyard-cli").string();
}

std::string sanitizerReport(const std::string& err)
{
    static const char* const kMarkers[] = {"WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:",
                                           "ERROR: LeakSanitizer:", ": runtime error: "};
    // npos is the largest size_t, so min() keeps the earliest marker found and stays at npos when
    // none is.
    std::size_t first = std::string::npos;
    for (const char* marker : kMarkers)
        first = std::min(first, err.find(marker));
    if (first == std::string::npos)
        return {};
    // Goes back to the start of the marker's line, because text such as a source position can
    // stand before ": runtime error: ".
    const std::size_t lineStart = err.rfind('\n', first);
    return err.substr(lineStart == std::string::npos ? 0 : lineStart + 1);
}

QString testDataHome()
{
    static QTemporaryDir folder;  // removed when the test process ends
    return folder.path();
}

CliResult runCli(const QStringList& args, int timeoutMs, const QString& workingDirectory, const QString& dataHome)
{
    CliProcess process;
    // The default result reads as not finished with exit code -1, so a test that checks either one
    // fails.
    if (!process.start(args, workingDirectory, dataHome))
        return {};
    return process.finish(timeoutMs);
}

CliProcess::~CliProcess()
{
    // For a test that left early, for example on a failed ASSERT: the child must not outlive it.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // finish() has already checked otherwise, and the same report would be counted as two
    // failures.
    if (!m_checked) {
        collect();
        checkSanitizerReport();
    }
}

void CliProcess::checkSanitizerReport()
{
    m_checked = true;
    if (const std::string report = sanitizerReport(m_err); !report.empty())
        ADD_FAILURE() << "halyard-cli " << m_process.arguments().join(QLatin1Char(' ')).toStdString()
                      << "\nreported:\n"
                      << report;
}

void CliProcess::setChildProcessModifier(const std::function<void()>& modifier)
{
    m_process.setChildProcessModifier(modifier);
}

bool CliProcess::start(const QStringList& args, const QString& workingDirectory, const QString& dataHome)
{
    if (!workingDirectory.isEmpty())
        m_process.setWorkingDirectory(workingDirectory);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An empty dataHome means the shared test folder, which keeps the child away from the user's
    // own data.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome.isEmpty() ? testDataHome() : dataHome);
    // A killed station's boards read interrupted within seconds, not ten.
    for (const auto& [name, ms] : {std::pair{"HALYARD_SESSION_BEAT_MS", "100"}, {"HALYARD_SESSION_SILENCE_MS", "2000"}})
        if (!environment.contains(QLatin1String(name)))
            environment.insert(QLatin1String(name), QLatin1String(ms));
    m_process.setProcessEnvironment(environment);
    m_process.start(QString::fromStdString(cliExecutablePath()), args);
    return m_process.waitForStarted(10000);
}

void CliProcess::collect()
{
    m_out += m_process.readAllStandardOutput().toStdString();
    m_err += m_process.readAllStandardError().toStdString();
}

bool CliProcess::waitFor(const std::string& stream, const std::string& text, int timeoutMs)
{
    // A steady clock, so that a change of the system time neither cuts the wait short nor
    // stretches it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        collect();
        if (stream.find(text) != std::string::npos)
            return true;
        if (m_process.state() == QProcess::NotRunning) {
            collect();  // what it wrote before it ended
            return stream.find(text) != std::string::npos;
        }
        // Short waits of 20 ms keep the loop checking the text, the child's state and the
        // deadline. The wait also lets QProcess take in new output for the next collect().
        m_process.waitForReadyRead(20);
    }
    return false;
}

bool CliProcess::waitForError(const std::string& text, int timeoutMs)
{
    return waitFor(m_err, text, timeoutMs);
}

bool CliProcess::waitForOutput(const std::string& text, int timeoutMs)
{
    return waitFor(m_out, text, timeoutMs);
}

const std::string& CliProcess::errorsSoFar()
{
    if (m_process.state() != QProcess::NotRunning)
        m_process.waitForReadyRead(0);  // takes in what the pipes hold
    collect();
    return m_err;
}

const std::string& CliProcess::outputSoFar()
{
    if (m_process.state() != QProcess::NotRunning)
        m_process.waitForReadyRead(0);
    collect();
    return m_out;
}

void CliProcess::interrupt()
{
    signal(SIGINT);
}

void CliProcess::signal(int number)
{
    // Without this check the process ID would be 0 once the child has ended, and kill() with 0
    // signals the caller's whole process group, the tests included.
    if (m_process.state() != QProcess::NotRunning)
        ::kill(static_cast<pid_t>(m_process.processId()), number);
}

CliResult CliProcess::finish(int timeoutMs)
{
    CliResult result;
    // waitForFinished() is false for a process that has already ended (as
    // one may have while waitForError() read its output).
    result.finished = m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMs);
    if (!result.finished) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    collect();
    checkSanitizerReport();
    // A child ended by a signal has no exit code of its own, so it gets -1, which no normal exit
    // yields.
    result.exitCode = m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    result.out = m_out;
    result.err = m_err;
    return result;
}

bool writeFile(const QString& path, const Bytes& bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
           static_cast<qint64>(bytes.size());
}

Bytes readFlashDump(const QString& path, int timeoutMs)
{
    // The simulator writes the dump atomically (rename): once it is there it is whole.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!QFileInfo::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    return Bytes(data.begin(), data.end());
}

Bytes flashAt(const Bytes& flash, std::uint32_t address, std::size_t length)
{
    // A range that runs past the end gives an empty result rather than a shortened one, so
    // comparing it with a non-empty image fails.
    if (address + length > flash.size())
        return {};
    return Bytes(flash.begin() + address, flash.begin() + address + length);
}

}  // namespace halyard::test
