// Parsing and help text of the halyard-sim command line.
#include "sim/sim_options.h"

#include "protocol/parse_number.h"

#include <functional>

namespace halyard::sim {
namespace {

using Apply = std::function<bool(SimOptions&, const std::string& value, std::string& error)>;

// One row of the option table. The parser finds a row by name, uses takesValue to decide whether a
// value must be fetched or refused, then calls apply, which writes straight into the SimOptions it
// is handed. An apply that returns false must have set error first, because the parser adds no
// reason of its own.
struct OptionEntry {
    const char* name;
    // When false, an inline value is an error, and apply receives an empty string that the flag
    // entries ignore.
    bool takesValue;
    Apply apply;
};

// Shared by the entries that take a count, a size or a time. The target is written only after the
// text has parsed, so a refused value leaves the default in place. The caller passes its option
// name as what, which makes the message start with the option the user has to correct.
bool setNumber(std::uint32_t& target, const std::string& value, std::string& error, const char* what)
{
    const auto v = parseUnsigned(value);
    if (!v) {
        error = std::string(what) + " must be a number (decimal or 0x...), not '" + value + "'";
        return false;
    }
    target = *v;
    return true;
}

// Counterpart of setNumber for ids and versions, whose digits are hexadecimal even without a
// prefix: "10" means 16 here and ten there. Swapping the two helpers would still accept many
// inputs but store other numbers.
bool setHex(std::uint32_t& target, const std::string& value, std::string& error, const char* what)
{
    const auto v = parseHex(value);
    if (!v) {
        error = std::string(what) + " must be hexadecimal, not '" + value + "'";
        return false;
    }
    target = *v;
    return true;
}

// Each lambda handles one option and knows nothing of the others. An option given twice runs its
// lambda twice, so for plain values the last one wins, while --fault adds to a list. A new option
// needs a row here and an entry in simUsage(), since neither is derived from the other.
const std::vector<OptionEntry>& optionTable()
{
    // Built once, on the first call, and kept until the program ends. The parser holds a pointer
    // to an entry after its search loop, which relies on the table being neither rebuilt nor
    // changed.
    static const std::vector<OptionEntry> table{
        {"--link", true, [](SimOptions& o, const std::string& v, std::string&) { o.linkPath = v; return true; }},
        {"--crystal", true,
         [](SimOptions& o, const std::string& v, std::string& e) {
             // The text is compared as it stands, not parsed, so "16" and "32" are the only
             // spellings accepted; "016" or "16MHz" ends in the error below.
             if (v == "16")
                 o.config.crystal = Crystal::Mhz16;
             else if (v == "32")
                 o.config.crystal = Crystal::Mhz32;
             else {
                 e = "--crystal takes 16 or 32, not '" + v + "'";
                 return false;
             }
             return true;
         }},
        {"--bootloader-version", true,
         [](SimOptions& o, const std::string& v, std::string& e) {
             // The full option name goes into the message, so a bad value given through the older
             // --version spelling is also reported under --bootloader-version.
             return setHex(o.config.version, v, e, "--bootloader-version");
         }},
        {"--chip-id", true,
         [](SimOptions& o, const std::string& v, std::string& e) { return setHex(o.config.chipId, v, e, "--chip-id"); }},
        {"--flash-id", true,
         [](SimOptions& o, const std::string& v, std::string& e) { return setHex(o.config.flashId, v, e, "--flash-id"); }},
        {"--flash-size", true,
         [](SimOptions& o, const std::string& v, std::string& e) {
             // setNumber has already written the reason. Going on would test the default size
             // instead of the refused value and could accept the option.
             if (!setNumber(o.config.flashSize, v, e, "--flash-size"))
                 return false;
             // Zero needs its own test because 0 % kSectorSize is 0 and would pass as a multiple.
             // 524288 passes as 128 whole sectors, while 5000 leaves a remainder of 904 and is
             // refused. The number is already in o by then, which does not matter because the
             // parser discards the options on failure.
             if (o.config.flashSize == 0 || o.config.flashSize % kSectorSize != 0) {
                 // The 4096 is written out in the text, so it has to be changed together with
                 // kSectorSize.
                 e = "--flash-size must be a non-zero multiple of 4096";
                 return false;
             }
             return true;
         }},
        {"--sram-size", true,
         [](SimOptions& o, const std::string& v, std::string& e) {
             // No multiple is demanded here, unlike for the flash, because only the flash is
             // erased in sectors.
             return setNumber(o.config.sramSize, v, e, "--sram-size");
         }},
        {"--flash-image", true,
         [](SimOptions& o, const std::string& v, std::string&) { o.flashImage = v; return true; }},
        {"--flash-dump", true, [](SimOptions& o, const std::string& v, std::string&) { o.flashDump = v; return true; }},
        {"--log", true, [](SimOptions& o, const std::string& v, std::string&) { o.logFile = v; return true; }},
        {"--no-strict-rate", false,
         [](SimOptions& o, const std::string&, std::string&) { o.config.strictRate = false; return true; }},
        {"--no-auto-reset", false,
         [](SimOptions& o, const std::string&, std::string&) { o.config.autoReset = false; return true; }},
        {"--silent", false,
         [](SimOptions& o, const std::string&, std::string&) { o.config.faults.silentToSync = true; return true; }},
        {"--answer-after-syncs", true,
         [](SimOptions& o, const std::string& v, std::string& e) {
             // 0 is a valid count: onSync() then leaves no sync byte unanswered on this account.
             return setNumber(o.config.faults.answerAfterSyncs, v, e, "--answer-after-syncs");
         }},
        {"--fault", true,
         [](SimOptions& o, const std::string& v, std::string& e) {
             // The parser of the rule gets the error string directly, so its reason reaches the
             // user unchanged. Rules are appended in command line order, and that order matters
             // later: when two split faults hit the same frame, the last one sets the chunk size.
             const auto rule = parseFaultRule(v, &e);
             if (rule)
                 o.config.faults.rules.push_back(*rule);
             return rule.has_value();
         }},
        {"--wire-model", false,
         [](SimOptions& o, const std::string&, std::string&) { o.config.wire.pacing = true; return true; }},
        {"--wire-rate", true,
         [](SimOptions& o, const std::string& v, std::string& e) {
             // Returning here keeps a mistyped rate from switching pacing on.
             if (!setNumber(o.config.wire.wireRate, v, e, "--wire-rate"))
                 return false;
             // Naming a rate implies the wire model. Both this option and --wire-model only ever
             // set pacing to true, so they can be given together and in either order.
             o.config.wire.pacing = true;
             return true;
         }},
        {"--page-program-ms", true,
         [](SimOptions& o, const std::string& v, std::string& e) {
             // Only the busy time is stored. Unlike --wire-rate, this option and the other times
             // below leave pacing as it is.
             return setNumber(o.config.wire.pageProgramMs, v, e, "--page-program-ms");
         }},
        {"--erase-ms", true,
         [](SimOptions& o, const std::string& v, std::string& e) {
             return setNumber(o.config.wire.sectorEraseMs, v, e, "--erase-ms");
         }},
        {"--verify-ms", true,
         [](SimOptions& o, const std::string& v, std::string& e) {
             return setNumber(o.config.wire.verifyMs, v, e, "--verify-ms");
         }},
        {"--wire-spin-us", true,
         [](SimOptions& o, const std::string& v, std::string& e) {
             return setNumber(o.config.wire.spinUs, v, e, "--wire-spin-us");
         }},
        {"--fixture", false,
         [](SimOptions& o, const std::string&, std::string&) { o.config.fixture = true; return true; }},
        {"--control", true,
         [](SimOptions& o, const std::string& v, std::string& e) {
             // An empty controlPath stands for "no control socket". Without this test "--control="
             // would be accepted and the program would run without the socket the user asked for.
             if (v.empty()) {
                 e = "--control needs a socket path";
                 return false;
             }
             o.controlPath = v;
             return true;
         }},
        {"--quiet", false, [](SimOptions& o, const std::string&, std::string&) { o.quiet = true; return true; }},
        {"--help", false, [](SimOptions& o, const std::string&, std::string&) { o.help = true; return true; }},
    };
    return table;
}

}  // namespace

// Works through the arguments from left to right and stops at the first error, so one reason is
// reported even when several arguments are wrong. --help and --version only set flags; the rest of
// the line is still parsed, which means that "--help --bogus" fails on the second argument. Acting
// on the flags is left to the caller.
std::optional<SimOptions> parseSimOptions(const std::vector<std::string>& args, std::string& error)
{
    // Starts from the member defaults, so an option that is not given keeps the default of
    // SimOptions or SimConfig.
    SimOptions options;
    options.config.keepLog = false;  // the program streams its events instead
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Splits at the first '=' only, because a value may contain more of them:
        // "--fault=delay=300@5" gives the name --fault and the value "delay=300@5". Arguments
        // without the two dashes are left whole.
        if (const std::size_t eq = name.find('='); name.starts_with("--") && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            // The name is cut only after the value has been copied out of it; the other way round
            // the value would be lost.
            name.resize(eq);
        }
        if (name == "-h")
            name = "--help";
        // --version alone prints the program's version; followed by a value it
        // is the older spelling of --bootloader-version, which scripts still use.
        if (name == "--version") {
            // With the option last on the line or followed by something that starts with a dash,
            // there is no value: "--version --quiet" shows the version, "--version 10203" sets the
            // bootloader version. An inline value always selects the older meaning.
            if (!inlineValue && (i + 1 == args.size() || args[i + 1].starts_with("-"))) {
                options.showVersion = true;
                // Skips the lookup, since the table has no --version row and the name would be
                // reported as unknown.
                continue;
            }
            // Only the name changes. The value, inline or in the next argument, is picked up below
            // as for any other option.
            name = "--bootloader-version";
        }
        const OptionEntry* entry = nullptr;
        // Names must match in full; abbreviations are not recognised. The loop runs to the end
        // without a break, which relies on the names in the table being unique.
        for (const OptionEntry& s : optionTable())
            if (name == s.name)
                entry = &s;
        if (!entry) {
            // Quotes the argument as typed, with its inline value, rather than the shortened name.
            error = "unknown option '" + args[i] + "' (see --help)";
            return std::nullopt;
        }
        std::string value;
        if (entry->takesValue) {
            // An inline value wins and the next argument is left alone. Because inlineValue is an
            // optional, "--log=" counts as a given, empty value and does not swallow the argument
            // after it.
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                // Advancing i consumes the value; otherwise the next round would read it as an
                // option. It is taken as it stands, even with a leading dash.
                value = args[++i];
            } else {
                error = name + " needs a value";
                return std::nullopt;
            }
        } else if (inlineValue) {
            // Refused rather than ignored, because "--quiet=0" would otherwise turn quiet on.
            error = name + " takes no value";
            return std::nullopt;
        }
        if (!entry->apply(options, value, error))
            return std::nullopt;
    }
    // An empty argument list comes straight here and yields the defaults with keepLog off.
    return options;
}

