// The flash commands: checks, handshake, operation, Reboot, summary.
#include "cli/flash_command.h"

#include "cli/cli_observer.h"
#include "cli/info_command.h"
#include "cli/outcome.h"
#include "cli/output_writer.h"
#include "link/serial_port.h"
#include "operation/flash_access.h"
#include "protocol/clock.h"
#include "protocol/command_channel.h"
#include "protocol/isp_commands.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace halyard::cli {
namespace {

// Carries out one flash command, from the parsed options to an exit code. loadPieces reads the
// input files first, then run() connects and hands a FlashAccess to operate(), which does the
// operation, reports differences, reboots the target and prints the summary. Reasons travel as
// messages through the observer, while return values carry only the outcome. The cancel flag is
// shared with the channel and the flash access, and run() reads it again at the end.
void error(IObserver& observer, const std::string& text)
{
    observer.showMessage({text, {}, MessageIcon::Error});
}

// The range is shown with its last address included: 16 bytes at 0x1000 end at 0x100f. A piece
// that ends exactly at 2^32 has the last address 0xffffffff, which still fits 32 bits.
std::string rangeText(const FlashPiece& piece)
{
    return hexAddress(piece.address) + "-" + hexAddress(static_cast<std::uint32_t>(piece.end() - 1));
}

// The files of write or verify, read and checked: every one readable, not
// empty, inside the 32-bit address space, and (for write) none overlapping
// another. Nullopt after a message.
std::optional<std::vector<FlashPiece>> loadPieces(Command command, const CliOptions& options, IObserver& observer)
{
    std::vector<FlashPiece> pieces;
    for (const FlashFileArgument& file : options.flashFiles) {
        QFile in(QString::fromStdString(file.path));
        if (!in.open(QIODevice::ReadOnly)) {
            error(observer, "cannot read " + file.path + ": " + in.errorString().toStdString());
            return std::nullopt;
        }
        const QByteArray bytes = in.readAll();
        // An empty piece has no last byte, so rangeText could not name a range for it.
        if (bytes.isEmpty()) {
            error(observer, file.path + " is empty");
            return std::nullopt;
        }
        FlashPiece piece{file.address, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
        // An end of exactly 2^32 is accepted, as the last byte is then at 0xffffffff. Two bytes at
        // 0xffffffff end at 0x100000001 and are refused.
        if (piece.end() > 0x100000000ull) {
            error(observer, file.path + " (" + std::to_string(piece.bytes.size()) + " bytes at " +
                                hexAddress(file.address) + ") runs past the 32-bit address space");
            return std::nullopt;
        }
        pieces.push_back(std::move(piece));
    }
    // Comparing changes nothing in the flash, so verify may be given overlapping files.
    if (command == Command::Write) {
        if (const auto overlap = findOverlap(pieces)) {
            // The indices refer to pieces, which has one entry per flashFiles entry in the same
            // order, so they also pick the right paths.
            const auto [a, b] = *overlap;
            error(observer, "write: " + options.flashFiles[a].path + " (" + rangeText(pieces[a]) + ") and " +
                                options.flashFiles[b].path + " (" + rangeText(pieces[b]) +
                                ") overlap; refused, as the bytes written would depend on the order");
            return std::nullopt;
        }
    }
    return pieces;
}

// A value outside the three enumerators counts as a failure.
CliOutcome fromResult(FlashAccess::Result result)
{
    switch (result) {
    case FlashAccess::Result::Ok:
        return CliOutcome::Succeeded;
    case FlashAccess::Result::Failed:
        return CliOutcome::Failed;
    case FlashAccess::Result::Cancelled:
        return CliOutcome::Cancelled;
    }
    return CliOutcome::Failed;
}

std::string plural(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The differences as lines: all of them with --diff, else the first one and
// how many there are.
void reportDifferences(IObserver& observer, const std::vector<FlashDifference>& found, bool all)
{
    const std::string head = "The flash differs from the files in " + plural(found.size(), "range", "ranges");
    if (all) {
        error(observer, head + ":");
        for (const FlashDifference& d : found)
            observer.showMessage({describeDifference(d), {}, MessageIcon::None});
    } else {
        // front() needs a non-empty list; operate() calls this only when there are differences.
        error(observer, head + ", the first at " + describeDifference(found.front()) + " (--diff lists them all)");
    }
}

// One run of one command. It keeps references to the options, the flag and the observer, which
// must outlive it.
class FlashCommandRun {
public:
    FlashCommandRun(Command command, const CliOptions& options, const std::atomic<bool>& cancel,
                    CliObserver& observer)
        : m_command(command), m_options(options), m_cancel(cancel), m_observer(observer)
    {
    }

    CliOutcome run()
    {
        std::vector<FlashPiece> pieces;
        // Held here so that it outlives operate(), which writes and commits it. Destroyed without
        // a commit, a QSaveFile discards its temporary file.
        std::unique_ptr<QSaveFile> output;
        if (m_command == Command::Write || m_command == Command::Verify) {
            auto loaded = loadPieces(m_command, m_options, m_observer);
            if (!loaded)
                return CliOutcome::CheckFailed;
            pieces = std::move(*loaded);
        }
        if (m_command == Command::Read) {
            // Written under a temporary name and renamed at the end: a read that
            // fails leaves nothing under FILE.
            output = std::make_unique<QSaveFile>(QString::fromStdString(m_options.flashFile));
            // Opened before the handshake, so an unwritable FILE is found before time is spent
            // reading the flash.
            if (!output->open(QIODevice::WriteOnly)) {
                error(m_observer, "cannot write " + m_options.flashFile + ": " + output->errorString().toStdString());
                return CliOutcome::CheckFailed;
            }
        }
        // An interrupt during the file checks ends here, before a connection is attempted.
        if (m_cancel.load())
            return CliOutcome::Cancelled;

        CSerialPort link;
        CommandChannel channel(link, SteadyClock::instance(), m_observer, m_cancel);
        // connectTo has closed the channel when it returns false. The flag then tells an
        // interrupted wait from a target that did not connect.
        if (!connectTo(channel, m_options, m_observer))
            return m_cancel.load() ? CliOutcome::Cancelled : CliOutcome::NotConnected;
        m_observer.runConnected();
        IspCommands isp(channel);
        FlashAccess access(isp, m_observer, m_cancel);
        const CliOutcome outcome = operate(access, pieces, output.get());
        // The channel is closed whatever operate() returned. The flag is read after that, so an
        // interrupt overrides the outcome.
        channel.close();
        return m_cancel.load() ? CliOutcome::Cancelled : outcome;
    }

private:
    // Each case sets result and the summary text, and the ending is shared. The summary is
    // composed even when the operation failed, but shown only on the success path.
    CliOutcome operate(FlashAccess& access, const std::vector<FlashPiece>& pieces, QSaveFile* output)
    {
        FlashAccess::Result result = access.prepare();
        if (result != FlashAccess::Result::Ok)
            return fromResult(result);

        std::vector<FlashDifference> found;
        std::string done;
        switch (m_command) {
        case Command::Read: {
            std::vector<std::uint8_t> bytes;
            try {
                // The whole range is held in memory, so the file gets bytes only after a complete
                // read. A size that cannot be allocated becomes a message instead of an exception
                // that ends the program.
                bytes.resize(m_options.flashSize);
            } catch (const std::bad_alloc&) {
                error(m_observer, "no memory for " + std::to_string(m_options.flashSize) + " bytes");
                return CliOutcome::Failed;
            }
            result = access.read(m_options.flashAddress, m_options.flashSize, bytes.data());
            if (result == FlashAccess::Result::Ok) {
                const auto size = static_cast<qint64>(bytes.size());
                // After a short write the || skips commit(), and without a commit an existing FILE
                // keeps its old content.
                if (output->write(reinterpret_cast<const char*>(bytes.data()), size) != size || !output->commit()) {
                    error(m_observer, "cannot write " + m_options.flashFile + ": " + output->errorString().toStdString());
                    result = FlashAccess::Result::Failed;
                }
            }
            done = "Read " + plural(m_options.flashSize, "byte", "bytes") + " from " +
                   hexAddress(m_options.flashAddress) + " into " + m_options.flashFile;
            break;
        }
        case Command::Erase: {
            // The command line check has refused sizes that are not whole sectors, so nothing is
            // cut off: 64k in 4 KiB sectors gives 16.
            const std::uint32_t sectors = m_options.flashSize / kSectorSize;
            result = access.erase(m_options.flashAddress, sectors);
            done = "Erased " + plural(sectors, "sector", "sectors") + " from " + hexAddress(m_options.flashAddress);
            break;
        }
        case Command::Write: {
            result = access.write(pieces, !m_options.noVerify, found);
            // Files that do not overlap can still total 2^32 bytes, one more than the largest
            // 32-bit number.
            std::uint64_t bytes = 0;
            for (const FlashPiece& p : pieces)
                bytes += p.bytes.size();
            done = "Wrote " + plural(bytes, "byte", "bytes") + " from " + plural(pieces.size(), "file", "files") +
                   (m_options.noVerify ? " (not read back)" : ", read back and compared");
            break;
        }
        case Command::Verify:
            result = access.compare(pieces, found);
            done = "The flash equals the files";
            break;
        default:
            break;
        }
        // A write lists its differences in full, since --diff is an option of verify only.
        if (!found.empty())
            reportDifferences(m_observer, found, m_options.diff || m_command == Command::Write);
        // Tested before the Reboot, so none is sent after a cancelled operation.
        if (result == FlashAccess::Result::Cancelled)
            return CliOutcome::Cancelled;
        // The target still answers after a comparison that found differences:
        // it is started as after any finished command.
        const bool answered = result == FlashAccess::Result::Ok || !found.empty();
        if (answered && !m_options.noReboot && !access.reboot()) {
            error(m_observer, "Reboot failed");
            return CliOutcome::Failed;
        }
        // A Reboot that worked does not make up for differences: they still end as Failed.
        if (result != FlashAccess::Result::Ok || !found.empty())
            return CliOutcome::Failed;
        m_observer.showMessage({done, {}, MessageIcon::None});
        return CliOutcome::Succeeded;
    }

    Command m_command;
    const CliOptions& m_options;
    const std::atomic<bool>& m_cancel;
    CliObserver& m_observer;
};

}  // namespace

// Uses front(), an empty prefix and slot 0, because crossCheck lets these commands through with
// exactly one port. The result is reported after failed checks too, so with --json the run still
// closes with a result event.
int runFlashCommand(Command command, const CliOptions& options, const std::atomic<bool>& cancelRequested)
{
    OutputWriter writer(stderr, stdout, OutputWriter::isTerminal(stderr), {std::string{}});
    CliObserver observer(writer, options.ports.front(), {}, 0, options.json);
    const CliOutcome outcome = FlashCommandRun(command, options, cancelRequested, observer).run();
    observer.reportResult(outcome);
    writer.finish();
    return outcomeInfo(outcome).exitCode;
}

}  // namespace halyard::cli
