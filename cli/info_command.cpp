// Identification of a target from the command line.
#include "cli/info_command.h"

#include "cli/cli_observer.h"
#include "cli/outcome.h"
#include "cli/output_writer.h"
#include "link/serial_port.h"
#include "protocol/clock.h"
#include "protocol/command_channel.h"
#include "protocol/isp_commands.h"
#include "operation/run_messages.h"

#include <cstdio>
#include <map>

namespace halyard::cli {
namespace {

// The identification fields in the order they are printed, with their labels.
struct InfoLine {
    Field field;
    const char* label;
};
// The array order is the print order. Walking the map in InfoObserver would give the order of the
// enumerators instead.
constexpr InfoLine kInfoLines[] = {
    {Field::BootloaderVersion, "version"},
    {Field::ChipId, "chip id"},
    {Field::FlashId, "flash id"},
    {Field::FlashVendor, "flash vendor"},
};

// Keeps the fields the reads fill in; a read that failed leaves its field unset.
class InfoObserver final : public CliObserver {
public:
    using CliObserver::CliObserver;
    // Stores the text where the base class would send JSON; a later value for the same field
    // replaces the earlier one.
    void setField(Field field, const std::string& text) override { fields[field] = text; }
    std::map<Field, std::string> fields;
};

}  // namespace

// The handshake on the port: true when connected. On false the port is closed.
bool connectTo(CommandChannel& channel, const CliOptions& options, IObserver& observer)
{
    const std::string& port = options.ports.front();
    const Crystal crystal = options.run.crystal;
    // The lookup is dereferenced without a test: crossCheck has already refused a rate that the
    // crystal does not have, so options must come through the parser.
    channel.setSettings(ConnectionSettings::fromTable(port, crystal, *findBaudRow(crystal, options.baud)));
    observer.setStatus(texts::kWaitingForConnection);
    if (channel.connect())
        return true;
    channel.close();
    return false;
}

int runInfo(const CliOptions& options, const std::atomic<bool>& cancelRequested)
{
    OutputWriter writer(stderr, stdout, false, {});
    // info takes no --json, so JSON is off here and the fields are printed as plain lines at the
    // end.
    InfoObserver observer(writer, options.ports.front(), {}, 0, false);
    CSerialPort link;
    CommandChannel channel(link, SteadyClock::instance(), observer, cancelRequested);
    if (!connectTo(channel, options, observer))
        return cancelRequested.load() ? kExitInterrupted : kExitNoConnection;

    IspCommands isp(channel);
    bool allRead = isp.readVersion() < kReadFailed;
    // The read stands left of && so that it runs even when the version read failed; with allRead
    // first it would be skipped.
    allRead = isp.readChipId() < kReadFailed && allRead;
    allRead = isp.readFlashId() < kReadFailed && allRead;
    channel.close();

    // What was read is printed even if another read failed or the run was interrupted; only the
    // exit code tells the difference.
    for (const InfoLine& line : kInfoLines) {
        const auto found = observer.fields.find(line.field);
        if (found != observer.fields.end())
            std::printf("%s: %s\n", line.label, found->second.c_str());
    }
    std::fflush(stdout);
    if (cancelRequested.load())
        return kExitInterrupted;
    return allRead ? kExitOk : kExitFailed;
}

// The rate printed at the end is the one from the options, not a value returned by the channel.
int runConnect(const CliOptions& options, const std::atomic<bool>& cancelRequested)
{
    OutputWriter writer(stderr, stdout, false, {});
    CliObserver observer(writer, options.ports.front(), {}, 0, false);
    CSerialPort link;
    CommandChannel channel(link, SteadyClock::instance(), observer, cancelRequested);
    if (!connectTo(channel, options, observer))
        return cancelRequested.load() ? kExitInterrupted : kExitNoConnection;
    channel.close();
    std::printf("connected at %u baud\n", static_cast<unsigned>(options.baud));
    std::fflush(stdout);
    return kExitOk;
}

}  // namespace halyard::cli