// The text is kept by hand. The defaults it quotes are set elsewhere, so a changed default or a
// new option has to be repeated here.
std::string simUsage()
{
    // A raw string literal, so quotes and backslashes need no escaping, but a closing parenthesis
    // directly followed by a double quote would end it early. The text starts on the opening line
    // to avoid a blank first line.
    return R"(Usage: halyard-sim [options]

Simulates the ROM bootloader of a KX40x chip on a pseudo-terminal. The first
line printed is the port to open (the pty slave, or the --link path). The
simulator holds the port itself, so hosts may close and reopen it freely.

Target:
  --crystal 16|32          crystal in MHz (default 16); sets the handshake rate
                           (9600 or 19200 baud) and the baud-switch divisors
  --bootloader-version HEX
                           bootloader version (default 0x00010203; the older
                           form --version HEX is still taken)
  --chip-id HEX            chip id (default 0x2C00; 0x2C01 takes erase addresses
                           as sent, others with bytes 0 and 2 exchanged)
  --flash-id HEX           flash id (default 0x001540C8, GigaDevice)
  --flash-size BYTES       flash size, a multiple of 4096 (default 524288)
  --sram-size BYTES        SRAM size (default 131072)
  --flash-image FILE       initial flash contents from offset 0 (default: erased)
  --no-strict-rate         take every byte whatever the host's line rate
                           (default: bytes and answers are lost while the host's
                           rate and the target's differ by more than 3%)
  --no-auto-reset          never reset by itself (default: reset when the host
                           sets the handshake rate while the target is at another
                           rate, runs its application or is stopped, and when a
                           sync byte arrives while the application runs)

Output:
  --link PATH              make PATH a symlink to the port (a stale symlink is
                           replaced; removed at exit) and print PATH
  --flash-dump FILE        write the flash to FILE (atomically) at exit, on
                           SIGUSR2, after RunApp/Reboot and on "dump"; "%n" in
                           FILE stands for the board number (e.g. board-%n.bin:
                           one dump per board with --fixture)
  --log FILE               JSON Lines: every frame (time in ms, host baud, code,
                           hex bytes, outcome, answer), sync bytes, resets, rate
                           changes, host line changes, host open/close; with
                           --fixture boards removed and inserted, bytes lost
                           without a board, unplugs and plugs
  --quiet                  print nothing but the port line (and with --fixture
                           the state lines)

Timing (without --wire-model the line carries bytes instantly):
  --wire-model             pace the line: every byte takes 10 bit times of the
                           host's line rate in both directions (a piece the host
                           writes is received when its last byte has arrived;
                           answers leave no faster than the line allows)
  --wire-rate RATE         pace at RATE baud whatever the host sets (implies
                           --wire-model; for ports that do not report their rate)
  --page-program-ms MS     busy time of each ProgramData to flash (default 0)
  --erase-ms MS            busy time per erased sector (default 0)
  --verify-ms MS           busy time of Verify (default 0)
  --wire-spin-us US        with the wire model, stop sleeping this long before
                           an answer is due and spin the rest, so that the
                           simulator's own wake-up lateness does not count
                           against the host (default 200); 0 sleeps until the
                           answer is due (never early, a little late): far
                           cheaper with many simulators on few cores

Faults:
  --silent                 never answer sync bytes
  --answer-after-syncs N   leave the first N sync bytes after each reset unanswered
  --fault KIND@WHERE[xCOUNT|+]
                           a fault in the answers (repeatable), e.g.
                           --fault drop@5, --fault delay=300@0x45#3x2,
                           --fault badcrc@0x46#1+

Fault kinds (KIND):
  drop                     lose the answer (the command is still carried out)
  delay=MS                 send the answer MS later
  dup                      send the answer twice
  badcrc                   corrupt the CRC of a response frame
  noise=N                  send N noise bytes (never 01..04 or 71) first
  split=BYTES:MS           send the answer in chunks of BYTES, MS apart
  stop                     from this frame on do and answer nothing (sync bytes
                           included) until the next reset
  flip=BYTE                a ProgramData: flip bit 0 of its payload byte BYTE
                           (from 0) as it is stored; the answer is unchanged

Fault places (WHERE, then how many):
  K                        the K-th command frame since start (from 1)
  0xCC#K                   the K-th frame with command code 0xCC
  xCOUNT                   COUNT frames from there on (default: just one)
  +                        every such frame from there on

Fixture:
  --fixture                model a production fixture that takes board after
                           board (board 1 is in at the start). A board whose
                           application has been started (RunApp, Reboot) keeps
                           running it: sync bytes, DTR pulses and new handshakes
                           do not bring its bootloader back; only "reset" or a
                           new board does. With --flash-dump each board's flash
                           is also written when it is removed.

Fixture commands (with --fixture):
  remove                   take the board out: nothing answers, bytes are lost
  insert [FILE]            put a new blank board in (the one in the fixture, if
                           any, is removed first, and the fixture stays empty
                           for 400 ms, as in a real swap): the next board number,
                           its bootloader at the handshake rate, its flash erased
                           and then holding FILE or the --flash-image
  unplug                   unplug the port's adapter: the pty closes (hosts
                           that have it open get errors) and the --link path
                           is removed; the board is not touched
  plug                     plug it in again: a new pty, the --link path made
                           again (hosts reopen that path)

Every change prints a state line on stdout: "board N inserted", "board N
removed", "board N started", "board N reset", "board N dumped to FILE",
"unplugged", "plugged PORT" (PORT as the first line).

Control:
  stdin                    one command per line: "reset", "dump [FILE]", "quit"
                           (end of input does not quit), with --fixture also the
                           fixture commands
  --control PATH           also take these commands on a Unix stream socket at
                           PATH (removed at exit): one command per line; each
                           is answered with its state lines, then "ok" or
                           "error: REASON" (e.g. socat - UNIX-CONNECT:PATH)
  signals                  SIGUSR1 resets the target, SIGUSR2 dumps the flash,
                           SIGINT/SIGTERM/SIGHUP dump (with --flash-dump),
                           clean up and exit 0

Program:
  -h, --help               print this text and exit
  --version                print the program's version and exit
)";
}

}  // namespace halyard::sim
