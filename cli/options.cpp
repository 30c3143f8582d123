// Parsing of the halyard-cli command line: an option table, then the checks
// that need all options at once.
#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <string_view>

namespace halyard::cli {
namespace {

// Which commands take an option.
enum CommandMask : unsigned {
    kInfo = 1u << 0,
    kConnect = 1u << 1,
    kProgram = 1u << 2,
    kConnecting = kInfo | kConnect | kProgram,
};

unsigned maskOf(Command command)
{
    switch (command) {
    case Command::Info:
        return kInfo;
    case Command::Connect:
        return kConnect;
    case Command::Program:
        return kProgram;
    case Command::Ports:
    case Command::Help:
        break;
    }
    return 0;
}

using Apply = std::function<bool(CliOptions&, const std::string& value, std::string& error)>;

struct OptionEntry {
    const char* name;
    bool takesValue;
    unsigned commands;
    Apply apply;
};

bool isDecimal(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint32_t> parseDecimal(std::string_view text)
{
    if (!isDecimal(text))
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// An optional 0x prefix and one to eight hexadecimal digits.
bool isHexAddress(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    return !text.empty() && text.size() <= 8 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

Apply setText(std::optional<std::string> CliOptions::*member)
{
    return [member](CliOptions& o, const std::string& v, std::string&) {
        o.*member = v;
        return true;
    };
}

// A file option: the path, and its download box ticked.
Apply setFile(std::string RunRequest::*path, bool OperationOptions::*download)
{
    return [path, download](CliOptions& o, const std::string& v, std::string&) {
        o.run.*path = v;
        o.run.options.*download = true;
        return true;
    };
}

Apply setRunFlag(bool OperationOptions::*member)
{
    return [member](CliOptions& o, const std::string&, std::string&) {
        o.run.options.*member = true;
        return true;
    };
}

Apply setFlag(bool CliOptions::*member)
{
    return [member](CliOptions& o, const std::string&, std::string&) {
        o.*member = true;
        return true;
    };
}

const std::vector<OptionEntry>& optionTable()
{
    static const std::vector<OptionEntry> table{
        {"--port", true, kConnecting,
         [](CliOptions& o, const std::string& v, std::string& e) {
             if (v.empty()) {
                 e = "--port needs a device";
                 return false;
             }
             if (std::find(o.ports.begin(), o.ports.end(), v) != o.ports.end()) {
                 e = "--port " + v + " is given twice";
                 return false;
             }
             o.ports.push_back(v);
             return true;
         }},
        {"--crystal", true, kConnecting,
         [](CliOptions& o, const std::string& v, std::string& e) {
             if (v == "16")
                 o.run.crystal = Crystal::Mhz16;
             else if (v == "32")
                 o.run.crystal = Crystal::Mhz32;
             else {
                 e = "--crystal takes 16 or 32, not '" + v + "'";
                 return false;
             }
             return true;
         }},
        {"--baud", true, kConnecting,
         [](CliOptions& o, const std::string& v, std::string& e) {
             const auto rate = parseDecimal(v);
             if (!rate) {
                 e = "--baud takes a decimal rate, not '" + v + "'";
                 return false;
             }
             o.baud = *rate;
             return true;
         }},
        {"--location", true, kProgram,
         [](CliOptions& o, const std::string& v, std::string& e) {
             if (v == "flash")
                 o.run.options.appLocation = AppLocation::Flash;
             else if (v == "sram")
                 o.run.options.appLocation = AppLocation::Sram;
             else {
                 e = "--location takes flash or sram, not '" + v + "'";
                 return false;
             }
             return true;
         }},
        {"--app", true, kProgram, setFile(&RunRequest::appPath, &OperationOptions::downloadApp)},
        {"--app-address", true, kProgram,
         [](CliOptions& o, const std::string& v, std::string& e) {
             if (!isHexAddress(v)) {
                 e = "--app-address takes a hexadecimal address, not '" + v + "'";
                 return false;
             }
             o.run.appFlashAddressText = v;
             return true;
         }},
        {"--nvds", true, kProgram, setFile(&RunRequest::nvdsPath, &OperationOptions::downloadNvds)},
        {"--data", true, kProgram, setFile(&RunRequest::dataPath, &OperationOptions::downloadData)},
        {"--data-address", true, kProgram,
         [](CliOptions& o, const std::string& v, std::string&) {
             o.run.dataAddressText = v;  // the run's own check reads it
             return true;
         }},
        {"--no-verify", false, kProgram, setFlag(&CliOptions::noVerify)},
        {"--lock", false, kProgram, setRunFlag(&OperationOptions::flashLock)},
        {"--ota", false, kProgram, setRunFlag(&OperationOptions::ota)},
        {"--ota-loader", true, kProgram, setText(&CliOptions::otaLoaderPath)},
        {"--fast-boot", false, kProgram, setRunFlag(&OperationOptions::fastBoot)},
        {"--flash-clock", true, kProgram,
         [](CliOptions& o, const std::string& v, std::string& e) {
             if (!isDecimal(v)) {
                 e = "--flash-clock takes a decimal frequency in Hz, not '" + v + "'";
                 return false;
             }
             o.flashClockText = v;  // its range is the run's check
             return true;
         }},
        {"--json", false, kProgram, setFlag(&CliOptions::json)},
    };
    return table;
}

struct CommandName {
    const char* name;
    Command command;
};

constexpr CommandName kCommands[] = {
    {"ports", Command::Ports}, {"info", Command::Info},       {"connect", Command::Connect},
    {"program", Command::Program}, {"help", Command::Help},  {"--help", Command::Help},
    {"-h", Command::Help},
};

// The checks that need every option: what the dialog's controls rule out.
std::string crossCheck(Command command, const CliOptions& o)
{
    if (o.ports.empty())
        return "--port is required";
    if (command != Command::Program && o.ports.size() > 1)
        return "this command takes one --port";
    const Crystal crystal = o.run.crystal;
    if (!findBaudRow(crystal, o.baud))
        return "--baud " + std::to_string(o.baud) + " is not a rate of the " +
               (crystal == Crystal::Mhz32 ? "32" : "16") + " MHz crystal (" + ratesOf(crystal) + ")";
    const OperationOptions& run = o.run.options;
    if (run.appLocation == AppLocation::Sram) {
        const std::pair<bool, const char*> flashOnly[] = {
            {run.downloadNvds, "--nvds"}, {run.downloadData, "--data"},
            {run.flashLock, "--lock"},    {run.ota, "--ota"},
        };
        for (const auto& [given, name] : flashOnly)
            if (given)
                return std::string(name) + " cannot be used with --location sram";
    }
    return {};
}

}  // namespace

std::string ratesOf(Crystal crystal)
{
    std::string text;
    for (const BaudRateRow& row : kBaudRateTable) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(row.hostRate(crystal));
    }
    return text;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& args)
{
    ParsedCommandLine parsed;
    if (args.empty()) {
        parsed.error = "a command is required";
        return parsed;
    }
    const auto known = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const CommandName& c) { return args[0] == c.name; });
    if (known == std::end(kCommands)) {
        parsed.error = "unknown command '" + args[0] + "'";
        return parsed;
    }
    parsed.command = known->command;
    const unsigned mask = maskOf(parsed.command);
    CliOptions& options = parsed.options;

    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string name = args[i];
        if (name == "--help" || name == "-h") {
            parsed.command = Command::Help;
            return parsed;
        }
        std::optional<std::string> inlineValue;
        if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        const auto entry = std::find_if(optionTable().begin(), optionTable().end(),
                                        [&](const OptionEntry& e) { return name == e.name; });
        if (entry == optionTable().end() || (entry->commands & mask) == 0) {
            parsed.error = "unknown option '" + args[i] + "' for " + args[0];
            return parsed;
        }
        std::string value;
        if (entry->takesValue) {
            if (inlineValue)
                value = *inlineValue;
            else if (i + 1 < args.size())
                value = args[++i];
            else {
                parsed.error = name + " needs a value";
                return parsed;
            }
        } else if (inlineValue) {
            parsed.error = name + " takes no value";
            return parsed;
        }
        if (!entry->apply(options, value, parsed.error))
            return parsed;
    }

