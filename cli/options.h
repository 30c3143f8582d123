// The command line of halyard-cli: its commands, their options with the
// dialog's start-up defaults, and the usage text. Parsing checks what the
// dialog would not let the operator choose (a baud rate outside the crystal's
// column, the NVDS, data, lock and OTA options with the application in SRAM);
// everything the dialog's own checks judge (file contents, addresses, the
// flash clock's range) is passed on as typed.
#pragma once

#include "protocol/baud_table.h"
#include "operation/run_proof.h"
#include "operation/run_request.h"
#include "production/board_field.h"
#include "production/identity_pool.h"
#include "production/record_location.h"
#include "production/record_query.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halyard::cli {

enum class Command { Ports, Info, Connect, Program, Station, Record, Job, Read, Erase, Write, Verify, Help, Version };

// The flash commands: read, erase, write and verify.
constexpr bool isFlashCommand(Command c)
{
    return c == Command::Read || c == Command::Erase || c == Command::Write || c == Command::Verify;
}

// A file of write or verify and the address it belongs at.
struct FlashFileArgument {
    std::uint32_t address = 0;
    std::string path;
    bool operator==(const FlashFileArgument&) const = default;
};

// What `job` does with a released job's file.
enum class JobAction { Create, Show, Sign, Verify };

// What `record` does with the production record.
enum class RecordAction { Export, Summary, Check, Find, Import, Report };
enum class RecordFormat { Csv, Jsonl };
// What `record report` writes.
enum class ReportFormat { Html, Text };

struct CliOptions {
    std::vector<std::string> ports;  // in the order given
    std::uint32_t baud = 115200;     // a rate of the crystal's column
    bool noVerify = false;
    bool json = false;
    std::optional<std::string> otaLoaderPath;   // default: otaLoaderFile() of the executable's folder
    std::optional<std::string> flashClockText;  // default: first entry of the crystal's list

    // The production record and the station.
    std::optional<std::string> recordText;   // --record as given
    RecordLocation record;                   // where it is (the user's default record without --record)
    std::string stationName;                 // --station; empty: the host name
    std::optional<std::string> journalPath;  // --journal FILE (station, PostgreSQL record)
    std::optional<std::string> identityWhere;  // --identity [NAME=]AREA:OFFSET:WIDTH
    std::optional<std::string> identityRange;  // --identity-range FIRST-LAST
    std::optional<IdentityPool> identity;      // both, read
    std::vector<std::string> fieldDefinitions;       // --field NAME=KIND:AREA:OFFSET:WIDTH[,KEY=VALUE]..., in order
    std::vector<BoardField> fields;            // the same, read (list files not yet)
    std::optional<std::uint32_t> boards;       // --boards N
    std::optional<std::string> lot;            // --lot TEXT
    std::optional<std::string> operatorName;   // --operator NAME; default: the login name
    RecordAction recordAction = RecordAction::Export;
    // record summary, report and export: --since T, --until T, --station S.
    RecordFilter recordFilter;
    // record find VALUE, record import FILE: the argument after the action.
    std::string recordArgument;
    ReportFormat reportFormat = ReportFormat::Html;  // record report --format html|text
    std::optional<std::string> outputPath;           // record report --output FILE (default: standard output)

    // job: the action, its file (create's OUT, the others' JOB), create's
    // name, version and read-back policy, sign's key and the --trust files.
    JobAction jobAction = JobAction::Show;
    std::string jobPath;
    std::string jobName;
    std::string jobVersion;
    Readback readback = Readback::Written;
    std::string keyPath;
    std::vector<std::string> trustFiles;
    // program and station: --job JOB runs the released job (and nothing
    // else: an option the job fixes is a usage error beside it), with the
    // keys of --trust trusted too; --allow-unsigned runs a draft.
    std::optional<std::string> runJobPath;
    bool allowUnsigned = false;

    // The flash commands: their arguments after the command, in order, and
    // what they say (read ADDR SIZE FILE, erase ADDR SIZE, write and verify
    // ADDR FILE ...).
    std::vector<std::string> arguments;
    std::uint32_t flashAddress = 0;
    std::uint32_t flashSize = 0;
    std::string flashFile;                       // read's output file
    std::vector<FlashFileArgument> flashFiles;  // write, verify
    bool noReboot = false;
    bool diff = false;
    RecordFormat recordFormat = RecordFormat::Csv;
    // What the options set directly: the crystal, the location, the files
    // (each ticks its download box), the address fields, lock, OTA, fast boot.
    // The port, the baud row, verify, the flash clock and the OTA loader are
    // set by makeRunRequest.
    RunRequest run = [] {
        RunRequest noBoxTicked;
        noBoxTicked.options.downloadApp = false;
        return noBoxTicked;
    }();
};

struct ParsedCommandLine {
    Command command = Command::Help;
    CliOptions options;
    std::string error;  // not empty: a usage error, said in one line
};

// args excludes the program name: {"program", "--port", "/dev/ttyUSB0", ...};
// `record` takes its action next: {"record", "export", "--format", "jsonl"},
// find and import their one argument among the options:
// {"record", "find", "0xc0ffee000001", "--record", "line.sqlite"};
// `job` takes its action next and its file among the options:
// {"job", "sign", "line.job", "--key", "release.pem"};
// the flash commands take their arguments anywhere among the options:
// {"read", "0x0", "4k", "out.bin", "--port", "/dev/ttyUSB0"}.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args);

// The options the command takes, in the order of the option table:
// {"--port", "--crystal", "--baud"} for info. None for ports and help. The
// shell completion offers the same lists, and its test compares them.
std::vector<std::string> optionNames(Command command);
// The options that record takes with that action.
std::vector<std::string> optionNames(RecordAction action);
// The options that job takes with that action.
std::vector<std::string> optionNames(JobAction action);

// The host rates of the crystal's column, "2400, 4800, ...".
std::string ratesOf(Crystal crystal);

const char* usageText();

}  // namespace halyard::cli
