// Parsing of the halyard-cli command line: an option table, then the checks
// that need all options at once.
#include "cli/options.h"

#include "operation/flash_access.h"
#include "production/identity.h"
#include "protocol/parse_number.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <string_view>

namespace halyard::cli {
namespace {

// Which commands take an option.
enum CommandMask : unsigned {
    // Each command, and each action of record and job, has a bit of its own. An option's entry
    // holds the bits of those that take it, and the parser accepts the option when that value and
    // the mask of the command line share a bit. The enum is unscoped so that the bits combine with
    // | into a plain unsigned.
    kInfo = 1u << 0,
    kConnect = 1u << 1,
    kProgramOnly = 1u << 2,
    kStation = 1u << 3,
    kRead = 1u << 5,
    kErase = 1u << 6,
    kWrite = 1u << 7,
    kVerify = 1u << 8,
    // record, by its action.
    kRecordExport = 1u << 9,
    kRecordSummary = 1u << 10,
    kRecordCheck = 1u << 11,
    kRecordFind = 1u << 12,
    kRecordImport = 1u << 13,
    kRecordReport = 1u << 14,
    // job, by its action.
    kJobCreate = 1u << 15,
    kJobShow = 1u << 16,
    kJobSign = 1u << 17,
    kJobVerify = 1u << 18,
    // An entry marked kProgram is accepted by program and by station. An option for station alone
    // has to use kStation, as --boards and --journal do.
    kProgram = kProgramOnly | kStation,  // every option of program is one of station's too
    kFlash = kRead | kErase | kWrite | kVerify,
    // The commands that open a port. It marks --port, --crystal and --baud. The last two add
    // kJobCreate, because a job stores them, while the port is left to the run.
    kConnecting = kInfo | kConnect | kProgram | kFlash,
    kRecord = kRecordExport | kRecordSummary | kRecordCheck | kRecordFind | kRecordImport | kRecordReport,
    kRecordFiltered = kRecordExport | kRecordSummary | kRecordReport,  // --since, --until, --station
    kJob = kJobCreate | kJobShow | kJobSign | kJobVerify,
    // What a job fixes: every option of program but the port, the JSON
    // output and the record (create takes them all).
    kJobFixed = kProgram | kJobCreate,
};

// One row ties the word typed after record to its enum value and its option bit. The parser
// searches by name, recordActionName by value and recordActionList by bit, so a new action needs a
// row here to be known to all three.
struct RecordActionName {
    const char* name;
    RecordAction action;
    unsigned mask;
};

// In the order the usage names them.
constexpr RecordActionName kRecordActions[] = {
    {"export", RecordAction::Export, kRecordExport}, {"summary", RecordAction::Summary, kRecordSummary},
    {"check", RecordAction::Check, kRecordCheck},    {"find", RecordAction::Find, kRecordFind},
    {"import", RecordAction::Import, kRecordImport}, {"report", RecordAction::Report, kRecordReport},
};

// The same triple for job: the parser matches the name, then takes the action and the narrower
// mask from the same row.
struct JobActionName {
    const char* name;
    JobAction action;
    unsigned mask;
};

constexpr JobActionName kJobActions[] = {
    {"create", JobAction::Create, kJobCreate},
    {"show", JobAction::Show, kJobShow},
    {"sign", JobAction::Sign, kJobSign},
    {"verify", JobAction::Verify, kJobVerify},
};

// A linear search by enum value. The reference points into a constant table with static lifetime,
// so a caller may hold on to it.
const JobActionName& jobActionName(JobAction action)
{
    for (const JobActionName& entry : kJobActions)
        if (entry.action == action)
            return entry;
    // Reached when no row has the action. It gives the function something valid to return, but the
    // caller then gets the names and options of create, so the table should keep a row for each
    // action.
    return kJobActions[0];
}

// The counterpart of jobActionName for record, with the same fallback to the first row. A new
// RecordAction without a row would be answered with export's options.
const RecordActionName& recordActionName(RecordAction action)
{
    for (const RecordActionName& entry : kRecordActions)
        if (entry.action == action)
            return entry;
    return kRecordActions[0];
}

// "export, summary, check, find, import or report": the actions of a mask.
std::string recordActionList(unsigned mask)
{
    // The names are collected first because the separator depends on how many there are, which is
    // not known until the whole table has been tested against the mask.
    std::vector<std::string> names;
    for (const RecordActionName& entry : kRecordActions)
        if ((entry.mask & mask) != 0)
            names.emplace_back(entry.name);
    std::string text;
    // For the mask kRecordFiltered the names are export, summary and report. The first gets no
    // separator, the second ", " and the last " or ", which gives "export, summary or report". A
    // single name is both first and last. The test for the first comes first, so it stands alone.
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

// Gives the widest mask of a command. For record and job that is the union over their actions, and
// parseCommandLine replaces it with the mask of the action named. The switch has no default, so a
// compiler that warns about unhandled enumerators points here when a Command is added.
unsigned maskOf(Command command)
{
    switch (command) {
    case Command::Info:
        return kInfo;
    case Command::Connect:
        return kConnect;
    case Command::Program:
        return kProgramOnly;
    case Command::Station:
        return kStation;
    case Command::Record:
        return kRecord;  // each action takes some of them (recordActionName)
    case Command::Job:
        return kJob;  // each action takes some of them (jobActionName)
    case Command::Read:
        return kRead;
    case Command::Erase:
        return kErase;
    case Command::Write:
        return kWrite;
    case Command::Verify:
        return kVerify;
    // These take no options, which the mask 0 expresses: no entry can match it, and
    // parseCommandLine skips crossCheck for it, so that no --port is asked of them.
    case Command::Ports:
    case Command::Help:
    case Command::Version:
        break;
    }
    return 0;
}

using Apply = std::function<bool(CliOptions&, const std::string& value, std::string& error)>;

// One accepted option. When takesValue is false, apply is called with an empty value. An apply
// that returns false has to set its error text as well, because the parser stops there and the
// text is the one sign of failure its caller sees.
struct OptionEntry {
    const char* name;
    bool takesValue;
    unsigned commands;
    Apply apply;
};

// Digits and nothing else: a sign, a blank or a 0x prefix is refused. The test for empty is needed
// because all_of is true for an empty range. The length is not limited, so a text that passes may
// still be too large for an integer.
bool isDecimal(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads a whole text as an unsigned 32-bit number or gives nothing. A zero passes, as do leading
// zeros, so a caller that needs a narrower range has to check it itself.
std::optional<std::uint32_t> parseDecimal(std::string_view text)
{
    if (!isDecimal(text))
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // from_chars reports an overflow through ec rather than wrapping round: 4294967295 is accepted
    // and 4294967296 is refused. The comparison of end makes sure that no character was left
    // unread.
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// An optional 0x prefix and one to eight hexadecimal digits.
bool isHexAddress(std::string_view text)
{
    // The prefix is dropped when something follows it. A bare "0x" has size 2 and keeps its x,
    // which then fails the digit test, so it is refused instead of becoming an empty number.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // The length is counted without the prefix: "0x00001100" leaves eight digits and passes,
    // "0x123456789" leaves nine and is refused, so what passes fits in 32 bits. isxdigit is
    // undefined for negative values, which a plain char may hold, hence the cast.
    return !text.empty() && text.size() <= 8 &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// This and the helpers after it build the apply function of a table row from a pointer to the
// member it fills. The pointer is captured by value, because the lambda runs long after the helper
// has returned. A repeated option overwrites the earlier value.
Apply setText(std::optional<std::string> CliOptions::*member)
{
    return [member](CliOptions& o, const std::string& v, std::string&) {
        o.*member = v;
        return true;
    };
}

// A text that is given at most once (a board gets one identity).
Apply setOnce(const char* name, std::optional<std::string> CliOptions::*member)
{
    // The name is captured as a bare pointer and read when the option is applied, so it has to be
    // a string literal or something else that outlives the table.
    return [name, member](CliOptions& o, const std::string& v, std::string& e) {
        // An option given before is recognised by its optional holding a value, so even an empty
        // text counts as given and a second one is refused.
        if ((o.*member).has_value()) {
            e = std::string(name) + " is given twice: a board gets one identity";
            return false;
        }
        o.*member = v;
        return true;
    };
}

// A file option: the path, and its download box ticked.
Apply setFile(std::string RunRequest::*path, bool OperationOptions::*download)
{
    // Path and flag are set together, so an image named on the command line is also one that is to
    // be downloaded. Whether the file exists or can be used is not looked at here.
    return [path, download](CliOptions& o, const std::string& v, std::string&) {
        o.run.*path = v;
        o.run.options.*download = true;
        return true;
    };
}

// For options without a value that belong to the run's own OperationOptions. The flag is set to
// true and there is no form that clears it, so repeating the option changes nothing.
Apply setRunFlag(bool OperationOptions::*member)
{
    return [member](CliOptions& o, const std::string&, std::string&) {
        o.run.options.*member = true;
        return true;
    };
}

// The same for flags that CliOptions holds itself. They are kept apart from the run request, and
// it is up to the command to act on them.
Apply setFlag(bool CliOptions::*member)
{
    return [member](CliOptions& o, const std::string&, std::string&) {
        o.*member = true;
        return true;
    };
}

// The forms an operator writes a time of --since and --until in.
constexpr const char* kRecordTimeForms =
    "2026-12-31, 2026-12-31T08, 2026-12-31T08:30, 2026-12-31T08:30:15 or 2026-12-31T08:30:15.250, "
    "in UTC (a blank for the T and a Z at the end as you like)";

// Takes either end of the time window. The two options differ in the filter member they fill and
// in the name their error message gives.
Apply setRecordTime(const char* name, std::string RecordFilter::*member)
{
    return [name, member](CliOptions& o, const std::string& v, std::string& e) {
        const std::optional<std::string> utc = parseRecordTime(v);
        if (!utc) {
            e = std::string(name) + " takes a time as " + kRecordTimeForms + ", not '" + v + "'";
            return false;
        }
        // What is stored is the text parseRecordTime returned, not the one typed, so that
        // recordArgumentCheck can compare the two ends in one form.
        o.recordFilter.*member = *utc;
        return true;
    };
}

// The table is built on the first call and shared afterwards, so iterators from separate calls
// belong to the same vector and may be compared. A name may have several rows for different
// commands, as --station has. Their masks must not overlap, since the lookup takes the first row
// that fits.
const std::vector<OptionEntry>& optionTable()
{
    static const std::vector<OptionEntry> table{
        {"--port", true, kConnecting,
         [](CliOptions& o, const std::string& v, std::string& e) {
             // An empty text comes from "--port=" or from an empty shell variable. It is refused
             // here because crossCheck counts the ports and would take an empty one for a device.
             if (v.empty()) {
                 e = "--port needs a device";
                 return false;
             }
             // Each port stands for a board or fixture of its own, so the same text twice is
             // refused. The order of the list is the order in which they were given.
             if (std::find(o.ports.begin(), o.ports.end(), v) != o.ports.end()) {
                 e = "--port " + v + " is given twice";
                 return false;
             }
             o.ports.push_back(v);
             return true;
         }},
        {"--crystal", true, kConnecting | kJobCreate,
         [](CliOptions& o, const std::string& v, std::string& e) {
             // The value is matched as text, so "016" or "16MHz" is refused. Which baud rates go
             // with the crystal is left to crossCheck.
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
        {"--baud", true, kConnecting | kJobCreate,
         [](CliOptions& o, const std::string& v, std::string& e) {
             // Only the form of the number is checked here. Whether it is a rate of the crystal
             // cannot be told yet, since --crystal may follow later on the line.
             const auto rate = parseDecimal(v);
             if (!rate) {
                 e = "--baud takes a decimal rate, not '" + v + "'";
                 return false;
             }
             o.baud = *rate;
             return true;
         }},
        {"--location", true, kJobFixed,
         [](CliOptions& o, const std::string& v, std::string& e) {
             // The options that SRAM rules out may come before or after this one, so the
             // combination is judged in crossCheck once the line has been read.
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
        {"--app", true, kJobFixed, setFile(&RunRequest::appPath, &OperationOptions::downloadApp)},
        {"--app-address", true, kJobFixed,
         [](CliOptions& o, const std::string& v, std::string& e) {
             // The check is on the form alone and the text is kept as typed, because the run
             // request holds the address as text.
             if (!isHexAddress(v)) {
                 e = "--app-address takes a hexadecimal address, not '" + v + "'";
                 return false;
             }
             o.run.appFlashAddressText = v;
             return true;
         }},
        {"--nvds", true, kJobFixed, setFile(&RunRequest::nvdsPath, &OperationOptions::downloadNvds)},
        {"--data", true, kJobFixed, setFile(&RunRequest::dataPath, &OperationOptions::downloadData)},
        {"--data-address", true, kJobFixed,
         [](CliOptions& o, const std::string& v, std::string&) {
             o.run.dataAddressText = v;  // the run's own check reads it
             return true;
         }},
        {"--no-verify", false, kJobFixed | kWrite, setFlag(&CliOptions::noVerify)},
        {"--no-reboot", false, kFlash, setFlag(&CliOptions::noReboot)},
        {"--diff", false, kVerify, setFlag(&CliOptions::diff)},
        {"--lock", false, kJobFixed, setRunFlag(&OperationOptions::flashLock)},
        {"--ota", false, kJobFixed, setRunFlag(&OperationOptions::ota)},
        {"--ota-loader", true, kJobFixed, setText(&CliOptions::otaLoaderPath)},
        {"--fast-boot", false, kJobFixed, setRunFlag(&OperationOptions::fastBoot)},
        {"--flash-clock", true, kJobFixed,
         [](CliOptions& o, const std::string& v, std::string& e) {
             // The text may be any run of digits, even one too long for 32 bits, since it is not
             // converted here.
             if (!isDecimal(v)) {
                 e = "--flash-clock takes a decimal frequency in Hz, not '" + v + "'";
                 return false;
             }
             o.flashClockText = v;  // its range is the run's check
             return true;
         }},
        {"--json", false, kProgram | kFlash, setFlag(&CliOptions::json)},
        {"--record", true, kProgram | kRecord,
         [](CliOptions& o, const std::string& v, std::string& e) {
             if (v.empty()) {
                 e = "--record needs a file or a postgresql:// address";
                 return false;
             }
             o.recordText = v;
             return true;
         }},
        {"--station", true, kStation,
         [](CliOptions& o, const std::string& v, std::string& e) {
             // The --station of the station command: the name under which its boards are recorded.
             // The record actions have a row of their own for the same name, which fills a filter
             // instead.
             if (v.empty()) {
                 e = "--station needs a name";
                 return false;
             }
             o.stationName = v;
             return true;
         }},
        {"--journal", true, kStation,
         [](CliOptions& o, const std::string& v, std::string& e) {
             if (v.empty()) {
                 e = "--journal needs a file";
                 return false;
             }
             o.journalPath = v;
             return true;
         }},
        {"--lot", true, kProgram, setText(&CliOptions::lot)},
        {"--operator", true, kProgram,
         [](CliOptions& o, const std::string& v, std::string& e) {
             if (v.empty()) {
                 e = "--operator needs a name";
                 return false;
             }
             o.operatorName = v;
             return true;
         }},
        {"--identity", true, kJobFixed, setOnce("--identity", &CliOptions::identityWhere)},
        {"--identity-range", true, kJobFixed, setOnce("--identity-range", &CliOptions::identityRange)},
        {"--field", true, kJobFixed,
         [](CliOptions& o, const std::string& v, std::string&) {
             // Definitions are gathered as typed and in order. recordCheck parses them after the
             // loop, so a bad one is reported only when the rest of the line could be read.
             o.fieldDefinitions.push_back(v);
             return true;
         }},
        {"--boards", true, kStation,
         [](CliOptions& o, const std::string& v, std::string& e) {
             // Zero is refused rather than taken as no limit. A run without a limit is asked for
             // by leaving the option out, which leaves o.boards untouched.
             const auto n = parseUnsigned<std::uint32_t>(v);
             if (!n || *n == 0) {
                 e = "--boards takes a number of boards from 1, not '" + v + "'";
                 return false;
             }
             o.boards = *n;
             return true;
         }},
        {"--format", true, kRecordExport | kRecordReport,
         [](CliOptions& o, const std::string& v, std::string& e) {
             // One option name serves two sets of formats. The action decides which, and this
             // works because parseCommandLine stores recordAction before it applies any option.
             if (o.recordAction == RecordAction::Report) {
                 if (v == "html")
                     o.reportFormat = ReportFormat::Html;
                 else if (v == "text")
                     o.reportFormat = ReportFormat::Text;
                 else {
                     e = "--format takes html or text for record report, not '" + v + "'";
                     return false;
                 }
             } else if (v == "csv")
                 o.recordFormat = RecordFormat::Csv;
             else if (v == "jsonl")
                 o.recordFormat = RecordFormat::Jsonl;
             else {
                 e = "--format takes csv or jsonl, not '" + v + "'";
                 return false;
             }
             return true;
         }},
        {"--name", true, kJobCreate,
         [](CliOptions& o, const std::string& v, std::string& e) {
             if (v.empty()) {
                 e = "--name needs the job's name";
                 return false;
             }
             o.jobName = v;
             return true;
         }},
        {"--version", true, kJobCreate,
         [](CliOptions& o, const std::string& v, std::string& e) {
             if (v.empty()) {
                 e = "--version needs the job's version";
                 return false;
             }
             o.jobVersion = v;
             return true;
         }},
        {"--readback", true, kJobCreate,
         [](CliOptions& o, const std::string& v, std::string& e) {
             // Readback has a value None that readbackFromName may return. A job has to prove its
             // boards, so that value is refused along with unknown names.
             const std::optional<Readback> readback = readbackFromName(v);
             if (!readback || *readback == Readback::None) {
                 e = "--readback takes all or written, not '" + v + "'";
                 return false;
             }
             o.readback = *readback;
             return true;
         }},
        {"--key", true, kJobSign,
         [](CliOptions& o, const std::string& v, std::string& e) {
             if (v.empty()) {
                 e = "--key needs a PEM file";
                 return false;
             }
             o.keyPath = v;
             return true;
         }},
        {"--job", true, kProgram,
         [](CliOptions& o, const std::string& v, std::string& e) {
             if (v.empty()) {
                 e = "--job needs a job file";
                 return false;
             }
             o.runJobPath = v;
             return true;
         }},
        {"--allow-unsigned", false, kProgram, setFlag(&CliOptions::allowUnsigned)},
        {"--trust", true, kJobShow | kJobVerify | kProgram,
         [](CliOptions& o, const std::string& v, std::string& e) {
             if (v.empty()) {
                 e = "--trust needs a PEM file";
                 return false;
             }
             // The option may be repeated and each file is added to the list, unlike --key, where
             // the last one given wins.
             o.trustFiles.push_back(v);
             return true;
         }},
        {"--since", true, kRecordFiltered, setRecordTime("--since", &RecordFilter::sinceUtc)},
        {"--until", true, kRecordFiltered, setRecordTime("--until", &RecordFilter::untilUtc)},
        {"--station", true, kRecordFiltered,
         [](CliOptions& o, const std::string& v, std::string& e) {
             if (v.empty()) {
                 e = "--station needs a name";
                 return false;
             }
             // The --station of export, summary and report: it narrows the boards that are read
             // and does not name the machine that runs the command.
             o.recordFilter.station = v;
             return true;
         }},
        {"--output", true, kRecordReport,
         [](CliOptions& o, const std::string& v, std::string& e) {
             if (v.empty()) {
                 e = "--output needs a file";
                 return false;
             }
             o.outputPath = v;
             return true;
         }},
    };
    return table;
}

// Maps the first argument to a command. Several spellings may lead to the same one, as help,
// --help and -h do. These words are looked up in the first place only, which is why --version can
// also be an option of job create.
struct CommandName {
    const char* name;
    Command command;
};

constexpr CommandName kCommands[] = {
    {"ports", Command::Ports}, {"info", Command::Info},       {"connect", Command::Connect},
    {"program", Command::Program}, {"station", Command::Station}, {"record", Command::Record},
    {"job", Command::Job},
    {"read", Command::Read},       {"erase", Command::Erase},     {"write", Command::Write},
    {"verify", Command::Verify},   {"help", Command::Help},       {"--help", Command::Help},     {"-h", Command::Help},
    {"--version", Command::Version},
};

// The record's location and the identity pool, read once every option is in.
std::string recordCheck(Command command, CliOptions& o)
{
    // Returns an empty text when all is well, like the other check functions here. It also fills
    // in o.record, o.identity and o.fields, so it changes the options besides judging them and has
    // to run once: a second call would append the fields again.
    std::string error;
    // Left out for job, whose actions have no --record option. The other commands that reach this
    // point get a location in o.record even when the option was not given.
    if (command != Command::Job && !parseRecordLocation(o.recordText.value_or(""), o.record, error))
        return "--record: " + error;
    // The two options describe one pool, so one without the other is an error. Comparing the two
    // has_value results catches both cases, and the message names the one that is missing.
    if (o.identityWhere.has_value() != o.identityRange.has_value())
        return o.identityWhere ? "--identity needs --identity-range" : "--identity-range needs --identity";
    // The line above has made sure that identityRange holds a value whenever identityWhere does,
    // so both may be dereferenced here.
    if (o.identityWhere) {
        o.identity = parseIdentityPool(*o.identityWhere, *o.identityRange, error);
        if (!o.identity)
            return error;
        // The pool is parsed before this rule is applied, so a malformed definition is reported
        // first. Station is not held to the rule, because it keeps a record even when --record is
        // not given.
        if (command == Command::Program && !o.recordText)
            return "--identity needs --record: every value given is kept in the production record";
    }
    // Stops at the first definition that cannot be read. The fields keep the order of the command
    // line, and each is moved out of its optional into the list.
    for (const std::string& definition : o.fieldDefinitions) {
        std::optional<BoardField> field = parseBoardField(definition, error);
        if (!field)
            return "--field " + error;
        o.fields.push_back(std::move(*field));
    }
    // A board's fields are written in the session that records it.
    if (command == Command::Program && !o.recordText && !o.fields.empty())
        return "--field needs --record: every board's fields are kept in the production record";
    // Lot and operator are columns of a board's row, so without a record program would have
    // nowhere to put them. When both are given the message names --lot.
    if (command == Command::Program && !o.recordText && (o.lot || o.operatorName))
        return std::string(o.lot ? "--lot" : "--operator") + " needs --record: it is kept in the production record";
    // The journal holds rows until a server can take them, so it needs a record that is on a
    // server. This can be judged only after parseRecordLocation above has set the kind.
    if (o.journalPath && o.record.kind != RecordLocation::Kind::PostgreSql)
        return "--journal needs a PostgreSQL --record: a station writes an SQLite record straight";
    return {};
}

// The line shown when the number of arguments does not fit. The text of verify is the fallback
// after the switch, so the function is meant for the four flash commands alone.
const char* flashUsage(Command command)
{
    switch (command) {
    case Command::Read:
        return "read takes ADDR SIZE FILE";
    case Command::Erase:
        return "erase takes ADDR SIZE";
    case Command::Write:
        return "write takes ADDR FILE [ADDR FILE ...]";
    default:
        break;
    }
    return "verify takes ADDR FILE [ADDR FILE ...]";
}

// Reads one ADDR or SIZE. On failure the error quotes the text as typed and value is left as it
// was. The parameter what is the word of the usage, so the operator can tell which of the two
// numbers is meant.
bool flashNumber(const std::string& text, const char* what, std::uint32_t& value, std::string& error)
{
    const auto parsed = parseFlashNumber(text);
    if (!parsed) {
        error = std::string(what) + " '" + text +
                "' is not a number (decimal or 0x hexadecimal, optionally with k, KiB, M or MiB)";
        return false;
    }
    value = *parsed;
    return true;
}

// The arguments of read, erase, write and verify: their count, their numbers,
// the sizes and the erase's sector alignment, all before any port is opened.
std::string flashCheck(Command command, CliOptions& o)
{
    // Turns the plain arguments into the typed members that the flash commands use. An empty
    // result means they are filled in and consistent.
    const std::vector<std::string>& a = o.arguments;
    std::string error;
    switch (command) {
    case Command::Read:
    case Command::Erase: {
        // read needs ADDR, SIZE and FILE, erase only the first two. The count is checked before
        // anything is indexed, so a[0] and a[1] below exist, and a[2] exists for read.
        const std::size_t wanted = command == Command::Read ? 3 : 2;
        if (a.size() != wanted)
            return flashUsage(command);
        // The || stops at the first failure, so when both numbers are bad the message is about
        // ADDR.
        if (!flashNumber(a[0], "ADDR", o.flashAddress, error) || !flashNumber(a[1], "SIZE", o.flashSize, error))
            return error;
        if (command == Command::Erase) {
            // An erase works on whole sectors. A range that does not fit them is refused with the
            // text of eraseAlignmentError and is not rounded, since rounding would erase bytes
            // nobody named.
            if (std::string alignment = eraseAlignmentError(o.flashAddress, o.flashSize); !alignment.empty())
                return alignment;
        } else if (o.flashSize == 0) {
            // A range of no bytes would leave an empty file in place of whatever FILE held before,
            // so it is refused as a mistake.
            return "read: SIZE 0 reads nothing";
        } else if (a[2].empty()) {
            return "read needs a FILE";
        } else {
            o.flashFile = a[2];
        }
        // The sum is made in 64 bits, because in 32 it would wrap and look small. A range may end
        // exactly at the top: 0xFFFFF000 plus 0x1000 is 0x100000000 and passes, while 0xFFFFF000
        // plus 0x2000 is refused.
        if (std::uint64_t{o.flashAddress} + o.flashSize > 0x100000000ull)
            return std::string(command == Command::Read ? "read" : "erase") + ": " + hexAddress(o.flashAddress) +
                   " + " + std::to_string(o.flashSize) + " bytes runs past the 32-bit address space";
        return {};
    }
    case Command::Write:
    case Command::Verify:
        // The arguments come in pairs, at least one of them. Three arguments mean an address
        // without its file, and after this test a[i + 1] in the loop is within bounds.
        if (a.size() < 2 || a.size() % 2 != 0)
            return flashUsage(command);
        // The pairs are kept in the order given. Overlapping files are not looked for here, and
        // neither is the size of a file, since none has been opened yet.
        for (std::size_t i = 0; i < a.size(); i += 2) {
            FlashFileArgument file;
            if (!flashNumber(a[i], "ADDR", file.address, error))
                return error;
            if (a[i + 1].empty())
                return std::string(flashUsage(command));
            file.path = a[i + 1];
            o.flashFiles.push_back(file);
        }
        return {};
    default:
        break;
    }
    return {};
}

// record find's VALUE and import's FILE: one, not empty; the time window
// not empty.
std::string recordArgumentCheck(CliOptions& o)
{
    // Covers all the record actions: the time window concerns those that filter, the argument only
    // find and import.
    const RecordFilter& filter = o.recordFilter;
    // The ends are compared as text, which gives the order in time as long as parseRecordTime
    // writes both in one fixed form. Equal ends are refused too: --until is exclusive, so the
    // window between them is empty. An end that was not given is an empty string and sets no
    // limit.
    if (!filter.sinceUtc.empty() && !filter.untilUtc.empty() && filter.sinceUtc >= filter.untilUtc)
        return "--since " + filter.sinceUtc + " is not before --until " + filter.untilUtc + ": no board started between";
    // The other actions take no plain argument. The parser has already refused one as an unknown
    // option, so there is nothing left to check for them.
    if (o.recordAction != RecordAction::Find && o.recordAction != RecordAction::Import)
        return {};
    const bool find = o.recordAction == RecordAction::Find;
    const std::string usage = find ? "record find VALUE" : "record import FILE";
    if (o.arguments.empty() || (!find && o.arguments.front().empty()))
        return std::string(find ? "record find needs a VALUE" : "record import needs a FILE") + " (" + usage + ")";
    // Most often a value or file name with a blank that was not quoted in the shell. The count in
    // the message helps to see that.
    if (o.arguments.size() > 1)
        return "record " + std::string(find ? "find" : "import") + " takes one " + (find ? "VALUE" : "FILE") +
               ", not " + std::to_string(o.arguments.size()) + " (" + usage + ")";
    o.recordArgument = o.arguments.front();
    // Any text may be a data field's value; one that reads as an identity
    // is looked for as one too.
    if (find && o.recordArgument.empty())
        return "record find needs a VALUE (" + usage + ")";
    return {};
}

// job's one file; create's name and version.
std::string jobArgumentCheck(CliOptions& o)
{
    // The row supplies the action's name for the messages, so "job sign" without a file gives "job
    // sign JOB: the job's file is missing".
    const JobActionName& action = jobActionName(o.jobAction);
    const std::string file = o.jobAction == JobAction::Create ? "OUT" : "JOB";
    const std::string usage = std::string("job ") + action.name + " " + file;
    if (o.arguments.empty() || o.arguments.front().empty())
        return usage + ": the " + (o.jobAction == JobAction::Create ? "file to write" : "job's file") + " is missing";
    if (o.arguments.size() > 1)
        return usage + " takes one file, not " + std::to_string(o.arguments.size());
    o.jobPath = o.arguments.front();
    // The key is asked for here and not in the parser, since an option that is missing has no
    // apply function that could notice it.
    if (o.jobAction == JobAction::Sign && o.keyPath.empty())
        return "job sign needs --key KEY.pem (an Ed25519 private key)";
    // Show, sign and verify are done at this point. What follows applies to create alone, which
    // needs both a name and a version to put into the job.
    if (o.jobAction != JobAction::Create)
        return {};
    if (o.jobName.empty())
        return "job create needs --name NAME";
    if (o.jobVersion.empty())
        return "job create needs --version VER";
    return {};
}

// The checks that need every option: what the dialog's controls rule out.
// --job against the options it fixes: every option of program that a job
// holds (the crystal and the rate among them); --allow-unsigned and --trust
// only with it.
std::string jobRunCheck(Command command, const CliOptions& o, const std::vector<std::string>& given)
{
    // Only program and station can run a job. The job command itself also has --trust, and without
    // this exit its show and verify would be told that --trust goes with --job.
    if (command != Command::Program && command != Command::Station)
        return {};
    // Without --job the two options would have no effect, so they are refused instead of being
    // passed over in silence. The list of given names is used, since the stored values do not tell
    // whether an option was typed.
    if (!o.runJobPath) {
        for (const char* name : {"--allow-unsigned", "--trust"})
            if (std::find(given.begin(), given.end(), name) != given.end())
                return std::string(name) + " goes with --job";
        return {};
    }
    for (const std::string& name : given) {
        // The names in given come from the table itself, so this search finds a row and entry can
        // be dereferenced. Calling this with names from elsewhere would break that.
        const auto entry = std::find_if(optionTable().begin(), optionTable().end(),
                                        [&](const OptionEntry& e) { return name == e.name; });
        // An option is fixed when program, station and job create all take it. The whole mask is
        // compared, not just one bit: --json and --lot belong to program and station but not to
        // create, so they stay allowed beside a job. Extra bits do no harm, as with --no-verify,
        // which write takes too.
        const bool fixed = (entry->commands & kJobFixed) == kJobFixed || name == "--crystal" || name == "--baud";
        if (fixed)
            return name + " cannot be given with --job: the job fixes it";
    }
    return {};
}

// Runs once the whole line has been read, so no rule here depends on the order of the options. The
// steps go from the command's own arguments through the record to the port, rate and location. The
// first error found is the one reported.
std::string crossCheck(Command command, CliOptions& o)
{
    if (isFlashCommand(command))
        if (std::string error = flashCheck(command, o); !error.empty())
            return error;
    if (const std::string error = recordCheck(command, o); !error.empty())
        return error;
    // Record ends here, before the port and the rate are looked at, because it works without a
    // board.
    if (command == Command::Record)
        return recordArgumentCheck(o);
    if (command == Command::Job) {
        // Three of the four job actions end here with or without an error. Create goes on with an
        // empty text, skips the demand for a port and has its rate and location checked like a
        // run, since both become part of the job.
        if (std::string error = jobArgumentCheck(o); !error.empty() || o.jobAction != JobAction::Create)
            return error;
    } else if (o.ports.empty()) {
        return "--port is required";
    }
    // A job being created passes this test with no port at all.
    if (command != Command::Program && command != Command::Station && o.ports.size() > 1)
        return "this command takes one --port";
    const Crystal crystal = o.run.crystal;
    // Each crystal has its own column of rates, so the rate is looked up together with it. Since
    // the default rate is checked as well, a row for it has to exist in both columns. The message
    // lists the rates that would be accepted.
    if (!findBaudRow(crystal, o.baud))
        return "--baud " + std::to_string(o.baud) + " is not a rate of the " +
               (crystal == Crystal::Mhz32 ? "32" : "16") + " MHz crystal (" + ratesOf(crystal) + ")";
    const OperationOptions& run = o.run.options;
    // These options concern what is kept in flash, and an application loaded into SRAM leaves
    // nothing there to attach them to. With several given, the first in this array is named:
    // --nvds and --ota together report --nvds.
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

namespace {

// The names keep the order of the table. A name that has more than one row is listed once, even if
// a mask should match several of them.
std::vector<std::string> optionNamesOf(unsigned mask)
{
    std::vector<std::string> names;
    for (const OptionEntry& entry : optionTable())
        if ((entry.commands & mask) != 0 && std::find(names.begin(), names.end(), entry.name) == names.end())
            names.emplace_back(entry.name);
    return names;
}

}  // namespace

// For record and job this is the union over their actions. The overloads below give the options of
// a single action.
std::vector<std::string> optionNames(Command command)
{
    return optionNamesOf(maskOf(command));
}

std::vector<std::string> optionNames(RecordAction action)
{
    // Goes through the action's row instead of maskOf, because the mask of the command would bring
    // in the options of the other actions.
    return optionNamesOf(recordActionName(action).mask);
}

std::vector<std::string> optionNames(JobAction action)
{
    return optionNamesOf(jobActionName(action).mask);
}

std::string ratesOf(Crystal crystal)
{
    // Lists one column of the table in table order, separated by commas, with hostRate choosing
    // the column. crossCheck puts it into its message about an unknown rate, so the list shown and
    // the rates accepted come from the same table.
    std::string text;
    for (const BaudRateRow& row : kBaudRateTable) {
        if (!text.empty())
            text += ", ";
        text += std::to_string(row.hostRate(crystal));
    }
    return text;
}

// Works in four steps: find the command, narrow the mask by the action of record or job, apply
// each option through the table, then run the checks over all of them. It stops at the first error
// and returns it in parsed.error. The other members are complete only if that text is empty, and a
// request for help returns early without an error.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& args)
{
    ParsedCommandLine parsed;
    if (args.empty()) {
        parsed.error = "a command is required";
        return parsed;
    }
    // The command has to be the first argument. Options placed before it are not recognised, so
    // "--port X info" is reported as an unknown command.
    const auto known = std::find_if(std::begin(kCommands), std::end(kCommands),
                                    [&](const CommandName& c) { return args[0] == c.name; });
    if (known == std::end(kCommands)) {
        parsed.error = "unknown command '" + args[0] + "'";
        return parsed;
    }
    parsed.command = known->command;
    // A copy that the branches for record and job replace with the narrower mask of their action.
    // From there on the mask, not the command, decides which options are taken.
    unsigned mask = maskOf(parsed.command);
    CliOptions& options = parsed.options;

    // The index of the first argument the loop looks at. It moves to 2 for record and job, whose
    // second word is the action. commandName grows with it, so that messages say "record export"
    // and not just "record".
    std::size_t first = 1;
    std::string commandName = args[0];
    if (parsed.command == Command::Record) {
        // A missing action becomes an empty string. That matches no row and leads to the message
        // that says what record needs, while a wrong word is quoted back.
        const std::string action = args.size() > 1 ? args[1] : std::string{};
        if (action == "--help" || action == "-h") {
            parsed.command = Command::Help;
            return parsed;
        }
        const auto named = std::find_if(std::begin(kRecordActions), std::end(kRecordActions),
                                        [&](const RecordActionName& a) { return action == a.name; });
        if (named == std::end(kRecordActions)) {
            parsed.error = action.empty() ? "record needs " + recordActionList(kRecord)
                                          : "record takes " + recordActionList(kRecord) + ", not '" + action + "'";
            return parsed;
        }
        // Has to be set before the options are applied, because --format reads it to choose
        // between the two sets of formats.
        options.recordAction = named->action;
        mask = named->mask;
        commandName += " " + action;
        first = 2;
    }
    if (parsed.command == Command::Job) {
        const std::string action = args.size() > 1 ? args[1] : std::string{};
        if (action == "--help" || action == "-h") {
            parsed.command = Command::Help;
            return parsed;
        }
        const auto named = std::find_if(std::begin(kJobActions), std::end(kJobActions),
                                        [&](const JobActionName& a) { return action == a.name; });
        if (named == std::end(kJobActions)) {
            // This list is written out by hand, unlike the one for record, so a new action in
            // kJobActions has to be added to both messages.
            parsed.error = action.empty() ? "job needs create, show, sign or verify"
                                          : "job takes create, show, sign or verify, not '" + action + "'";
            return parsed;
        }
        options.jobAction = named->action;
        // Without this, each action would take the options of the others: "job show" would accept
        // --key, for example, and ignore it.
        mask = named->mask;
        commandName += " " + action;
        first = 2;
    }
    // Needed by jobRunCheck. The stored options cannot show whether a value was typed or is a
    // default, and beside --job that is what matters.
    std::vector<std::string> given;  // the options given, once each
    // find VALUE, import FILE, the job's file.
    const bool takesArgument = (mask & (kRecordFind | kRecordImport | kJob)) != 0;

    for (std::size_t i = first; i < args.size(); ++i) {
        std::string name = args[i];
        // Help wins over whatever follows it, but an error earlier on the line has already
        // returned. As the value of an option, the word is consumed further down and does not get
        // here.
        if (name == "--help" || name == "-h") {
            parsed.command = Command::Help;
            return parsed;
        }
        std::optional<std::string> inlineValue;
        // Splits "--name=value" at the first equals sign, so a value may contain others:
        // "--field=a=const:..." gives the name --field and the value "a=const:...". The value is
        // cut out before the name is shortened, since both come from the same string.
        if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        // The whole argument is tested, not the shortened name. Commands that take plain arguments
        // collect whatever does not begin with two dashes, and options may stand between them.
        // Elsewhere such a word falls through and is reported as an unknown option.
        if ((isFlashCommand(parsed.command) || takesArgument) && !args[i].starts_with("--")) {
            options.arguments.push_back(args[i]);
            continue;
        }
        // Name and mask have to fit together. By name alone, --station in a record export would
        // find the row of the station command and set the wrong member.
        const auto entry = std::find_if(optionTable().begin(), optionTable().end(),
                                        [&](const OptionEntry& e) { return name == e.name && (e.commands & mask) != 0; });
        if (entry == optionTable().end()) {
            // An option of another of record's actions says which.
            unsigned actions = 0;
            // Collects the record actions that do take this name. For "record summary --format
            // csv" these are export and report, so the message reads "--format is an option of
            // record export or report, not of record summary".
            if (parsed.command == Command::Record)
                for (const OptionEntry& e : optionTable())
                    if (name == e.name)
                        actions |= e.commands & kRecord;
            if (actions != 0)
                parsed.error = name + " is an option of record " + recordActionList(actions) + ", not of " + commandName;
            else
                parsed.error = "unknown option '" + args[i] + "' for " + commandName;
            return parsed;
        }
        std::string value;
        // An inline value is preferred, even an empty one. Otherwise the next argument is taken
        // whatever it looks like, and ++i keeps the loop from reading it again as an option.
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
            // A flag written as "--json=no" is refused, since accepting it would turn the flag on
            // against what was typed.
            parsed.error = name + " takes no value";
            return parsed;
        }
        // The apply function writes its message straight into parsed.error, so nothing has to be
        // added before returning.
        if (!entry->apply(options, value, parsed.error))
            return parsed;
        // The name is stored from the table row and without its value. A repeated option is
        // entered once, which keeps its error message in jobRunCheck from depending on how often
        // it was given.
        if (std::find(given.begin(), given.end(), entry->name) == given.end())
            given.push_back(entry->name);
    }
    // Runs before crossCheck so that an option the job fixes is reported as such. With --job and
    // --identity but no range, the operator learns that the job fixes the identity instead of
    // being asked for --identity-range.
    if (std::string error = jobRunCheck(parsed.command, options, given); !error.empty()) {
        parsed.error = std::move(error);
        return parsed;
    }

    // The mask is 0 for ports, help and version, which need no port, rate or record. Their lines
    // are complete once the loop has found nothing to object to.
    if (mask != 0)
        parsed.error = crossCheck(parsed.command, options);
    return parsed;
}

// One string literal, so the pointer stays valid for the whole program. Names, defaults and time
// forms are repeated here by hand: a change to optionTable, the action tables or kRecordTimeForms
// has to be made in this text as well.
const char* usageText()
{
    return "Usage: halyard-cli ports\n"
           "  or:  halyard-cli info|connect --port DEV [connection options]\n"
           "  or:  halyard-cli program --port DEV [--port DEV ...] [options]\n"
           "  or:  halyard-cli station --port DEV [--port DEV ...] [options]\n"
           "  or:  halyard-cli record export|summary|report [--record DB] [record options]\n"
           "  or:  halyard-cli record find VALUE [--record DB]\n"
           "  or:  halyard-cli record import FILE [--record DB]\n"
           "  or:  halyard-cli record check [--record DB]\n"
           "  or:  halyard-cli job create OUT --name NAME --version VER [job create options]\n"
           "  or:  halyard-cli job show|verify JOB [--trust PUB.pem ...]\n"
           "  or:  halyard-cli job sign JOB --key KEY.pem\n"
           "  or:  halyard-cli read ADDR SIZE FILE --port DEV [options]\n"
           "  or:  halyard-cli erase ADDR SIZE --port DEV [options]\n"
           "  or:  halyard-cli write|verify ADDR FILE [ADDR FILE ...] --port DEV [options]\n"
           "  or:  halyard-cli --help | --version\n"
           "\n"
           "Programs KX40x chips through their ROM bootloader over a serial port, as the\n"
           "halyard dialog's Start does, on the same code.\n"
           "\n"
           "Commands:\n"
           "  ports     list the serial ports, name and description\n"
           "  info      connect, then print the bootloader version, chip id, flash id\n"
           "            and flash vendor (exit 0; 1 a read failed; 3 no connection)\n"
           "  connect   connect and switch to the working rate only\n"
           "  program   one programming run per port, all ports at once\n"
           "  station   production: on every port (fixture) wait for a board, program it\n"
           "            as program does, record it, wait for the next; until --boards N\n"
           "            boards in all, or Ctrl-C (SIGTERM and SIGHUP alike)\n"
           "  record    the production record: every board, oldest first (export); the\n"
           "            yield per station and fixture (summary); a line manager's report\n"
           "            (report); every row an identity value appears in (find: exit 1\n"
           "            when none); the boards of an export added to it (import); or\n"
           "            the identity values that more than one board holds in a space\n"
           "            (check: exit 1 when there are any, 0 when none)\n"
           "  job       a released job, one file that fixes what a line programs: a\n"
           "            draft made from program's options and images (create), what\n"
           "            it holds and whether it is trusted here (show), an Ed25519\n"
           "            signature added (sign), or checked (verify: exit 0 only when\n"
           "            its content matches its digest and a trusted key signed it)\n"
           "  read      SIZE bytes of flash from ADDR into FILE, page by page; FILE is\n"
           "            replaced only when the whole range was read\n"
           "              halyard-cli read 0x0 512k flash.bin --port /dev/ttyUSB0\n"
           "  erase     the sectors from ADDR, SIZE bytes; both multiples of 4 KiB (no\n"
           "            rounding: anything else is refused, naming the nearest values)\n"
           "              halyard-cli erase 0x10000 64k --port /dev/ttyUSB0\n"
           "  write     each FILE at its ADDR, any alignment; a sector a file covers in\n"
           "            part keeps its other bytes; then read back and compared\n"
           "              halyard-cli write 0x1234 patch.bin --port /dev/ttyUSB0\n"
           "  verify    compare the flash with each FILE at its ADDR (exit 0 equal, 1 not)\n"
           "              halyard-cli verify 0x1100 app.bin 0x0 cfg.nvds --diff --port /dev/ttyUSB0\n"
           "            ADDR and SIZE: decimal, 0x hexadecimal, with k or KiB (x 1024) or\n"
           "            M or MiB (x 1024 x 1024): 4096, 0x1000, 4k and 4KiB are the same.\n"
           "            Each ends with Reboot, as a programming run does.\n"
           "\n"
           "Connection options (every command but ports, record and job; job create\n"
           "takes --crystal and --baud):\n"
           "  --port DEV            the serial port's device path; program and station\n"
           "                        take several, one board or fixture on each\n"
           "  --crystal 16|32       crystal of the target in MHz (default 16)\n"
           "  --baud RATE           working rate from the crystal's column (default 115200)\n"
           "\n"
           "Program options (program and station; job create all but --json and\n"
           "--record):\n"
           "  --location flash|sram where the application goes (default flash)\n"
           "  --app FILE            download this application image\n"
           "  --app-address HEX     application flash address (default 0x00001100)\n"
           "  --nvds FILE           download this NVDS configuration image (flash only)\n"
           "  --data FILE           download this data image (flash only)\n"
           "  --data-address TEXT   Data Addr field as typed; its first two characters are\n"
           "                        dropped, so write 0x... (default 0x10000)\n"
           "  --no-verify           skip the target's verify of the application (write:\n"
           "                        skip the read-back)\n"
           "  --lock                protect the flash (flash only)\n"
           "  --ota                 OTA layout (flash only)\n"
           "  --ota-loader FILE     OTA loader image (default OTA.bin beside the program,\n"
           "                        else in the installed data folder)\n"
           "  --fast-boot           fast boot (for KX40X_B4)\n"
           "  --flash-clock HZ      flash clock (default 8000000, 16000000 with 32 MHz)\n"
           "  --json                also write every event as JSON Lines on standard output\n"
           "                        (also read, erase, write and verify)\n"
           "  --record DB           the production record (also record): an SQLite file\n"
           "                        or a PostgreSQL database shared by the stations of\n"
           "                        a line, named as libpq reads it:\n"
           "                        postgresql://[USER[:PASSWORD]@][HOST][:PORT][/DB]\n"
           "                        [?KEY=VALUE&...], every part %-encoded where needed\n"
           "                        (a \"/\" in a password as %2F); several servers as\n"
           "                        HOST1:PORT1,HOST2:PORT2 (or ?host=A,B&port=1,2),\n"
           "                        tried in turn: a station takes the primary\n"
           "                        (target_session_attrs=read-write unless given) and\n"
           "                        after a failover goes on on the promoted standby\n"
           "                        (a synchronous standby loses no committed value;\n"
           "                        an asynchronous one may lack the last commits);\n"
           "                        every wait has a limit: connect_timeout 5 s,\n"
           "                        statement_timeout 5 s and lock_timeout 4 s for a\n"
           "                        station, TCP keepalives and tcp_user_timeout 10 s\n"
           "                        unless given; a record that does not answer in\n"
           "                        time is told apart (\"cannot reach the record\");\n"
           "                        a Unix socket's\n"
           "                        folder as ?host=/run/postgresql; a service as\n"
           "                        postgresql:///?service=NAME (from PGSERVICEFILE,\n"
           "                        else ~/.pg_service.conf); also port, dbname, user,\n"
           "                        password, passfile, sslmode, connect_timeout,\n"
           "                        target_session_attrs, application_name and libpq's\n"
           "                        other keys; what is not given libpq takes from its\n"
           "                        variables (PGHOST, PGPORT, PGUSER, ...); the password\n"
           "                        from the URI, else PGPASSWORD, else the password\n"
           "                        file (PGPASSFILE, else ~/.pgpass), and never shown:\n"
           "                        messages and events name the record without it;\n"
           "                        default: the user's own record,\n"
           "                        $XDG_DATA_HOME/halyard/record.sqlite, else\n"
           "                        ~/.local/share/halyard/record.sqlite, whichever\n"
           "                        folder the station starts in (program records only\n"
           "                        with --record); before the first board, station\n"
           "                        and program --record print the record in use and\n"
           "                        what each identity space has given and has left\n"
           "  --identity [NAME=]AREA:OFFSET:WIDTH\n"
           "                        give every board its own value from the identity\n"
           "                        space NAME (letters, digits, - and _; default\n"
           "                        identity), written little-endian, WIDTH (1-8) bytes\n"
           "                        at OFFSET of the nvds or data image\n"
           "  --identity-range FIRST-LAST\n"
           "                        the values (decimal, 0x hex, or C0:FF:EE:00:00:01 most\n"
           "                        significant byte first); a value is never given twice\n"
           "                        in its space on a record, whatever range, area, offset\n"
           "                        or width the space's later definitions use; one whose\n"
           "                        width cannot hold a value the space has given stops\n"
           "                        before the first board (exit 2), one whose every\n"
           "                        value has been given too (exit 4)\n"
           "  --field NAME=KIND:AREA:OFFSET:WIDTH[,KEY=VALUE]...\n"
           "                        a data field written into every board's copy of\n"
           "                        the nvds or data image at OFFSET, WIDTH bytes; given\n"
           "                        once per field, as many as the board needs; KIND:\n"
           "                          counter range=FIRST-LAST [order=le|be] [step=N]\n"
           "                            [space=NAME] [rework=new|keep|refuse]\n"
           "                          list    file=PATH [column=NAME] [as=text|number]\n"
           "                            [order=le|be] [pad=BYTE] [space=NAME] [rework=...]\n"
           "                          text    template=TEXT [pad=BYTE], e.g.\n"
           "                            template=KX40-{serial:06d} or HAL-{bdaddr:hex:-3}\n"
           "                          const   bytes=HEX or text=TEXT [pad=BYTE]\n"
           "                          crc16, crc32  over=FIRST-LAST [order=le|be]\n"
           "                        a counter's or a list's value is given once in its\n"
           "                        space (default: the field's name) on a record; a\n"
           "                        list's values in file order, one a line or a CSV\n"
           "                        column; {NAME} in a template is another field's\n"
           "                        text, {NAME:06d} decimal, {NAME:hex} its bytes in\n"
           "                        hex, {NAME:hex:-3} the last 3; CRCs are computed\n"
           "                        once the other fields are written; rework=keep\n"
           "                        writes back the value a board that comes back\n"
           "                        holds when the record gave it, rework=refuse does\n"
           "                        not program such a board (cause rework); a value\n"
           "                        holding a comma is written in double quotes\n"
           "  --lot TEXT            the lot the boards belong to, kept on each board's\n"
           "                        row in the record\n"
           "  --operator NAME       who programs them, kept on each board's row\n"
           "                        (default: the login name); program takes both\n"
           "                        only with --record\n"
           "  --job JOB             run the released job JOB: exactly its options,\n"
           "                        images, identity and proof (every board's bytes\n"
           "                        read back or verified before it is started);\n"
           "                        an option the job fixes is a usage error beside\n"
           "                        it; a job that is altered, unsigned or signed by\n"
           "                        no trusted key is refused before any port is\n"
           "                        opened (exit 2); program runs a job with an\n"
           "                        identity only with --record\n"
           "  --allow-unsigned      with --job: run a draft (unsigned, or signed by no\n"
           "                        key trusted here); each board is recorded as\n"
           "                        programmed from an unsigned job\n"
           "  --trust PUB.pem       with --job: trust this Ed25519 public key too\n"
           "\n"
           "Station options:\n"
           "  --station NAME        the station's name in the record (default: host name)\n"
           "  --boards N            stop after N boards in all\n"
           "  --journal FILE        with a PostgreSQL --record: the station's journal,\n"
           "                        where every board's row and values go first\n"
           "                        (fsynced) before they are forwarded to the record,\n"
           "                        so that the station keeps programming from its\n"
           "                        leased values while the server is away (default:\n"
           "                        journals/STATION-DIGEST.journal in the folder of\n"
           "                        the user's default record, DIGEST the start of\n"
           "                        the SHA-256 of the record as shown); one station\n"
           "                        process per journal\n"
           "\n"
           "Record options:\n"
           "  --since T             only boards started at T or later (export, summary,\n"
           "                        report); T in UTC as 2026-12-31, 2026-12-31T08,\n"
           "                        2026-12-31T08:30, 2026-12-31T08:30:15 or\n"
           "                        2026-12-31T08:30:15.250 (a blank for the T and a Z\n"
           "                        at the end as you like)\n"
           "  --until T             only boards started before T (the same forms)\n"
           "  --station S           only the boards of station S (export, summary, report)\n"
           "  --format csv|jsonl    export format (default csv); columns that later\n"
           "                        versions add come after the earlier ones\n"
           "  --format html|text    report format (default html: one self-contained\n"
           "                        file that needs no network to be read)\n"
           "  --output FILE         where report writes (default standard output)\n"
           "  find VALUE prints a row for each board's row that holds the value, and\n"
           "  for a space that holds it without a board's row: space, value, state\n"
           "  (reserved, spent or used), id, station, port, board, result, cause,\n"
           "  started_utc, ended_utc and the images (file and CRC-16); then under\n"
           "  each board's row where it came from (the job, its digest and signer,\n"
           "  lot, operator, tool version, host) and per image its size, the SHA-256\n"
           "  of its file and of the bytes the board got, and how they were proven.\n"
           "  VALUE is hex: 0x1a2b, 1a2b, 1A:2B or 1a-2b, optionally SPACE=VALUE for\n"
           "  one space; any VALUE also finds the boards a data field of which holds\n"
           "  it as the record has it (KX40-000123, 0xc0ffee000001), with their fields.\n"
           "  import FILE adds the boards of an export (CSV or JSON Lines, told apart\n"
           "  by content) as new rows, and takes every identity they hold in its space\n"
           "  (an identity without a space is in the space identity), so that no\n"
           "  station gives it again; a file with a bad row (each listed as \"line N:\n"
           "  REASON\") is refused whole and nothing of it is written.\n"
           "  check prints a line for each board's row holding a value that another\n"
           "  row of its space holds: space, value, id, station, port, board, result,\n"
           "  started_utc. Reading (export, summary, report, find, check) needs read\n"
           "  rights only and never changes the record; import writes it as a station\n"
           "  does, making it or upgrading one of an earlier version in place.\n"
           "\n"
           "Job options:\n"
           "  --name NAME           create: the job's name\n"
           "  --version VER         create: the job's version\n"
           "  --readback all|written\n"
           "                        create: what each board's run reads back to prove\n"
           "                        it (default written: every image proven, the data\n"
           "                        image and the identity always read back; all: the\n"
           "                        application and the OTA parts read back too)\n"
           "  --key KEY.pem         sign: the Ed25519 private key (as openssl genpkey\n"
           "                        -algorithm ed25519 writes it; not encrypted)\n"
           "  --trust PUB.pem       show, verify: trust this Ed25519 public key too\n"
           "                        (openssl pkey -pubout); the keys trusted always are\n"
           "                        the *.pem files in /etc/halyard/trusted-keys/ and\n"
           "                        $XDG_CONFIG_HOME/halyard/trusted-keys/ (else\n"
           "                        ~/.config/halyard/trusted-keys/)\n"
           "  create also takes every program option but --port, --json and --record\n"
           "  (--crystal, --baud, --location, --app, --app-address, --nvds, --data,\n"
           "  --data-address, --no-verify, --lock, --ota, --ota-loader, --fast-boot,\n"
           "  --flash-clock, --identity, --identity-range, --field): each image is\n"
           "  checked as Start checks it and goes into the job with its SHA-256, the\n"
           "  OTA loader too with --ota, and each list field's file too. The file's\n"
           "  format is in the README (\"Job files\").\n"
           "\n"
           "Flash command options (read, erase, write and verify):\n"
           "  --no-reboot           leave the bootloader running\n"
           "  --diff                verify: list the differing ranges (address, length,\n"
           "                        first bytes expected and found)\n"
           "\n"
           "Exit status:\n"
           "  program   0 \"Operation Successful!\", 1 \"Operation Failed!\", 2 usage or a\n"
           "            check before the run, 3 no connection, 4 the identity pool ran\n"
           "            out, 130 interrupted; with several ports the first non-zero\n"
           "            status in the order the ports were given\n"
           "  station   0 every board passed, 1 a board failed (or the record could not\n"
           "            be written), 2 usage or a check before the loop, 4 an identity\n"
           "            pool ran out, 130 interrupted by Ctrl-C with no failed board\n"
           "            program, station: SIGTERM and SIGHUP end them as Ctrl-C does\n"
           "            (boards under way cancelled and recorded cancelled, then the\n"
           "            summary); so does a standard output or error that can no\n"
           "            longer be written (a reader that closed its pipe), but with\n"
           "            status 1, as a record export that cannot be written fails\n"
           "  record    0 done, 1 the record could not be read or written (find: the\n"
           "            value is nowhere; check: a value is held twice; import: a bad\n"
           "            row, nothing imported), 2 usage\n"
           "  job       0 done (verify: trusted), 1 verify: altered, unsigned or signed\n"
           "            by no trusted key (a line says which), sign: the job is altered,\n"
           "            or a file could not be written; 2 usage, a bad image or key, or\n"
           "            a file that is no job\n"
           "  read, erase, write, verify\n"
           "            0 done (verify: equal), 1 failed (verify: the flash differs),\n"
           "            2 usage or a check before connecting, 3 no connection,\n"
           "            130 interrupted\n";
}

}  // namespace halyard::cli
