// Where a station's board ended, end to end: halyard-sim on a pseudo-terminal
// loses, corrupts or withholds one answer of a step, and halyard-cli station
// programs one board. For each step the board's line, its JSON `board` event
// and its row in the record carry the same cause code and the same message:
// the text the run showed first, then the command, the address where there
// is one, the attempts and what came instead.
#include "tests/cli/cli_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace halyard::test {
namespace {

struct CauseCase {
    const char* name;
    const char* fault;  // the simulator's --fault
    const char* cause;
    const char* message;
};

void PrintTo(const CauseCase& c, std::ostream* out)
{
    *out << c.name;
}

// The board: a 600-byte application at 0x1100 (pages at 0x1100 and 0x1200,
// then 88 bytes at 0x1300; ProgramData frames 1 to 3), a 300-byte data image
// at 0x20000 (frames 4 and 5), a 300-byte NVDS image with its read-back,
// verify and flash lock. With the NVDS image the application's erase takes
// two groups (15 sectors from 0x0, one at 0xF000): EraseSectors 1 and 2;
// then 3 is the data's and 4 the NVDS sector's.
const CauseCase kCases[] = {
    {"ChipId", "drop@0x37#1x3", "identify", "Reading chip id is failed!: no response for ReadChipId after 3 attempts"},
    {"RamAddress", "drop@0x4C#1x3", "flash-setup",
     "Operation Failed!: no status 3 for SetRamAddress after 3 attempts"},
    {"Erase", "drop@0x42#1x3", "erase", "Operation Failed!: no status 3 for EraseSectors at 0x00000000 after 3 attempts"},
    {"SecondPage", "drop@0x45#2x3", "program",
     "Operation Failed!: no status 3 for ProgramData at 0x00001200 after 3 attempts"},
    {"Verify", "drop@0x47#1x3", "verify", "Operation Failed!: no status 3 for Verify after 3 attempts"},
    {"Protect", "drop@0x48#1x3", "protect", "Operation Failed!: no status 3 for ProtectFlash after 3 attempts"},
    {"DataPage", "drop@0x45#4x3", "data",
     "Download Data File Is Failed!: no status 3 for ProgramData at 0x00020000 after 3 attempts"},
    {"NvdsErase", "drop@0x42#4", "nvds", "Operation Failed!: no status 3 for EraseSectors at 0x00000000 after 1 attempt"},
    {"NvdsReadBack", "badcrc@0x46#1x3", "nvds-readback",
     "Operation Failed!: a bad response frame (CRC or length) for ReadData at 0x00000000 after 3 attempts"},
    {"Reboot", "drop@0x4A#1x3", "reboot",
     "Operation Failed!: no status 1 for Reboot after 3 attempts; the flash was programmed and verified"},
};

class CliStationCause : public testing::TestWithParam<CauseCase> {
protected:
    TempFolder dir;
};

std::vector<QJsonObject> boardEvents(const std::string& out)
{
    std::vector<QJsonObject> events;
    for (const std::string& line : splitLines(out)) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (o.value("event").toString() == QLatin1String("board"))
            events.push_back(o);
    }
    return events;
}

// The record's only row, by column name, as record export writes it (no
// field of these rows holds a comma or a quote).
std::map<std::string, std::string> onlyRow(const std::string& csv)
{
    const std::vector<std::string> lines = splitLines(csv);
    std::map<std::string, std::string> row;
    if (lines.size() != 2)
        return row;
    const auto fields = [](const std::string& line) {
        std::vector<std::string> out(1);
        for (const char c : line) {
            if (c == ',')
                out.emplace_back();
            else
                out.back().push_back(c);
        }
        return out;
    };
    const std::vector<std::string> names = fields(lines[0]), values = fields(lines[1]);
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        row[names[i]] = values[i];
    return row;
}

TEST_P(CliStationCause, TheBoardLineItsEventAndItsRecordSayWhereItsRunEnded)
{
    const CauseCase& c = GetParam();
    const std::string app = dir.write("app.bin", pagePattern(600, 3));
    const std::string data = dir.write("data.bin", pagePattern(300, 4));
    const std::string nvds = dir.write("cfg.nvds", pagePattern(300, 5));
    const std::string record = dir.path("record.sqlite");
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--fault", c.fault}));

    const CliResult r = runCli({"station", "--port", QString::fromStdString(sim.port()), "--app",
                                QString::fromStdString(app), "--data", QString::fromStdString(data),
                                "--data-address", "0x20000", "--nvds", QString::fromStdString(nvds), "--lock",
                                "--record", QString::fromStdString(record), "--boards", "1", "--json"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.err;

    const std::string line = std::string("board 1 failed (") + c.cause + "): " + c.message;
    bool found = false;
    for (const std::string& l : r.errLines())
        if (l.starts_with("board 1 ")) {
            found = true;
            EXPECT_TRUE(l.starts_with(line + " (") && std::regex_search(l, std::regex(" \\([0-9]+\\.[0-9]{3} s\\)$")))
                << l << "\nexpected: " << line;
        }
    EXPECT_TRUE(found) << r.err;

    const std::vector<QJsonObject> events = boardEvents(r.out);
    ASSERT_EQ(events.size(), 1u) << r.out;
    EXPECT_EQ(events[0].value("cause").toString().toStdString(), c.cause);
    EXPECT_EQ(events[0].value("message").toString().toStdString(), c.message);
    EXPECT_EQ(events[0].value("result").toString().toStdString(), "failed");

    const CliResult exported = runCli({"record", "export", "--record", QString::fromStdString(record)});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const auto row = onlyRow(exported.out);
    EXPECT_EQ(row.count("cause") ? row.at("cause") : "?", c.cause) << exported.out;
    EXPECT_EQ(row.count("message") ? row.at("message") : "?", c.message) << exported.out;
    EXPECT_EQ(row.count("result") ? row.at("result") : "?", "failed");
}

INSTANTIATE_TEST_SUITE_P(EveryStep, CliStationCause, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halyard::test