    if (mask != 0)
        parsed.error = crossCheck(parsed.command, options);
    return parsed;
}

const char* usageText()
{
    return "usage:\n"
           "  halyard-cli ports\n"
           "  halyard-cli info --port DEV [--crystal 16|32] [--baud RATE]\n"
           "  halyard-cli connect --port DEV [--crystal 16|32] [--baud RATE]\n"
           "  halyard-cli program --port DEV [--port DEV ...] [--crystal 16|32] [--baud RATE]\n"
           "                      [--location flash|sram] [--app FILE] [--app-address HEX]\n"
           "                      [--nvds FILE] [--data FILE] [--data-address TEXT]\n"
           "                      [--no-verify] [--lock] [--ota] [--ota-loader FILE]\n"
           "                      [--fast-boot] [--flash-clock HZ] [--json]\n"
           "\n"
           "  ports     list the serial ports, name and description\n"
           "  info      connect, then print the bootloader version, chip id, flash id\n"
           "            and flash vendor (exit 0; 1 a read failed; 3 no connection)\n"
           "  connect   connect and switch to the working rate only\n"
           "  program   one programming run per port, all ports at once\n"
           "\n"
           "  --crystal 16|32       crystal of the target in MHz (default 16)\n"
           "  --baud RATE           working rate from the crystal's column (default 115200)\n"
           "  --location flash|sram where the application goes (default flash)\n"
           "  --app FILE            download this application image\n"
           "  --app-address HEX     application flash address (default 0x00001100)\n"
           "  --nvds FILE           download this NVDS configuration image (flash only)\n"
           "  --data FILE           download this data image (flash only)\n"
           "  --data-address TEXT   Data Addr field as typed; its first two characters are\n"
           "                        dropped, so write 0x... (default 0x10000)\n"
           "  --no-verify           skip the target's verify of the application\n"
           "  --lock                protect the flash (flash only)\n"
           "  --ota                 OTA layout (flash only)\n"
           "  --ota-loader FILE     OTA loader image (default OTA.bin beside the program)\n"
           "  --fast-boot           fast boot (for KX40X_B4)\n"
           "  --flash-clock HZ      flash clock (default 8000000, 16000000 with 32 MHz)\n"
           "  --json                also write every event as JSON Lines on standard output\n"
           "\n"
           "exit status of program: 0 \"Operation Successful!\", 1 \"Operation Failed!\",\n"
           "2 usage or a check before the run, 3 no connection, 130 interrupted; with\n"
           "several ports the first non-zero status in the order the ports were given.\n";
}

}  // namespace halyard::cli
