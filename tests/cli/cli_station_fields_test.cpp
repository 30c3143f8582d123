// Data fields end to end: a station on two simulated fixtures gives each
// board a big-endian address, a serial number from a list file, a label made
// from both and a CRC-32 over its NVDS block, each checked in that chip's
// flash dump and in the record's export; a list that runs out stops the
// station as a used-up pool does; a board that comes back keeps, renews or
// is refused its address by its field's rework policy; bad definitions are
// refused before any port is opened.
#include "tests/cli/cli_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_bytes.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace halyard::test {
namespace {

// Programs simulated chips through halyard-cli, then reads their flash dumps to prove that the
// field values in the NVDS block are the ones the record reports. The expected bytes are decoded
// by small functions written out here, so the program's own encoding is not what checks itself. A
// programming test writes its images, starts a simulator, runs the program on that simulator's
// port and compares dump and export. The record file carries state from one run to the next within
// a test, which the used-up list and the returning board rely on. The constant is the place of the
// NVDS block in a dump.
constexpr std::uint32_t kNvdsFlashAddress = 0x0;

QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

std::string str(const QJsonObject& o, const char* name)
{
    return o.value(name).toString().toStdString();
}

// zlib's CRC-32, written out here so that the program's own is not what
// checks it.
std::uint32_t referenceCrc32(const Bytes& bytes, std::size_t first, std::size_t last)
{
    // The reflected form of the CRC: the low bit leaves first, and 0u - (crc & 1u) is a mask of
    // all ones or of zeros, so the polynomial is applied only when that bit was set. `last` is
    // itself included, as in the field's over=0x0-0x7B, which covers 124 bytes.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = first; i <= last; ++i) {
        crc ^= bytes.at(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The bytes C0 FF EE 00 00 01 give 0xC0FFEE000001. A width above 8 would push the first bytes out
// of the result.
std::uint64_t bigEndianAt(const Bytes& bytes, std::size_t at, unsigned width)
{
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i)
        value = (value << 8) | bytes.at(at + i);
    return value;
}

std::uint32_t littleEndian32At(const Bytes& bytes, std::size_t at)
{
    // The bytes 78 56 34 12 give 0x12345678. Each byte is widened before its shift, since a byte
    // shifted by 24 as a plain int could reach the sign bit.
    return static_cast<std::uint32_t>(bytes.at(at)) | static_cast<std::uint32_t>(bytes.at(at + 1)) << 8 |
           static_cast<std::uint32_t>(bytes.at(at + 2)) << 16 | static_cast<std::uint32_t>(bytes.at(at + 3)) << 24;
}

// The ASCII text at `at`, up to its first zero byte or `width`.
std::string textAt(const Bytes& bytes, std::size_t at, unsigned width)
{
    std::string text;
    // The width is tested first, so a value that fills its field is read without touching the byte
    // behind it. "KX40-000123" has 11 characters and ends at the zero in the field's twelfth byte.
    for (unsigned i = 0; i < width && bytes.at(at + i) != 0; ++i)
        text += static_cast<char>(bytes.at(at + i));
    return text;
}

// Writes a value as the export does, in lower case and padded to the 12 digits of a 6-byte
// address. The cast makes the argument fit %llx on platforms where std::uint64_t is another type.
std::string hex12(std::uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%012llx", static_cast<unsigned long long>(value));
    return text;
}

class CliStationFields : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The two patterns differ in seed, and the NVDS block is 256 bytes long, so a field has to
        // end by offset 0xFF.
        m_app = pagePattern(600, 5);
        m_nvds = pagePattern(256, 0x5A);
        m_appPath = m_dir.write("app.bin", m_app);
        m_nvdsPath = m_dir.write("cfg.nvds", m_nvds);
        m_record = m_dir.path("line.sqlite");
    }

