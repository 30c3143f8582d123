// The halyard-cli command of a run request, quoted for a POSIX shell.
#include "ui/command_line.h"

#include "images/image_files.h"
#include "production/board_record.h"
#include "production/identity.h"
#include "protocol/baud_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace halyard {
namespace {

bool isSafeShellChar(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

// What the CLI's --app-address takes: an optional 0x and one to eight hex digits.
bool cliTakesAppAddress(std::string_view text)
{
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    return !text.empty() && text.size() <= 8 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string appAddressArgument(const std::string& text)
{
    if (cliTakesAppAddress(text))
        return text;
    // The run reads the text leniently; give the CLI the address it reads.
    char canonical[16];
    std::snprintf(canonical, sizeof canonical, "0x%08X", static_cast<unsigned>(parseHexField(text)));
    return canonical;
}

// Every option of `program` but the port, in the order of the usage text.
void appendRunOptions(const RunRequest& r, std::vector<std::string>& args)
{
    const OperationOptions& o = r.options;
    args.insert(args.end(), {"--crystal", r.crystal == Crystal::Mhz32 ? "32" : "16"});
    if (r.baudRow < kBaudRateTable.size())
        args.insert(args.end(), {"--baud", std::to_string(kBaudRateTable[r.baudRow].hostRate(r.crystal))});
    args.insert(args.end(), {"--location", o.appLocation == AppLocation::Sram ? "sram" : "flash"});
    if (o.downloadApp)
        args.insert(args.end(), {"--app", r.appPath});
    args.insert(args.end(), {"--app-address", appAddressArgument(r.appFlashAddressText)});
    if (o.downloadNvds)
        args.insert(args.end(), {"--nvds", r.nvdsPath});
    if (o.downloadData)
        args.insert(args.end(), {"--data", r.dataPath});
    args.insert(args.end(), {"--data-address", r.dataAddressText});
    // The CLI ticks Verify whenever a file is downloaded into flash (as the
    // window does when a box is ticked); only its absence needs saying.
    const bool cliVerifies = (o.downloadApp || o.downloadNvds || o.downloadData) && o.appLocation == AppLocation::Flash;
    if (cliVerifies && !o.verify)
        args.push_back("--no-verify");
    if (o.flashLock)
        args.push_back("--lock");
    if (o.ota)
        args.push_back("--ota");
    args.insert(args.end(), {"--ota-loader", r.otaLoaderPath});
    if (o.fastBoot)
        args.push_back("--fast-boot");
    args.insert(args.end(), {"--flash-clock", r.flashClockText});
}

}  // namespace

std::string shellQuote(const std::string& word)
{
    if (!word.empty() && std::all_of(word.begin(), word.end(), isSafeShellChar))
        return word;
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::vector<std::string> programArguments(const RunRequest& request)
{
    std::vector<std::string> args{"program", "--port", request.portName};
    appendRunOptions(request, args);
    return args;
}

std::vector<std::string> stationArguments(const RunRequest& request, const StationCommand& station)
{
    std::vector<std::string> args{"station"};
    for (const std::string& port : station.ports)
        args.insert(args.end(), {"--port", port});
    if (station.jobPath.empty())
        appendRunOptions(request, args);
    else
        args.insert(args.end(), {"--job", station.jobPath});
    if (!station.record.empty())
        args.insert(args.end(), {"--record", station.record});
    if (!station.station.empty())
        args.insert(args.end(), {"--station", station.station});
    if (station.boards)
        args.insert(args.end(), {"--boards", std::to_string(*station.boards)});
    if (!station.lot.empty())
        args.insert(args.end(), {"--lot", station.lot});
    if (!station.operatorName.empty())
        args.insert(args.end(), {"--operator", station.operatorName});
    if (const std::optional<IdentityPool>& pool = station.identity; pool && station.jobPath.empty()) {
        args.insert(args.end(), {"--identity", identityWhereText(*pool)});
        args.insert(args.end(), {"--identity-range", pool->valueText(pool->first) + "-" + pool->valueText(pool->last)});
    }
    return args;
}

std::string commandLine(const std::string& program, const std::vector<std::string>& args)
{
    std::string line = shellQuote(program);
    // A bare first word NAME=VALUE would be read as an assignment.
    if (line == program && program.find('=') != std::string::npos) {
        line = '\'';
        line += program;
        line += '\'';
    }
    for (const std::string& arg : args) {
        line += ' ';
        line += shellQuote(arg);
    }
    return line;
}

}  // namespace halyard
