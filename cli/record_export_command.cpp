// The record's export, streamed (record_export_command.h).
#include "cli/record_export_command.h"

#include "cli/outcome.h"
#include "cli/record_reading.h"
#include "production/record_export.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace halyard::cli {

namespace {

// Standard output, with the first write error kept: a closed pipe is an
// error to report (EPIPE), not a signal that ends the program unseen.
class OutputLines {
public:
    // The signal setting belongs to the whole process, so it is changed only for this object's
    // lifetime; m_previous holds the earlier one for the destructor to put back.
    OutputLines()
    {
        // The struct keyword is needed: sigaction is also a function, whose name hides the type.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGPIPE, &ignore, &m_previous);
    }
    ~OutputLines() { ::sigaction(SIGPIPE, &m_previous, nullptr); }
    OutputLines(const OutputLines&) = delete;
    OutputLines& operator=(const OutputLines&) = delete;

    bool write(const std::string& line)
    {
        // Cleared first, so that a value left by an earlier call cannot pass for this write's
        // error.
        errno = 0;
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fputc('\n', stdout) == EOF)
            return failed();
        return true;
    }
    bool finish()
    {
        errno = 0;
        return std::fflush(stdout) == 0 || failed();
    }
    int error() const { return m_errno; }

private:
    bool failed()
    {
        // The first error stays, whatever fails later. EIO stands in when errno is still 0, so
        // that strerror has an error to name.
        if (m_errno == 0)
            m_errno = errno != 0 ? errno : EIO;
        return false;
    }

    struct sigaction m_previous {};
    int m_errno = 0;
};

}  // namespace

int runRecordExport(const CliOptions& options)
{
    SqlRecordReader reader(options.record);
    if (!openForReading(reader))
        return kExitFailed;

    // The data fields' columns, known before the first row.
    const std::optional<std::vector<std::string>> names = reader.fieldNames();
    if (!names) {
        reportReadFailure(reader);
        return kExitFailed;
    }
    OutputLines out;
    const bool jsonl = options.recordFormat == RecordFormat::Jsonl;
    // JSON Lines has no header, so written starts true for it. If the CSV header fails, the &&
    // below skips the reading.
    bool written = jsonl || out.write(recordCsvHeader(*names));
    const bool read = written && reader.forEachBoard(options.recordFilter, [&](const BoardRecord& board) {
        written = out.write(jsonl ? recordJson(board, *names) : recordCsvLine(board, *names));
        return written;
    });
    // Rows sent before a read failure are still flushed, though the exit is then kExitFailed.
    written = written && out.finish();
    // Tested before read, so that a failed write is reported with its own error and not as the
    // reader's.
    if (!written) {
        std::fprintf(stderr, "halyard-cli: the export could not be written to standard output: %s\n",
                     std::strerror(out.error()));
        return kExitFailed;
    }
    if (!read) {
        reportReadFailure(reader);
        return kExitFailed;
    }
    return kExitOk;
}

}  // namespace halyard::cli