    // The rows come in the order the boards were started, and the tests index them by it. A failed
    // export is only an EXPECT here because a function that returns a value cannot use ASSERT.
    std::vector<QJsonObject> exportJsonl()
    {
        const CliResult r = runCli({"record", "export", "--record", q(m_record), "--format", "jsonl"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<QJsonObject> rows;
        for (const std::string& line : splitLines(r.out))
            if (!line.empty())
                rows.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
        return rows;
    }

    // Needs the paths that SetUp has filled in.
    QStringList images() const { return {"--app", q(m_appPath), "--nvds", q(m_nvdsPath)}; }

    TempFolder m_dir;
    Bytes m_app, m_nvds;
    std::string m_appPath, m_nvdsPath, m_record;
};

// order=be puts the most significant byte at 0x10, which is how bigEndianAt reads it back.
const QStringList kAddress{"--field",
                           "bdaddr=counter:nvds:0x10:6,range=C0:FF:EE:00:00:01-C0:FF:EE:00:00:FF,order=be"};

TEST_F(CliStationFields, TwoFixturesWriteAnAddressASerialALabelAndACrcIntoEveryChip)
{
    // One serial more than there are boards, so the test can see that the list is used from its
    // top and not merely used up.
    const std::string serials = m_dir.writeText("serials.txt", "KX40-000123\nKX40-000124\nKX40-000125\n");
    SimProcess a, b;
    const std::string dumpA = m_dir.path("a.bin"), dumpB = m_dir.path("b.bin");
    ASSERT_TRUE(a.start({"--quiet", "--flash-dump", dumpA}));
    ASSERT_TRUE(b.start({"--quiet", "--flash-dump", dumpB}));
    // --boards 2 is the total for the station, not for each port: two rows are expected below. The
    // fields take up 0x10-0x15, 0x20-0x2B, 0x30-0x3F and 0x7C-0x7F of the block, and none overlaps
    // another.
    const CliResult r =
        runCli(QStringList{"station", "--port", q(a.port()), "--port", q(b.port()), "--record", q(m_record), "--boards",
                           "2"} +
               images() + kAddress +
               QStringList{"--field", q("serial=list:nvds:0x20:12,file=" + serials), "--field",
                           "label=text:nvds:0x30:16,template=HAL-{serial}", "--field",
                           "check=crc32:nvds:0x7C:4,over=0x0-0x7B", "--json"});
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each board's line names the values it was given.
    EXPECT_NE(r.err.find(", serial KX40-000123 ("), std::string::npos) << r.err;
    // The " (" after the serial makes sure that the printed value ends there.
    EXPECT_NE(r.err.find(", serial KX40-000124 ("), std::string::npos) << r.err;

    // Each board's event carries its fields as the export does.
    std::set<std::string> evented;
    // Collected in a set, as either fixture may finish first.
    for (const std::string& line : splitLines(r.out)) {
        const QJsonObject event = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (str(event, "event") == "board")
            evented.insert(str(event, "serial") + " " + str(event, "serial_given"));
    }
    EXPECT_EQ(evented, (std::set<std::string>{"KX40-000123 new", "KX40-000124 new"})) << r.out;

    const auto rows = exportJsonl();
    ASSERT_EQ(rows.size(), 2u);
    std::set<std::string> addresses, serialsGiven;
    for (const QJsonObject& row : rows) {
        const std::string port = str(row, "port");
        SCOPED_TRACE(port);
        EXPECT_EQ(str(row, "result"), "passed");
        // Which board a fixture got is not fixed, so the row's port chooses the dump to compare
        // with.
        const Bytes flash = readFlashDump(q(port == a.port() ? dumpA : dumpB));
        ASSERT_GE(flash.size(), 0x80u);
        const Bytes nvds = flashAt(flash, kNvdsFlashAddress, m_nvds.size());
        // Most significant byte first, from the range's start.
        const std::uint64_t address = bigEndianAt(nvds, 0x10, 6);
        // Two boards take the first two values of the range, in whichever order the fixtures ask.
        EXPECT_GE(address, 0xC0FFEE000001u);
        EXPECT_LE(address, 0xC0FFEE000002u);
        EXPECT_EQ(str(row, "bdaddr"), hex12(address));
        EXPECT_EQ(str(row, "bdaddr_given"), "new");
        const std::string serial = textAt(nvds, 0x20, 12);
        EXPECT_EQ(str(row, "serial"), serial);
        EXPECT_EQ(str(row, "serial_given"), "new");
        // The label takes 15 of its 16 bytes, "HAL-" and the 11 characters of the serial, and has
        // to hold the serial of this same chip.
        EXPECT_EQ(textAt(nvds, 0x30, 16), "HAL-" + serial);
        EXPECT_EQ(str(row, "label"), "HAL-" + serial);
        // Computed over the bytes found in the chip, with address, serial and label in place, so a
        // CRC taken before those were filled in would not match. It ends at 0x7B, right before the
        // field that stores it.
        EXPECT_EQ(littleEndian32At(nvds, 0x7C), referenceCrc32(nvds, 0, 0x7B));
        // The rest of the block is the file's.
        EXPECT_EQ(Bytes(nvds.begin() + 0x80, nvds.end()), Bytes(m_nvds.begin() + 0x80, m_nvds.end()));
        addresses.insert(str(row, "bdaddr"));
        serialsGiven.insert(serial);
    }
    EXPECT_EQ(addresses.size(), 2u);
    EXPECT_EQ(serialsGiven, (std::set<std::string>{"KX40-000123", "KX40-000124"})) << "the list's first two, in order";

    // Any field's value finds its board.
    const CliResult found = runCli({"record", "find", "KX40-000124", "--record", q(m_record)});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_NE(found.out.find("KX40-000124"), std::string::npos) << found.out;
}

TEST_F(CliStationFields, AListThatRunsOutStopsTheStationAsAUsedUpPoolDoes)
{
    const std::string serials = m_dir.writeText("serials.txt", "S-1\n");
    SimProcess sim;
    ASSERT_TRUE(sim.start({"--quiet"}));
    // Kept in a variable because the second run has to use the same list and the same record.
    const QStringList station = QStringList{"station", "--port", q(sim.port()), "--record", q(m_record), "--boards",
                                            "2", "--field", q("serial=list:nvds:0x20:8,file=" + serials)} +
                                images();
    // Two boards are asked for and one serial is there, so the first board passes and the station
    // then ends with 4, the code for values that have run out.
    const CliResult r = runCli(station);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    const auto rows = exportJsonl();
    // At least one row, since what the stopped second board leaves behind is not part of this
    // test.
    ASSERT_GE(rows.size(), 1u);
    EXPECT_EQ(str(rows[0], "result"), "passed");
    EXPECT_EQ(str(rows[0], "serial"), "S-1");
    // Started again, the station stops before its first board.
    const CliResult again = runCli(station);
    // The record remembers that S-1 is given, so a new process with the same list finds nothing
    // left.
    EXPECT_EQ(again.exitCode, 4) << again.err;
}

TEST_F(CliStationFields, ABoardThatComesBackKeepsRenewsOrIsRefusedItsAddress)
{
    // Each call is one visit of a board to a new simulator. A flash image from an earlier dump
    // makes it the same board coming back; an empty name leaves the option out. The result is
    // complete before the simulator goes out of scope, and the dump is read after that.
    const auto programOnce = [&](const std::string& policy, const std::string& flashImage, const std::string& dump) {
        SimProcess sim;
        std::vector<std::string> args{"--quiet", "--flash-dump", dump};
        if (!flashImage.empty())
            args.insert(args.end(), {"--flash-image", flashImage});
        EXPECT_TRUE(sim.start(args));
        return runCli(QStringList{"program", "--port", q(sim.port()), "--record", q(m_record), "--field",
                                  q("bdaddr=counter:nvds:0x10:6,range=C0:FF:EE:00:00:01-C0:FF:EE:00:00:FF,order=be,"
                                    "rework=" +
                                    policy)} +
                      images());
    };
    const auto addressIn = [&](const std::string& dump) {
        return bigEndianAt(flashAt(readFlashDump(q(dump)), kNvdsFlashAddress, m_nvds.size()), 0x10, 6);
    };

    const std::string first = m_dir.path("first.bin");
    CliResult r = programOnce("keep", "", first);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(addressIn(first), 0xC0FFEE000001u);

    // Put back under keep: the same address, the row says kept.
    const std::string kept = m_dir.path("kept.bin");
    r = programOnce("keep", first, kept);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Keeping takes no new value from the counter, which is why the next board below gets ...02
    // and not ...03.
    EXPECT_EQ(addressIn(kept), 0xC0FFEE000001u);
    auto rows = exportJsonl();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(str(rows[1], "bdaddr"), "0xc0ffee000001");
    EXPECT_EQ(str(rows[1], "bdaddr_given"), "kept");

    // Under new: a new address; the old one stays spent.
    const std::string renewed = m_dir.path("renewed.bin");
    r = programOnce("new", kept, renewed);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(addressIn(renewed), 0xC0FFEE000002u);

    // Under refuse: not programmed, cause rework, the flash as it was.
    const std::string refused = m_dir.path("refused.bin");
    // Starts from the dump of the renewed board, so an untouched flash means the two dumps are
    // equal byte for byte.
    r = programOnce("refuse", renewed, refused);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(readFlashDump(q(refused)), readFlashDump(q(renewed)));
    rows = exportJsonl();
    // A refused board has its row as well, the fourth after the first, kept and renewed ones.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(str(rows[3], "result"), "failed");
    EXPECT_EQ(str(rows[3], "cause"), "rework");

    // The report's space gave two values and kept one.
    const CliResult report = runCli({"record", "report", "--record", q(m_record), "--format", "text"});
    EXPECT_EQ(report.exitCode, 0) << report.err;
    bool found = false;
    for (const std::string& line : splitLines(report.out)) {
        // Splits a line at its spaces; a short line leaves the later words empty and matches
        // nothing. The space bears the field's name, and its (all) row has given 2 (...01 and
        // ...02) and kept 1.
        std::istringstream words(line);
        std::string space, definition, given, kept;
        words >> space >> definition >> given >> kept;
        if (space == "bdaddr" && definition == "(all)") {
            found = true;
            EXPECT_EQ(given, "2") << line;
            EXPECT_EQ(kept, "1") << line;
        }
    }
    EXPECT_TRUE(found) << report.out;
}

TEST_F(CliStationFields, BadDefinitionsAreRefusedBeforeAnyPortIsOpened)
{
    const std::string twice = m_dir.writeText("twice.txt", "A-1\nA-2\nA-1\n");
    const std::string notNumbers = m_dir.writeText("numbers.txt", "12\nzz\n");
    // Some of the limits in numbers: 32 bytes from 0xF0 end at 0x10F, beyond the 256-byte block; 4
    // bytes at 0x10 and 4 at 0x12 share 0x12 and 0x13; and a CRC stored at 0x7C-0x7F cannot cover
    // a range that reaches 0x7F.
    const struct {
        const char* what;
        QStringList fields;
        std::string error;  // a part of the message
    } cases[] = {
        {"a template naming an unknown field", {"--field", "label=text:nvds:0x30:16,template=KX40-{serial}"},
         "serial"},
        {"a field wider than its area", {"--field", "blob=const:nvds:0xF0:32,text=ABC"}, "blob"},
        {"two overlapping fields",
         {"--field", "a=const:nvds:0x10:4,bytes=01020304", "--field", "b=const:nvds:0x12:4,bytes=01020304"}, "a"},
        {"a list with a duplicate", {"--field", q("s=list:nvds:0x20:8,file=" + twice)}, "twice.txt:3"},
        {"a list value that is not a number", {"--field", q("n=list:nvds:0x20:4,file=" + notNumbers + ",as=number")},
         "numbers.txt:2"},
        {"a CRC over its own bytes", {"--field", "check=crc32:nvds:0x7C:4,over=0x0-0x7F"}, "check"},
        {"an unknown kind", {"--field", "x=blob:nvds:0x10:4"}, "blob"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The port does not exist, so a station that got as far as opening it would name it or
        // wait for it. The time limit of 10000 ends such a wait, and the checks below want exit
        // code 2 without the port's name.
        const CliResult r = runCli(QStringList{"station", "--port", "/dev/halyard-no-such-port", "--record",
                                               q(m_record)} +
                                       images() + c.fields,
                                   10000);
        ASSERT_TRUE(r.finished) << "refused before the station waits for a port";
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("halyard-no-such-port"), std::string::npos) << "no port was opened: " << r.err;
    }
}

}  // namespace
}  // namespace halyard::test
