// halyard-cli: the command-line front end for terminals and production scripts.
//   halyard-cli ports
//   halyard-cli connect --port DEV [--crystal 16|32] [--baud RATE]
#include "cli/cli_observer.h"
#include "link/port_enumeration.h"
#include "link/serial_port.h"
#include "protocol/baud_table.h"
#include "protocol/command_channel.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

using namespace halyard;

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitNoConnection = 3;
constexpr int kExitInterrupted = 130;

std::atomic<bool> g_cancel{false};

extern "C" void onInterrupt(int)
{
    g_cancel.store(true);
}

void printUsage(std::FILE* out)
{
    std::fputs("usage:\n"
               "  halyard-cli ports\n"
               "  halyard-cli connect --port DEV [--crystal 16|32] [--baud RATE]\n",
               out);
}

int usageError(const std::string& text)
{
    std::fprintf(stderr, "halyard-cli: %s\n", text.c_str());
    printUsage(stderr);
    return kExitUsage;
}

int listPorts()
{
    for (const PortInfo& port : enumeratePorts())
        std::printf("%s\n", port.displayText.c_str());
    return kExitOk;
}

struct ConnectArgs {
    std::string port;
    Crystal crystal = Crystal::Mhz16;
    std::uint32_t baud = 115200;
};

std::optional<std::uint32_t> parseDecimal(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v > 0xFFFFFFFFul || text[0] == '-')
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

int connectCommand(int argc, char** argv)
{
    ConnectArgs args;
    for (int i = 2; i < argc; ++i) {
        const std::string opt = argv[i];
        if (i + 1 >= argc)
            return usageError("missing value for " + opt);
        const char* value = argv[++i];
        if (opt == "--port") {
            args.port = value;
        } else if (opt == "--crystal") {
            if (std::strcmp(value, "16") == 0)
                args.crystal = Crystal::Mhz16;
            else if (std::strcmp(value, "32") == 0)
                args.crystal = Crystal::Mhz32;
            else
                return usageError("--crystal takes 16 or 32");
        } else if (opt == "--baud") {
            const auto rate = parseDecimal(value);
            if (!rate)
                return usageError("--baud takes a decimal rate");
            args.baud = *rate;
        } else {
            return usageError("unknown option " + opt);
        }
    }
    if (args.port.empty())
        return usageError("--port is required");
    const auto row = findBaudRow(args.crystal, args.baud);
    if (!row)
        return usageError("baud rate " + std::to_string(args.baud) + " is not offered for this crystal");

    CSerialPort port;
    cli::CliObserver observer;
    CommandChannel channel(port, SteadyClock::instance(), observer, g_cancel);
    channel.setSettings(ConnectionSettings::fromTable(args.port, args.crystal, *row));
    observer.setStatus("Waiting for connection. Please reset the target to establish a connection!");
    const bool ok = channel.connect();
    channel.close();
    if (g_cancel.load())
        return kExitInterrupted;
    if (!ok)
        return kExitNoConnection;
    std::printf("connected at %u baud\n", static_cast<unsigned>(args.baud));
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    if (argc < 2) {
        printUsage(stderr);
        return kExitUsage;
    }
    const std::string command = argv[1];
    if (command == "ports")
        return listPorts();
    if (command == "connect")
        return connectCommand(argc, argv);
    if (command == "--help" || command == "-h" || command == "help") {
        printUsage(stdout);
        return kExitOk;
    }
    return usageError("unknown command " + command);
}
