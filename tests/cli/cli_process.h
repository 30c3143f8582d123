// Runs halyard-cli (found beside the test executable) as a child process and
// collects its exit status, standard output and standard error; also the
// simulated targets and image files that the end-to-end tests use.
#pragma once

#include "tests/support/test_bytes.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace halyard::test {

// Generous bound against hangs; a normal run takes well under a second.
inline constexpr int kCliTimeoutMs = 60000;

struct CliResult {
    bool finished = false;  // false: it hung and was killed
    int exitCode = -1;
    std::string out;
    std::string err;

    std::vector<std::string> outLines() const;
    std::vector<std::string> errLines() const;
};

std::string cliExecutablePath();

// The first report a sanitizer wrote into a program's standard error (from
// its first line on), or "" when there is none. The tests run the halyard-cli
// of their own build: built with a sanitizer, its report fails the test even
// where the exit status alone would not (a run expected to fail or killed).
std::string sanitizerReport(const std::string& err);

// The data folder (XDG_DATA_HOME) that halyard-cli is started with unless a
// test names its own: a temporary folder of this test process, so that no
// test reads or writes the user's own default record.
QString testDataHome();

// Runs to the end (in workingDirectory when one is given, with dataHome as
// its XDG_DATA_HOME when one is given).
CliResult runCli(const QStringList& args, int timeoutMs = kCliTimeoutMs, const QString& workingDirectory = {},
                 const QString& dataHome = {});

// A run that the test interacts with while it goes.
class CliProcess {
public:
    ~CliProcess();
    bool start(const QStringList& args, const QString& workingDirectory = {}, const QString& dataHome = {});
    // Run in the child just before the program starts (e.g. to give it a
    // standard output of the test's own); set it before start.
    void setChildProcessModifier(const std::function<void()>& modifier);
    // Waits until standard error holds the text.
    bool waitForError(const std::string& text, int timeoutMs);
    // Waits until standard output holds the text.
    bool waitForOutput(const std::string& text, int timeoutMs);
    void interrupt();  // SIGINT
    void signal(int number);
    CliResult finish(int timeoutMs = kCliTimeoutMs);

    // What it has written so far.
    const std::string& errorsSoFar();
    const std::string& outputSoFar();

private:
    void collect();
    // A test failure when standard error holds a sanitizer's report.
    void checkSanitizerReport();
    bool waitFor(const std::string& stream, const std::string& text, int timeoutMs);

    QProcess m_process;
    std::string m_out;
    std::string m_err;
    bool m_checked = false;
};

std::vector<std::string> splitLines(const std::string& text);

bool writeFile(const QString& path, const Bytes& bytes);

// Waits for the simulator's flash dump (written after Reboot) and reads it;
// empty when it did not come.
Bytes readFlashDump(const QString& path, int timeoutMs = 5000);

// The flash bytes at address, as many as expected holds.
Bytes flashAt(const Bytes& flash, std::uint32_t address, std::size_t length);

}  // namespace halyard::test
