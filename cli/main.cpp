// halyard-cli: the command-line front end for terminals and production
// scripts. It runs exactly what the dialog's Start runs, on the same code.
//   halyard-cli ports
//   halyard-cli info --port DEV [--crystal 16|32] [--baud RATE]
//   halyard-cli program --port DEV [--port DEV ...] [options]
//   halyard-cli station --port DEV [--port DEV ...] [options]
//   halyard-cli record export|summary|report [--record DB] [record options]
//   halyard-cli record find VALUE|import FILE|check [--record DB]
//   halyard-cli job create OUT --name NAME --version VER [program options]
//   halyard-cli job show|verify JOB [--trust PUB.pem ...], job sign JOB --key KEY.pem
//   halyard-cli read|erase|write|verify ARGUMENTS --port DEV [options]
//   halyard-cli --version
// `halyard-cli --help` lists every option and the failure causes.
#include "cli/cause_help.h"
#include "cli/flash_command.h"
#include "cli/info_command.h"
#include "cli/interrupt.h"
#include "cli/job_command.h"
#include "cli/options.h"
#include "cli/outcome.h"
#include "cli/program_command.h"
#include "cli/record_command.h"
#include "cli/record_report_command.h"
#include "cli/station_command.h"
#include "link/port_enumeration.h"
#include "protocol/target_facts.h"

#include <QCoreApplication>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using namespace halyard;
using namespace halyard::cli;

int listPorts()
{
    for (const PortInfo& port : enumeratePorts())
        std::printf("%s\n", port.displayText.c_str());
    return kExitOk;
}

// A thread per port or fixture, each mostly waiting for its line. glibc gives
// threads heaps of their own, up to eight per core, and what a board's image
// copies leave free in one thread's heap serves no other thread: on a machine
// with many cores 64 fixtures held a third more memory than on two. A few
// shared heaps are plenty for threads that allocate once a board.
void shareThreadHeaps()
{
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, 4);
#endif
}

int usageError(const std::string& reason)
{
    std::fprintf(stderr, "halyard-cli: %s\n", reason.c_str());
    std::fputs(usageText(), stderr);
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    shareThreadHeaps();
    const std::vector<std::string> args(argv + 1, argv + argc);
    const ParsedCommandLine parsed = parseCommandLine(args);
    if (!parsed.error.empty())
        return usageError(parsed.error);

    std::optional<QCoreApplication> app;
    if (!(parsed.command == Command::Record && reportMakesItsApplication(parsed.options)))
        app.emplace(argc, argv);
    const std::atomic<bool>& cancelRequested = installInterruptHandler();

    switch (parsed.command) {
    case Command::Ports:
        return listPorts();
    case Command::Info:
        return runInfo(parsed.options, cancelRequested);
    case Command::Connect:
        return runConnect(parsed.options, cancelRequested);
    case Command::Program:
        ignoreBrokenPipes();
        return runProgram(parsed.options, cancelRequested);
    case Command::Station:
        ignoreBrokenPipes();
        return runStation(parsed.options, cancelRequested);
    case Command::Record:
        return runRecord(parsed.options);
    case Command::Job:
        return runJob(parsed.options);
    case Command::Read:
    case Command::Erase:
    case Command::Write:
    case Command::Verify:
        return runFlashCommand(parsed.command, parsed.options, cancelRequested);
    case Command::Help:
        std::fputs(usageText(), stdout);
        std::fputs(causeTableText().c_str(), stdout);
        return kExitOk;
    case Command::Version:
        std::printf("halyard-cli %s\n", kHalyardVersion);
        return kExitOk;
    }
    return kExitUsage;
}
