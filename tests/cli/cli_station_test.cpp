// halyard-cli station, program --record and record export|summary end to end
// against halyard-sim fixtures on pseudo-terminals: boards taken out and put
// in as an operator does, each board's identity checked on its simulated chip
// and in the SQLite record, and every way a station ends (its board limit, a
// failed board, SIGKILL, a vanished port, an empty identity pool, a record it
// cannot write, Ctrl-C, SIGHUP and SIGTERM, a reader that closes its pipe).
#include "production/board_columns.h"
#include "production/record_location.h"
#include "protocol/crc16.h"
#include "protocol/target_facts.h"
#include "record/sql_record_store.h"
#include "tests/cli/cli_process.h"
#include "tests/support/sim_process.h"
#include "tests/support/temp_folder.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace halyard::test {
namespace {

// Bound for one awaited line; a board takes well under a second.
constexpr int kWaitMs = 15000;

// Where the default layout puts the images in flash.
constexpr std::uint32_t kNvdsFlashAddress = 0x0;
// The images the tests write lie apart in flash, so one can be read back without touching another:
// 256 bytes of NVDS end at 0xff, and the largest application, 4096 bytes from 0x1100, ends at
// 0x20ff, well below the data image at 0x10000.
constexpr std::uint32_t kAppFlashAddress = 0x1100;
constexpr std::uint32_t kDataFlashAddress = 0x10000;

// exportCsv compares the whole first line of an export with this text and also takes its column
// names from it. A column added, renamed or moved in the export must change here too, and the
// tests look values up by name with at(), which throws for a name that is missing here.
const char* const kCsvHeader =
    "station,port,board,started_utc,ended_utc,result,message,identity,version,chip_id,flash_id,app_file,app_crc16,"
    "nvds_file,nvds_crc16,data_file,data_crc16,seconds,cause,identity_space,app_sha256,app_written_sha256,app_proof,"
    "nvds_sha256,nvds_written_sha256,nvds_proof,data_sha256,data_written_sha256,data_proof,ota_file,ota_crc16,"
    "ota_sha256,ota_written_sha256,ota_proof,job_name,job_version,job_digest,job_signed,job_signer,lot,operator,"
    "tool_version,host";

// Two digits for month, day and time parts and three for the fraction make such texts sort in time
// order. The tests rely on this when they compare started_utc and ended_utc as plain strings.
const std::regex kUtc("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z");
const std::regex kSeconds("[0-9]+\\.[0-9]{3}");

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Formats as the program prints its numbers: 0x, then lower-case hex padded with zeros to at least
// `digits` places. hex(0x2c, 4) gives 0x002c; a value that needs more places is printed in full,
// not cut. The width is cast because the * in the format takes an int.
std::string hex(std::uint64_t value, unsigned digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*llx", static_cast<int>(digits), static_cast<unsigned long long>(value));
    return text;
}

// sha256sum of the bytes, by Qt's own SHA-256 (not the program's).
std::string sha256Of(const Bytes& bytes)
{
    // The length is passed along because an image is binary: built from the pointer alone, the
    // array would end at the first zero byte and the hash would cover only part of the image.
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    // toHex gives lower-case digits without a prefix, so the comparisons with the record's
    // *_sha256 values hold only while the record writes them the same way.
    return QCryptographicHash::hash(raw, QCryptographicHash::Sha256).toHex().toStdString();
}

// Four digits, since the CRC has 16 bits; a small one keeps its leading zeros, as in 0x002c, and
// matches the text of the app_crc16, nvds_crc16, data_crc16 and ota_crc16 columns.
std::string crcText(const Bytes& bytes)
{
    return hex(crc16(bytes.data(), bytes.size()), 4);
}

// The image as a board with that identity gets it: value little-endian,
// width bytes at offset.
Bytes withIdentity(Bytes image, std::size_t offset, unsigned width, std::uint64_t value)
{
    // Byte i takes bits 8*i and up, so 0xC0FFEE000001 with width 6 at 0x10 puts 01 00 00 EE FF C0
    // at 0x10 to 0x15. The image is the function's own copy, so the caller's stays as the file has
    // it. at() throws when the field would run past the image's end, and width must not exceed 8,
    // the bytes of the value.
    for (unsigned i = 0; i < width; ++i)
        image.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
    return image;
}

// Base 16 accepts the 0x prefix, so "0x000003e8" gives 1000. An empty text makes stoull throw, so
// this is for rows and events that do carry an identity, not for a board that failed or was
// cancelled before it got one.
std::uint64_t identityValue(const std::string& text)
{
    return std::stoull(text, nullptr, 16);
}

// A file that does not exist or cannot be opened reads as an empty text, not as an error.
// Fixture::events relies on that: before the log exists it simply counts zero events.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts matches that do not overlap: after a match the search goes on behind it, so "aa" is found
// twice in "aaaa". The part must not be empty, because the search would then advance by nothing
// and never end.
std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

// Words separated by blanks (the rows of the summary tables).
std::vector<std::string> words(const std::string& line)
{
    // Runs of blanks count as one separator and blanks at either end vanish, so the padding that
    // aligns a table's columns does not matter. In turn an empty cell would leave no word and
    // shift the ones after it; the tables print a value such as 0 or - instead.
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// The row of a table whose first words are `lead`, as words; empty when none.
std::vector<std::string> tableRow(const std::string& text, const std::vector<std::string>& lead)
{
    // Only the first matching row is returned. The size test comes before equal because equal
    // reads as many words from the row as `lead` has, and a shorter row, such as an empty line,
    // would be read past its end. Callers check the size of the result before they index into it.
    for (const std::string& line : splitLines(text)) {
        const auto w = words(line);
        if (w.size() >= lead.size() && std::equal(lead.begin(), lead.end(), w.begin()))
            return w;
    }
    return {};
}

// One CSV line into its fields ("" quotes a field with a comma or quote).
std::vector<std::string> csvFields(const std::string& line)
{
    // Starting with one empty field means the field count is the number of separating commas plus
    // one: an empty line gives one empty field, and a comma at the end of the line gives a last
    // empty one. exportCsv depends on this to compare the count with the header's.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            // Inside quotes a doubled quote stands for one quote, and ++i steps over the second so
            // that it does not end the field. The lot written as "L-7, rev ""B""" comes back as
            // L-7, rev "B", with its comma kept.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                fields.back() += line[++i];
            else if (c == '"')
                quoted = false;
            else
                fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            // Reached only outside quotes, so a comma here really ends the field.
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// A row of the CSV export by column name.
using CsvRow = std::map<std::string, std::string>;

// Expects one JSON object per line. A line that is something else fails the test but is skipped,
// so the remaining objects are still checked. The failure is a non-fatal one because a fatal gtest
// assertion cannot be used in a function that returns a value.
std::vector<QJsonObject> jsonLines(const std::string& text)
{
    std::vector<QJsonObject> objects;
    for (const std::string& line : splitLines(text)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            ADD_FAILURE() << "not a JSON object: " << line;
            continue;
        }
        objects.push_back(doc.object());
    }
    return objects;
}

// Keeps the order of the output, so the first board event is the board that finished first. The
// whole output is parsed on each call, which means that a stray line which is not JSON fails the
// test whatever kind was asked for.
std::vector<QJsonObject> eventsOf(const std::string& out, const char* kind)
{
    std::vector<QJsonObject> chosen;
    for (const QJsonObject& o : jsonLines(out))
        if (o.value("event").toString() == QLatin1String(kind))
            chosen.push_back(o);
    return chosen;
}

// A name that is missing, a JSON null and a number all read as an empty text here. Where a test
// must know that a value is null it asks isNull(), and numbers such as board or app_size are read
// with toInt().
std::string str(const QJsonObject& o, const char* name)
{
    return o.value(name).toString().toStdString();
}

// `record export` of the record, as rows by column name; the header is
// checked to be exactly the documented one.
std::vector<CsvRow> exportCsv(const std::string& record)
{
    const CliResult r = runCli({"record", "export", "--record", q(record)});
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = r.outLines();
    std::vector<CsvRow> rows;
    // The header is read as lines[0] below, so an export that printed nothing has to leave here;
    // the failure is reported and the caller gets no rows.
    if (lines.empty()) {
        ADD_FAILURE() << "no CSV header";
        return rows;
    }
    EXPECT_EQ(lines[0], kCsvHeader);
    // The names come from the expected header, not from the line just read. A changed header then
    // fails once, at the comparison above, and the rows are still filed under the names the tests
    // use.
    const auto names = csvFields(kCsvHeader);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto fields = csvFields(lines[i]);
        // A row with too few or too many fields cannot be matched to the names. It is dropped
        // after its failure is reported, so a caller's check of the number of rows fails too.
        if (fields.size() != names.size()) {
            ADD_FAILURE() << "CSV row with " << fields.size() << " fields: " << lines[i];
            continue;
        }
        CsvRow row;
        for (std::size_t k = 0; k < names.size(); ++k)
            row[names[k]] = fields[k];
        rows.push_back(row);
    }
    return rows;
}

// The same record as exportCsv, but typed: numbers stay numbers and a value that was never set is
// null, where the CSV has just an empty field. Tests use it for sizes, for the SHA-256 values and
// where null matters.
std::vector<QJsonObject> exportJsonl(const std::string& record)
{
    const CliResult r = runCli({"record", "export", "--record", q(record), "--format", "jsonl"});
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return jsonLines(r.out);
}

// SQL run on an SQLite record from outside the program (a record of another
// schema, a database that refuses writes).
void runSql(const std::string& path, const std::vector<QString>& statements)
{
    // A connection name of its own keeps this one apart from Qt's default connection and from
    // others in the test process. The helper's ASSERTs end only this function, so callers that
    // must not go on wrap the call in ASSERT_NO_FATAL_FAILURE.
    const QString name = QStringLiteral("station-test-edit");
    {
        // The database handle and the query live in this inner block so that both are destroyed
        // before removeDatabase below. Qt warns and leaves queries unusable when a connection is
        // removed while something still refers to it.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(q(path));
        ASSERT_TRUE(db.open()) << db.lastError().text().toStdString();
        QSqlQuery query(db);
        for (const QString& statement : statements)
            ASSERT_TRUE(query.exec(statement))
                << statement.toStdString() << ": " << query.lastError().text().toStdString();
        // Releases the last statement before the connection closes, so that SQLite holds no lock
        // on the file when the station opens it.
        query.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// A record with this program's schema and no board yet.
void createRecord(const std::string& path)
{
    // Opening the store is what makes the tables. A test needs that before it can alter them: a
    // trigger on boards, or an UPDATE of schema_version, has to find its table. The store is
    // closed again so that the edit and the station find the file free.
    RecordLocation location;
    location.path = path;
    SqlRecordStore store(location);
    ASSERT_TRUE(store.open()) << store.errorString();
    store.close();
}

// One fixture: halyard-sim --fixture with its port at a fixed --link path,
// one flash dump per board and a log of what reaches it.
class Fixture {
public:
    // Only a reference to the folder is kept, so the folder must outlive the fixture. In the tests
    // it does: the folder is a member of the test class and the fixtures are locals of the test
    // bodies. The name must be unique within a test, since the port, log and dump paths are built
    // from it.
    Fixture(const TempFolder& dir, std::string name) : m_dir(dir), m_name(std::move(name)) {}

    bool start(std::vector<std::string> extra = {})
    {
        // The %n in the dump path is replaced by the board's number, so fixture a writes a-1.bin,
        // a-2.bin and so on. dumpPath builds the same names, so a change to one must be made in
        // the other.
        std::vector<std::string> args{"--fixture",  "--quiet", "--link", m_dir.path(m_name + ".port"), "--log",
                                      logPath(),    "--flash-dump", m_dir.path(m_name + "-%n.bin")};
        // A test's own options, such as a fault or a slower page program, follow the fixed ones.
        args.insert(args.end(), extra.begin(), extra.end());
        return sim.start(args);
    }

    // The link path: the same across unplug and plug.
    std::string port() const { return sim.port(); }
    // Boards are numbered from 1 in the order they go into this fixture, over its whole life. The
    // station's own count starts again at 1 with each process, so after a restart the station's
    // board 1 may be the fixture's board 2.
    std::string dumpPath(int board) const { return m_dir.path(m_name + "-" + std::to_string(board) + ".bin"); }
    // The flash of board number `board` as the simulator dumped it (after
    // its run, or when it was taken out).
    Bytes flash(int board) const { return readFlashDump(q(dumpPath(board))); }

    // Where insertOnceQuiet starts to count unanswered sync bytes.
    std::size_t quietMark() const { return events("no-board"); }

    // How often the log holds an event of that kind.
    std::size_t events(const std::string& kind) const
    {
        // Looks for the text exactly as the log writes it, without a blank after the colon; a log
        // formatted in another way would count as zero. The file is read anew on each call, so the
        // count follows a simulator that is still running.
        return occurrences(readText(logPath()), "\"event\":\"" + kind + "\"");
    }

    // Puts a new board in once the fixture has been empty for as long as an
    // operator's quickest swap takes (the station's sync bytes going
    // unanswered for half a second, counted from the mark, else from now):
    // the station takes an answer as a new board only after the fixture has
    // fallen quiet. The new board's number, 0 when that failed.
    int insertOnceQuiet(std::optional<std::size_t> mark = std::nullopt)
    {
        // 50 bytes at 10 ms apart make the half second. Counting what reached the fixture, instead
        // of sleeping, ties the wait to what the station has really sent: if it was slow to reopen
        // its port, the wait grows with it.
        constexpr std::size_t kUnanswered = 50;  // sync bytes, 10 ms apart
        // The count starts from the mark when one is given. With two fixtures emptied together,
        // both marks are taken at once, so the second fixture's 50 bytes run up while the first is
        // still being waited for, and its board goes in soon after the first one's. Without the
        // mark the second wait would start only then.
        const std::size_t before = mark ? *mark : quietMark();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (events("no-board") < before + kUnanswered) {
            // The bound matters when no station is sending: the count then stands still and the
            // loop would not end. This also means that the function works only while a station
            // waits on the port; with none running, tests call sim.insertBoard directly.
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << m_name << ": no sync byte reached the empty fixture";
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return sim.insertBoard();
    }

    // Sync bytes that a board answered.
    std::size_t answeredSyncs() const
    {
        // Both texts must stand in the same log line: a sync event alone is not enough, it must
        // also carry the answer. FailedBoardLeftInTheFixtureIsNotProgrammedAgain uses the count to
        // show that the failed board is alive and still refused.
        std::size_t count = 0;
        for (const std::string& line : splitLines(readText(logPath())))
            if (line.find("\"event\":\"sync\"") != std::string::npos &&
                line.find("\"answer\":\"01\"") != std::string::npos)
                ++count;
        return count;
    }

    // The operator's swap after a board's run has ended: out, then a new one in.
    int swapBoard() { return sim.removeBoard() ? insertOnceQuiet() : 0; }

    // Public so that tests can take the steps one by one: remove a board in mid-run, empty two
    // fixtures at once, or unplug and plug the adapter.
    SimProcess sim;

private:
    std::string logPath() const { return m_dir.path(m_name + "-log.jsonl"); }

    // A reference, not a copy: see the constructor for what must outlive what.
    const TempFolder& m_dir;
    std::string m_name;
};

// Base of the tests: it prepares image files and a path for the record in a folder of the test's
// own, and offers two ways to wait for a running station. gtest builds a new object for each test,
// so no board, identity or record carries over from one test to the next.
class CliStation : public testing::Test {
protected:
    void SetUp() override
    {
        // The images are made with different pattern arguments and sizes. The big application is
        // for tests that have to act in the middle of a run: by the measure of the 1024-byte,
        // four-page image used further down it has 16 pages, so at 50 ms a page its programming
        // lasts about 0.8 s, and a signal sent at page 2 still finds the board under way.
        app = pagePattern(600, 0x21);
        bigApp = pagePattern(4096, 0x31);
        nvds = pagePattern(256, 0x5A);
        data = pagePattern(512, 0x77);
        appPath = dir.write("app.bin", app);
        bigAppPath = dir.write("big.bin", bigApp);
        nvdsPath = dir.write("cfg.nvds", nvds);
        dataPath = dir.write("data.bin", data);
        // Only a path: no file is made here. The station or program under test creates the record,
        // unless a test calls createRecord first.
        record = dir.path("record.sqlite");
    }

    // Waits for a text on the station's standard error; on time-out the test
    // fails with what it printed.
    static void awaitError(CliProcess& station, const std::string& text)
    {
        // The ASSERT leaves only this function. Callers wrap the call in ASSERT_NO_FATAL_FAILURE
        // so that a time-out also ends the test, instead of letting it signal or swap at the wrong
        // moment.
        ASSERT_TRUE(station.waitForError(text, kWaitMs)) << "no \"" << text << "\" in:\n" << station.errorsSoFar();
    }

    // Waits for the station's line that starts with `start` (the board's
    // number, say) and returns it whole; empty, with a failure, on time-out.
    static std::string awaitLine(CliProcess& station, const std::string& start)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            // The whole text so far is searched on each pass, so a line printed before the call is
            // found as well, and tests may ask for fixtures' lines in any order. Give the start
            // with its closing blank: "board 1 " does not match board 10, nor the line "waiting
            // for board 1".
            const std::string& err = station.errorsSoFar();
            // Text after the last newline is cut off, so a line that has only partly arrived, such
            // as "board 1 pas", is not returned. With no newline yet, rfind gives npos, npos + 1
            // wraps to 0, and nothing is searched.
            for (const std::string& line : splitLines(err.substr(0, err.rfind('\n') + 1)))
                if (line.starts_with(start))
                    return line;
            // Checked after the search, so the output is looked through at least once more after
            // the last sleep before the wait is given up.
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "no line \"" << start << "...\" in:\n" << err;
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Declared before the other members, so it is destroyed after them.
    TempFolder dir;
    Bytes app, bigApp, nvds, data;
    std::string appPath, bigAppPath, nvdsPath, dataPath, record;
};

// Drives one station with two ports through three rounds of boards, then compares four accounts of
// the same six boards: the JSON events, the lines on standard error, the simulated chips and the
// exported record. The map filled from the events is what the record is later checked against.
TEST_F(CliStation, TwoFixturesProgramBoardAfterBoardWithConsecutiveIdentities)
{
    Fixture a(dir, "a"), b(dir, "b");
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    constexpr std::uint64_t kFirst = 0xC0FFEE000001;
    // The pool as the program writes it, whatever form it was given in: C0:FF:EE:00:00:01 becomes
    // lower-case hex of twelve digits for six bytes, and the offset is hex too. The test passes
    // the colon form and expects this one back.
    const std::string pool = "nvds:0x10:6:0xc0ffee000001-0xc0ffee000fff";

    CliProcess station;
    // --boards counts over the station as a whole, not per port: 6 on two ports ends it after
    // three boards in each fixture, given that the test feeds them in step.
    ASSERT_TRUE(station.start({"station", "--port", q(a.port()), "--port", q(b.port()), "--app", q(appPath), "--nvds",
                               q(nvdsPath), "--record", q(record), "--station", "line-1", "--identity", "nvds:0x10:6",
                               "--identity-range", "C0:FF:EE:00:00:01-C0:FF:EE:00:0F:FF", "--boards", "6", "--json"}));
    // Board 1 is in each fixture from the start; the others go in as the
    // board before them has passed.
    for (int board = 1; board <= 3; ++board) {
        for (Fixture* f : {&a, &b}) {
            // With more than one port the station puts the port in front of its board lines. The
            // tests with a single port look for "board 1 " without it.
            const std::string start = f->port() + ": board " + std::to_string(board) + " ";
            const std::string line = awaitLine(station, start);
            // Only the common start of the identity is checked, because which fixture draws which
            // value depends on timing. The exact set of values is checked once the station has
            // ended.
            ASSERT_TRUE(line.starts_with(start + "passed, identity 0xc0ffee")) << line;
        }
        // After the third round nothing is swapped: the sixth board has met the limit and the
        // station ends by itself.
        if (board < 3) {
            // Both fixtures emptied at once, and filled again.
            ASSERT_TRUE(a.sim.removeBoard());
            ASSERT_TRUE(b.sim.removeBoard());
            // Both marks are taken after both boards are out, so neither fixture counts silence
            // from before its own removal, and both waits run side by side.
            const std::size_t markA = a.quietMark(), markB = b.quietMark();
            ASSERT_EQ(a.insertOnceQuiet(markA), board + 1);
            ASSERT_EQ(b.insertOnceQuiet(markB), board + 1);
        }
    }
    const CliResult r = station.finish(kWaitMs);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err;

    // Every board's line and event, its identity on its chip.
    std::map<std::pair<std::string, int>, std::string> given;  // (port, board) -> identity
    std::set<std::uint64_t> values;
    const auto boardEvents = eventsOf(r.out, "board");
    ASSERT_EQ(boardEvents.size(), 6u) << r.out;
    for (const QJsonObject& e : boardEvents) {
        const std::string port = str(e, "port");
        const int board = e.value("board").toInt();
        const std::string identity = str(e, "identity");
        SCOPED_TRACE(port + " board " + std::to_string(board));
        // Selects the chip to compare with from the port in the event. The ASSERT after it makes
        // sure that a port which belongs to neither fixture does not pass as b's.
        Fixture& f = port == a.port() ? a : b;
        ASSERT_TRUE(port == a.port() || port == b.port());
        EXPECT_EQ(str(e, "result"), "passed");
        EXPECT_EQ(str(e, "station"), "line-1");
        EXPECT_EQ(str(e, "identity_pool"), pool);
        ASSERT_TRUE(std::regex_match(identity, std::regex("0x[0-9a-f]{12}"))) << identity;
        // emplace reports false when the key is already there, so a second event for the same port
        // and board fails here; the insert into values below does the same for an identity given
        // to two boards.
        EXPECT_TRUE(given.emplace(std::pair(port, board), identity).second) << "board reported twice";
        const std::uint64_t value = identityValue(identity);
        EXPECT_TRUE(values.insert(value).second) << identity << " given twice";

        // The expected image is rebuilt from the file and the identity in the event. Its CRC must
        // match the event's and its bytes must match the chip's, so an identity that was reported
        // but not written, or written elsewhere, fails.
        const Bytes expectedNvds = withIdentity(nvds, 0x10, 6, value);
        EXPECT_EQ(str(e, "nvds_crc16"), crcText(expectedNvds)) << "the CRC of the bytes this board was given";
        EXPECT_EQ(str(e, "app_crc16"), crcText(app));
        const Bytes flash = f.flash(board);
        ASSERT_FALSE(flash.empty());
        EXPECT_EQ(flashAt(flash, kNvdsFlashAddress, nvds.size()), expectedNvds);
        EXPECT_EQ(flashAt(flash, kAppFlashAddress, app.size()), app);

        // Its one line, prefixed with its port.
        const std::string start = port + ": board " + std::to_string(board) + " ";
        const auto lines = r.errLines();
        // Collects the lines of this one board to prove that it got exactly one: a line printed
        // twice, or a board's result split over two lines, fails the count.
        std::vector<std::string> own;
        std::copy_if(lines.begin(), lines.end(), std::back_inserter(own),
                     [&](const std::string& l) { return l.starts_with(start); });
        ASSERT_EQ(own.size(), 1u) << r.err;
        EXPECT_TRUE(std::regex_match(own[0].substr(start.size()),
                                     std::regex("passed, identity " + identity + " \\([0-9]+\\.[0-9]{3} s\\)")))
            << own[0];
    }
    ASSERT_EQ(values.size(), 6u);
    // Six different values whose smallest is the first of the range and whose largest is the first
    // plus 5 can only be ...01 to ...06. That proves there are no gaps without saying which board
    // got which value.
    EXPECT_EQ(*values.begin(), kFirst);
    EXPECT_EQ(*values.rbegin(), kFirst + 5) << "consecutive values from the first";

    // Each fixture said it waited for each of its boards in turn.
    for (Fixture* f : {&a, &b}) {
        std::vector<int> waited;
        for (const QJsonObject& e : eventsOf(r.out, "waiting"))
            if (str(e, "port") == f->port())
                waited.push_back(e.value("board").toInt());
        // At least three, as a fixture may say that it waits for a further board before the limit
        // ends the station. Only the first three are compared.
        ASSERT_GE(waited.size(), 3u);
        EXPECT_EQ(std::vector<int>(waited.begin(), waited.begin() + 3), (std::vector<int>{1, 2, 3}));
    }

    // The summary: per fixture and in all.
    const auto lines = r.errLines();
    const auto heading = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return std::regex_match(l, std::regex("station line-1 summary, [0-9]+\\.[0-9] s:"));
    });
    // The line after the heading is read next, so it has to exist as well; without that check a
    // heading on the last line would lead to a read past the end.
    ASSERT_TRUE(heading != lines.end() && heading + 1 != lines.end()) << r.err;
    EXPECT_EQ(words(*(heading + 1)),
              (std::vector<std::string>{"fixture", "boards", "passed", "failed", "cancelled", "yield", "boards/hour"}));
    for (const std::string& port : {a.port(), b.port()}) {
        const auto row = tableRow(r.err, {port});
        ASSERT_EQ(row.size(), 7u) << r.err;
        // Words 1 to 5 are boards, passed, failed, cancelled and yield. The seventh word, boards
        // per hour, depends on how fast the test ran and is only counted.
        EXPECT_EQ(std::vector<std::string>(row.begin() + 1, row.begin() + 6),
                  (std::vector<std::string>{"3", "3", "0", "0", "100.0%"}));
    }
    const auto all = tableRow(r.err, {"(all)"});
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(all.begin() + 1, all.begin() + 6),
              (std::vector<std::string>{"6", "6", "0", "0", "100.0%"}));
    const auto summaries = eventsOf(r.out, "summary");
    ASSERT_EQ(summaries.size(), 1u);
    const QJsonObject summary = summaries[0];
    EXPECT_EQ(summary.value("exit").toInt(), 0);
    EXPECT_EQ(summary.value("all").toObject().value("passed").toInt(), 6);
    ASSERT_EQ(summary.value("fixtures").toArray().size(), 2);
    for (const QJsonValue fixture : summary.value("fixtures").toArray())
        EXPECT_EQ(fixture.toObject().value("boards").toInt(), 3);

    // The record holds the same, oldest first.
    const auto rows = exportCsv(record);
    ASSERT_EQ(rows.size(), 6u);
    std::string previousStart;
    for (const CsvRow& row : rows) {
        SCOPED_TRACE(row.at("port") + " board " + row.at("board"));
        // Looks the row up by port and board number in what the events reported. A row for a board
        // that no event named is not found and ends the test before it->second is used.
        const auto it = given.find(std::pair(row.at("port"), std::stoi(row.at("board"))));
        ASSERT_NE(it, given.end());
        EXPECT_EQ(row.at("station"), "line-1");
        EXPECT_EQ(row.at("result"), "passed");
        EXPECT_EQ(row.at("message"), "");
        EXPECT_EQ(row.at("identity"), it->second);
        EXPECT_EQ(row.at("version"), "0x00010203");
        EXPECT_EQ(row.at("chip_id"), "0x00002c00");
        EXPECT_EQ(row.at("flash_id"), "0x001540c8");
        EXPECT_EQ(row.at("app_file"), "app.bin");
        EXPECT_EQ(row.at("app_crc16"), crcText(app));
        EXPECT_EQ(row.at("nvds_file"), "cfg.nvds");
        // The column holds the CRC of the bytes this board was given, its identity included, not
        // that of the file; the row's own identity is enough to work it out again.
        EXPECT_EQ(row.at("nvds_crc16"), crcText(withIdentity(nvds, 0x10, 6, identityValue(it->second))));
        EXPECT_EQ(row.at("data_file"), "");
        EXPECT_EQ(row.at("data_crc16"), "");
        EXPECT_TRUE(std::regex_match(row.at("seconds"), kSeconds)) << row.at("seconds");
        EXPECT_TRUE(std::regex_match(row.at("started_utc"), kUtc)) << row.at("started_utc");
        EXPECT_TRUE(std::regex_match(row.at("ended_utc"), kUtc)) << row.at("ended_utc");
        EXPECT_LE(row.at("started_utc"), row.at("ended_utc"));
        // previousStart is empty for the first row, and an empty text is less than any time, so
        // the first comparison always holds. Equal times are allowed, since two fixtures may start
        // a board in the same millisecond.
        EXPECT_LE(previousStart, row.at("started_utc")) << "oldest first";
        previousStart = row.at("started_utc");
    }
    const auto jsonRows = exportJsonl(record);
    ASSERT_EQ(jsonRows.size(), 6u);
    for (const QJsonObject& o : jsonRows) {
        const auto it = given.find(std::pair(str(o, "port"), o.value("board").toInt()));
        ASSERT_NE(it, given.end());
        EXPECT_EQ(str(o, "identity"), it->second);
        EXPECT_EQ(str(o, "identity_pool"), pool);
        EXPECT_EQ(str(o, "result"), "passed");
        EXPECT_EQ(o.value("nvds_size").toInt(), static_cast<int>(nvds.size()));
    }
}

// Uses one board per fixture, so --boards 2 is met without a swap. The identity goes into the data
// image, which makes the data bytes differ between the two boards while the application and NVDS
// bytes stay as in their files.
TEST_F(CliStation, EachBoardsRecordHoldsTheSha256OfItsFilesAndOfTheBytesOnItsChipAndWhereItCameFrom)
{
    Fixture a(dir, "a"), b(dir, "b");
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    CliProcess station;
    // The range 1000-1999 has no 0x and is read as decimal, so the first identity is 0x3e8, the
    // value asked for with record find below. The lot holds a comma and quotes on purpose: they
    // are what a CSV field has to quote.
    ASSERT_TRUE(station.start({"station", "--port", q(a.port()), "--port", q(b.port()), "--app", q(appPath), "--nvds",
                               q(nvdsPath), "--data", q(dataPath), "--identity", "data:8:4", "--identity-range",
                               "1000-1999", "--record", q(record), "--boards", "2", "--lot", "L-7, rev \"B\"",
                               "--operator", "ana"}));
    const CliResult r = station.finish(kWaitMs);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const auto rows = exportJsonl(record);
    ASSERT_EQ(rows.size(), 2u);
    std::set<std::string> dataWritten;
    for (const QJsonObject& row : rows) {
        const std::string port = str(row, "port");
        SCOPED_TRACE(port);
        const Fixture& f = port == a.port() ? a : b;
        const Bytes flash = f.flash(1);
        ASSERT_FALSE(flash.empty());
        // The files, as sha256sum reads them.
        EXPECT_EQ(str(row, "app_sha256"), sha256Of(app));
        // The file's hash, which is the same for both boards. For NVDS it equals the written hash
        // here because this identity lives in the data image; data_sha256 and data_written_sha256
        // differ.
        EXPECT_EQ(str(row, "nvds_sha256"), sha256Of(nvds));
        EXPECT_EQ(str(row, "data_sha256"), sha256Of(data));
        // What this board's chip holds, its identity included.
        EXPECT_EQ(str(row, "app_written_sha256"), sha256Of(flashAt(flash, kAppFlashAddress, app.size())));
        EXPECT_EQ(str(row, "nvds_written_sha256"), sha256Of(flashAt(flash, kNvdsFlashAddress, nvds.size())));
        // Read once from the chip and compared in two ways: the bytes with the file plus this
        // row's identity, and their hash with the record. The first proves that the right bytes
        // are there, the second that the record describes them.
        const Bytes dataOnChip = flashAt(flash, kDataFlashAddress, data.size());
        EXPECT_EQ(dataOnChip, withIdentity(data, 8, 4, identityValue(str(row, "identity"))));
        EXPECT_EQ(str(row, "data_written_sha256"), sha256Of(dataOnChip));
        dataWritten.insert(str(row, "data_written_sha256"));
        EXPECT_TRUE(row.value("ota_file").isNull()) << "no OTA layout";
        // Where it came from: no job, the lot and operator given, this tool.
        EXPECT_EQ(str(row, "job_digest"), "none");
        EXPECT_TRUE(row.value("job_signed").isNull());
        EXPECT_EQ(str(row, "lot"), "L-7, rev \"B\"");
        EXPECT_EQ(str(row, "operator"), "ana");
        EXPECT_EQ(str(row, "tool_version"), kHalyardVersion);
        EXPECT_EQ(str(row, "host"), QSysInfo::machineHostName().toStdString());
    }
    EXPECT_EQ(dataWritten.size(), 2u) << "each board's own identity in its data";
    // Read through the CSV as well, because exportCsv has to undo the quoting; a lot written
    // without quotes would split at its comma and give a row with too many fields.
    EXPECT_EQ(exportCsv(record).at(0).at("lot"), "L-7, rev \"B\"") << "the CSV quotes it";

    // record find shows it all under its row.
    const CliResult found = runCli({"record", "find", "0x3e8", "--record", q(record)});
    ASSERT_EQ(found.exitCode, 0) << found.err;
    // The three lines are searched as one text, so their order and the two blanks in front of them
    // are part of what is checked.
    EXPECT_NE(found.out.find("  job: none\n  lot: L-7, rev \"B\"\n  operator: ana\n"), std::string::npos)
        << found.out;
    EXPECT_NE(found.out.find("    file SHA-256: " + sha256Of(data) + "\n"), std::string::npos) << found.out;
}

// Uses the program command on a plain simulator, without --fixture, and the OTA layout, in which
// the loader and the application go to other addresses than in the default layout. It shows that a
// recorded program run fills the same columns as a station does.
TEST_F(CliStation, ProgramRecordsTheOtaLoaderItWroteAndTheLoginNameAsItsOperator)
{
    SimProcess sim;
    const std::string dump = dir.path("flash.bin");
    ASSERT_TRUE(sim.start({"--quiet", "--flash-dump", dump}));
    Bytes loader = pagePattern(512, 0x0b);
    // Bytes 4 to 7 read little-endian make 0x20000001. They are set before the file is written, so
    // the file, the expected CRC and the expected hashes all refer to the same bytes.
    loader[4] = 0x01, loader[5] = 0x00, loader[6] = 0x00, loader[7] = 0x20;  // its reset address
    const std::string loaderPath = dir.write("loader.bin", loader);
    const CliResult r = runCli({"program", "--port", q(sim.port()), "--app", q(appPath), "--ota", "--ota-loader",
                                q(loaderPath), "--record", q(record)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bytes flash = readFlashDump(q(dump));
    ASSERT_FALSE(flash.empty());

    const auto rows = exportJsonl(record);
    ASSERT_EQ(rows.size(), 1u);
    const QJsonObject& row = rows[0];
    EXPECT_EQ(str(row, "ota_file"), "loader.bin");
    EXPECT_EQ(row.value("ota_size").toInt(), 512);
    EXPECT_EQ(str(row, "ota_crc16"), crcText(loader));
    EXPECT_EQ(str(row, "ota_sha256"), sha256Of(loader));
    EXPECT_EQ(str(row, "ota_written_sha256"), sha256Of(flashAt(flash, kOtaLoaderAddress, loader.size())));
    // With the OTA layout the application is padded and stamped: the file
    // and the bytes written differ, and the record says both.
    EXPECT_EQ(str(row, "app_sha256"), sha256Of(app));
    // The size in the record is that of the padded application, not the 600 bytes of the file. It
    // is needed to hash the right stretch of flash; with app.size() the hash would leave out the
    // end of what was written.
    const auto appSize = static_cast<std::size_t>(row.value("app_size").toInt());
    EXPECT_EQ(str(row, "app_written_sha256"), sha256Of(flashAt(flash, kOtaAppAddress, appSize)));
    EXPECT_NE(str(row, "app_written_sha256"), str(row, "app_sha256"));
    // The operator expected when none is given is the login name of the effective user. getpwuid
    // returns a pointer to storage of the C library, which is not to be freed and may be
    // overwritten by a later call; it can be null, for a user without an account entry.
    const passwd* account = getpwuid(geteuid());
    ASSERT_NE(account, nullptr);
    EXPECT_EQ(str(row, "operator"), account->pw_name);
    // No --lot was given, so the value is null, which str() alone could not tell from an empty
    // lot.
    EXPECT_TRUE(row.value("lot").isNull());
}

// Runs two separate processes against one SQLite file, so that only the record itself can keep
// their identities apart. The boards are swapped in step to bring the two requests for a value
// close together, four times over.
TEST_F(CliStation, TwoStationsOnOneRecordNeverGiveTheSameIdentity)
{
    // Two station processes share the record file and the pool; their boards
    // arrive at the same moments.
    Fixture a(dir, "a"), b(dir, "b");
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    // operator[] makes each process in its place in the map, under its station's name, and the
    // same name finds it again for each wait. Leaving the test early destroys both.
    std::map<std::string, CliProcess> stations;
    for (const auto& [name, f] : {std::pair<std::string, Fixture*>{"east", &a}, {"west", &b}})
        ASSERT_TRUE(stations[name].start({"station", "--port", q(f->port()), "--app", q(appPath), "--nvds",
                                          q(nvdsPath), "--record", q(record), "--station", q(name), "--identity",
                                          "nvds:0x10:4", "--identity-range", "0x100-0x1ff", "--boards", "4"}));
    for (int board = 1; board <= 4; ++board) {
        for (const auto& [name, f] : {std::pair<std::string, Fixture*>{"east", &a}, {"west", &b}}) {
            // Each of these stations has a single port, so its board lines carry no port in front,
            // and both stations count their boards from 1.
            const std::string line = awaitLine(stations[name], "board " + std::to_string(board) + " ");
            ASSERT_TRUE(line.starts_with("board " + std::to_string(board) + " passed, identity 0x")) << line;
        }
        if (board < 4) {
            // Both fixtures emptied at once, and filled again.
            ASSERT_TRUE(a.sim.removeBoard());
            ASSERT_TRUE(b.sim.removeBoard());
            // Marks for both fixtures at once, as in the test with one station: the second board
            // then follows the first closely, which is what makes the two processes compete for a
            // value.
            const std::size_t markA = a.quietMark(), markB = b.quietMark();
            ASSERT_EQ(a.insertOnceQuiet(markA), board + 1);
            ASSERT_EQ(b.insertOnceQuiet(markB), board + 1);
        }
    }
    for (auto& [name, station] : stations) {
        const CliResult r = station.finish(kWaitMs);
        EXPECT_EQ(r.exitCode, 0) << name << "\n" << r.err;
    }

    // The identities are kept as text. Four bytes are always printed with eight digits, so the
    // order of the texts is the order of the values and begin and rbegin are the smallest and the
    // largest.
    std::set<std::string> given;
    const auto rows = exportCsv(record);
    ASSERT_EQ(rows.size(), 8u);
    for (const CsvRow& row : rows) {
        EXPECT_EQ(row.at("result"), "passed");
        EXPECT_TRUE(given.insert(row.at("identity")).second) << row.at("identity") << " given twice";
        // What the record says is what that chip holds.
        const Fixture& f = row.at("station") == "east" ? a : b;
        const Bytes flash = f.flash(std::stoi(row.at("board")));
        EXPECT_EQ(flashAt(flash, kNvdsFlashAddress, nvds.size()),
                  withIdentity(nvds, 0x10, 4, identityValue(row.at("identity"))));
    }
    EXPECT_EQ(*given.begin(), "0x00000100");
    // Eight boards and eight different values from 0x100 to 0x107: the two stations drew from one
    // sequence and skipped nothing.
    EXPECT_EQ(*given.rbegin(), "0x00000107") << "consecutive values from the first";
}

// Checks that an identity handed to a board that then fails is not offered again, since the failed
// chip may already hold it. The failure's text must be the same in the line, in the CSV and in the
// JSON export.
TEST_F(CliStation, BoardTakenOutMidRunFailsAndItsIdentityStaysSpent)
{
    Fixture f(dir, "f");
    // Slow page programming gives the test time to take the board out between the message for the
    // first page and the end of the run: 1024 bytes are four pages, so about 400 ms.
    ASSERT_TRUE(f.start({"--page-program-ms", "100"}));
    const Bytes app4 = pagePattern(1024, 0x44);
    const std::string app4Path = dir.write("four-pages.bin", app4);

    CliProcess station;
    ASSERT_TRUE(station.start({"station", "--port", q(f.port()), "--app", q(app4Path), "--data", q(dataPath),
                               "--identity", "data:8:4", "--identity-range", "1000-1999", "--record", q(record),
                               "--station", "bench-2", "--json"}));
    // The removal must wait for this message. Before it the board might not have reached its
    // programming step, and the failure would name another step than (program).
    ASSERT_NO_FATAL_FAILURE(awaitError(station, "Current is programming 1 page..."));
    ASSERT_TRUE(f.sim.removeBoard());
    std::string line = awaitLine(station, "board 1 ");
    ASSERT_TRUE(line.starts_with("board 1 failed (program), identity 0x000003e8: ")) << line;
    // The station goes on with the next board.
    ASSERT_EQ(f.insertOnceQuiet(), 2);
    line = awaitLine(station, "board 2 ");
    ASSERT_TRUE(line.starts_with("board 2 passed, identity 0x000003e9 (")) << "the next value\n" << line;
    // Waiting until the station is idle again matters: an interrupt during a run would cancel a
    // board, and the summary below expects none cancelled.
    ASSERT_NO_FATAL_FAILURE(awaitError(station, "waiting for board 3"));
    station.interrupt();
    const CliResult r = station.finish(kWaitMs);
    ASSERT_TRUE(r.finished);
    // Three outcomes compete for the exit code: a failed board (1), a passed one (0) and Ctrl-C
    // (130). The failed board wins.
    EXPECT_EQ(r.exitCode, 1) << "a failed board outweighs Ctrl-C\n" << r.err;

    // The failed board's line carries the failure's text, as its record does.
    std::smatch match;
    const auto lines = r.errLines();
    const auto failedLine = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("board 1 failed");
    });
    ASSERT_NE(failedLine, lines.end());
    // The message is what stands between the identity and the time at the end of the line. It is
    // captured instead of spelled out, because it depends on how far the run had got, and is then
    // compared with the record.
    ASSERT_TRUE(std::regex_match(*failedLine, match,
                                 std::regex("board 1 failed \\(program\\), identity 0x000003e8: (.+) \\([0-9]+\\.[0-9]{3} s\\)")))
        << *failedLine;
    const std::string message = match[1];
    const auto fixtureRow = tableRow(r.err, {f.port()});
    ASSERT_EQ(fixtureRow.size(), 7u) << r.err;
    // Two boards, one passed, one failed, none cancelled: the yield is 1 of 2, or 50.0%.
    EXPECT_EQ(std::vector<std::string>(fixtureRow.begin() + 1, fixtureRow.begin() + 6),
              (std::vector<std::string>{"2", "1", "1", "0", "50.0%"}));

    // The next board has the next value in its data image on the chip.
    const Bytes flash = f.flash(2);
    ASSERT_FALSE(flash.empty());
    // 1001 is 0x3e9, the second value of the range; 1000 went to the board that was taken out.
    const Bytes expectedData = withIdentity(data, 8, 4, 1001);
    EXPECT_EQ(flashAt(flash, kDataFlashAddress, data.size()), expectedData);

    const auto rows = exportCsv(record);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("board"), "1");
    EXPECT_EQ(rows[0].at("result"), "failed");
    EXPECT_EQ(rows[0].at("message"), message);
    EXPECT_EQ(rows[0].at("identity"), "0x000003e8");
    EXPECT_EQ(rows[1].at("board"), "2");
    EXPECT_EQ(rows[1].at("result"), "passed");
    EXPECT_EQ(rows[1].at("identity"), "0x000003e9");
    EXPECT_EQ(rows[1].at("data_file"), "data.bin");
    EXPECT_EQ(rows[1].at("data_crc16"), crcText(expectedData));
    const auto jsonRows = exportJsonl(record);
    ASSERT_EQ(jsonRows.size(), 2u);
    EXPECT_EQ(str(jsonRows[0], "result"), "failed");
    EXPECT_EQ(str(jsonRows[0], "message"), message);

    // The yield per station and fixture, and the causes of its failures.
    const CliResult summary = runCli({"record", "summary", "--record", q(record)});
    ASSERT_EQ(summary.exitCode, 0) << summary.err;
    EXPECT_EQ(words(summary.outLines().at(0)),
              (std::vector<std::string>{"station", "port", "boards", "passed", "failed", "cancelled", "interrupted",
                                        "yield", "under_way", "causes"}));
    // In the order of the heading after station and port: boards, passed, failed, cancelled,
    // interrupted, yield, under_way and causes. program:1 means that one failure had the cause
    // program.
    const std::vector<std::string> counts{"2", "1", "1", "0", "0", "50.0%", "0", "program:1"};
    // With a single fixture the port's row and the (all) row carry the same counts, so one helper
    // builds both from their differing second word.
    auto expectedRow = [&](const std::string& port) {
        std::vector<std::string> row{"bench-2", port};
        row.insert(row.end(), counts.begin(), counts.end());
        return row;
    };
    EXPECT_EQ(tableRow(summary.out, {"bench-2", f.port()}), expectedRow(f.port())) << summary.out;
    EXPECT_EQ(tableRow(summary.out, {"bench-2", "(all)"}), expectedRow("(all)")) << summary.out;
}

struct FailedBoardCase {
    const char* name;
    const char* tag;  // names its files
    // Passed to Fixture::start after its fixed options; the two cases differ only in how soon the
    // failed board answers again.
    std::vector<std::string> simArgs;
};

TEST_F(CliStation, FailedBoardLeftInTheFixtureIsNotProgrammedAgain)
{
    // The first board goes mute at its Verify. When the station opens the
    // port again to wait for the next board, that resets the mute board into
    // its bootloader (as a port's open resets many boards), which then
    // answers the station's sync bytes: at once, or only once it has
    // started, a few sync bytes later.
    const FailedBoardCase cases[] = {
        {"answers at once", "at-once", {"--fault", "stop@0x47#1"}},
        {"answers once its bootloader has started", "after-start",
         {"--fault", "stop@0x47#1", "--answer-after-syncs", "3"}},
    };
    // Each case has a simulator and a record of its own, both named after the tag. Identities
    // therefore start at 1 in both cases, and the second cannot be helped by what the first left
    // behind.
    for (const FailedBoardCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(dir, c.tag);
        ASSERT_TRUE(f.start(c.simArgs));
        const std::string path = dir.path(std::string(c.tag) + ".sqlite");
        CliProcess station;
        // --boards 2 would be met at once if the station took the failed board for a second one,
        // so the mistake this test looks for would show as a "board 2 " line and an early end.
        ASSERT_TRUE(station.start({"station", "--port", q(f.port()), "--app", q(appPath), "--nvds", q(nvdsPath),
                                   "--identity", "nvds:0x10:6", "--identity-range", "1-9", "--record", q(path),
                                   "--boards", "2"}));
        const std::string failed = awaitLine(station, "board 1 ");
        ASSERT_TRUE(failed.starts_with("board 1 failed (verify), identity 0x000000000001: ")) << failed;
        ASSERT_NO_FATAL_FAILURE(awaitError(station, "waiting for board 2"));
        // Until it is taken out, the board that failed answers the station's
        // sync bytes and is not taken as the next board.
        const std::size_t answered = f.answeredSyncs();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        // Ends on the first of three things: 20 more answered sync bytes, the time limit, or a
        // line for board 2. Twenty answers show that the station went on asking and being
        // answered, and was not merely slow to take the board.
        while (f.answeredSyncs() < answered + 20 && std::chrono::steady_clock::now() < deadline &&
               station.errorsSoFar().find("board 2 ") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Asked before the count of answers, because a station that did program the board again
        // leaves the loop early; this check then names the real cause instead of too few answers.
        ASSERT_EQ(station.errorsSoFar().find("board 2 "), std::string::npos)
            << "the same board programmed again, with another identity\n"
            << station.errorsSoFar();
        ASSERT_GE(f.answeredSyncs(), answered + 20) << "the failed board answers";
        EXPECT_EQ(exportCsv(path).size(), 1u) << "no second row for the same board";

        ASSERT_EQ(f.swapBoard(), 2);
        const std::string passed = awaitLine(station, "board 2 ");
        EXPECT_TRUE(passed.starts_with("board 2 passed, identity 0x000000000002 (")) << passed;
        const CliResult r = station.finish(kWaitMs);
        // The second board passed, yet the exit code is 1: one failed board is enough.
        EXPECT_EQ(r.exitCode, 1) << r.err;
    }
}

// Walks one fixture through four boards, three of which fail at different steps, and requires the
// same cause and message in the line, the event and the record. The table is indexed by board
// number minus one.
TEST_F(CliStation, EachFailedBoardSaysWhereItsRunEndedInItsLineItsEventAndItsRecord)
{
    // Board 1's chip id is never read, board 2's verify never completes and
    // board 3 restarts at its final Reboot without acknowledging it (the
    // two frames after it reach its application); board 4 passes.
    Fixture f(dir, "f");
    ASSERT_TRUE(f.start({"--fault", "drop@0x37#1x3", "--fault", "drop@0x47#1x3", "--fault", "drop@0x4A#1"}));
    CliProcess station;
    ASSERT_TRUE(station.start({"station", "--port", q(f.port()), "--app", q(appPath), "--nvds", q(nvdsPath),
                               "--identity", "nvds:0x10:2", "--identity-range", "1-9", "--record", q(record),
                               "--boards", "4", "--json"}));
    // The message is kept apart from the start of the line because the event and the record hold
    // it alone; a board's line is the two joined, followed by the time.
    struct Expected {
        const char* line;  // the board line without its time
        const char* cause;
        const char* message;
    };
    // Board 1 fails before it is given an identity, so its line names none and the first value,
    // 0x0001, goes to board 2. Boards 2 and 3 got theirs and keep them although they failed, which
    // leaves 0x0003 for board 4.
    const Expected expected[] = {
        {"board 1 failed (identify): ", "identify",
         "Reading chip id is failed!: no response for ReadChipId after 3 attempts"},
        {"board 2 failed (verify), identity 0x0001: ", "verify",
         "Operation Failed!: no status 3 for Verify after 3 attempts"},
        {"board 3 failed (reboot), identity 0x0002: ", "reboot",
         "Operation Failed!: no status 1 for Reboot after 3 attempts; the flash was programmed and verified"},
        {"board 4 passed, identity 0x0003", "", ""},
    };
    for (int board = 1; board <= 4; ++board) {
        SCOPED_TRACE(board);
        const Expected& e = expected[board - 1];
        const std::string line = awaitLine(station, "board " + std::to_string(board) + " ");
        // The expected text is turned into a pattern by putting a backslash before its special
        // characters: $& stands for the character just matched, so (identify) becomes
        // \(identify\). Otherwise the parentheses would form a group and match no parenthesis.
        // Only the time is left as a real pattern.
        EXPECT_TRUE(std::regex_match(line, std::regex(std::regex_replace(std::string(e.line) + e.message,
                                                                         std::regex(R"([.()!;])"), R"(\$&)") +
                                                      " \\([0-9]+\\.[0-9]{3} s\\)")))
            << line;
        if (board < 4) {
            ASSERT_EQ(f.swapBoard(), board + 1);
        }
    }
    const CliResult r = station.finish(kWaitMs);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.err;

    const auto events = eventsOf(r.out, "board");
    const auto rows = exportCsv(record);
    ASSERT_EQ(events.size(), 4u) << r.out;
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(str(events[i], "cause"), expected[i].cause);
        EXPECT_EQ(str(events[i], "message"), expected[i].message);
        EXPECT_EQ(str(events[i], "result"), i < 3 ? "failed" : "passed");
        EXPECT_EQ(rows[i].at("message"), expected[i].message) << "the record says the same";
        EXPECT_EQ(rows[i].at("cause"), expected[i].cause) << "the record says the same";
    }
    // No chip id was read for board 1, which shows as an empty text here; board 2 got past that
    // step before it failed, so its event has one.
    EXPECT_EQ(str(events[0], "chip_id"), "") << "never read";
    EXPECT_EQ(str(events[1], "chip_id"), "0x00002c00");
}

// SIGKILL leaves the station no chance to write anything more, so what the record then says can
// come only from what was stored before and from how a reader judges it. The test follows one row
// from started to interrupted and then checks that a new station skips its identity.
TEST_F(CliStation, KilledStationLeavesAnInterruptedBoardWhoseIdentityIsNeverGivenAgain)
{
    Fixture f(dir, "f");
    ASSERT_TRUE(f.start({"--page-program-ms", "50"}));
    const QStringList common{"station", "--port", q(f.port()), "--app", q(bigAppPath), "--nvds", q(nvdsPath),
                             "--record", q(record), "--identity", "nvds:0x10:6", "--identity-range",
                             "C0:FF:EE:00:00:01-C0:FF:EE:00:00:FF"};
    {
        CliProcess station;
        ASSERT_TRUE(station.start(common));
        ASSERT_NO_FATAL_FAILURE(awaitError(station, "Current is programming 2 page..."));
        // Under way while the station lives.
        auto rows = exportCsv(record);
        // The row is there while the board is still being programmed. Because the identity is
        // stored before the run ends, a kill cannot lose it.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].at("result"), "started");
        station.signal(SIGKILL);
        const CliResult r = station.finish(kWaitMs);
        ASSERT_TRUE(r.finished);
        // -1 stands for a process ended by a signal; an exit code of the program's own would mean
        // that it had ended in an orderly way.
        EXPECT_EQ(r.exitCode, -1) << "killed";
    }
    // Interrupted once the killed station's session falls silent.
    std::vector<CsvRow> rows;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // The change to interrupted does not come at the moment of the kill, so the export is repeated
    // every 100 ms. The loop ends as soon as the row reads anything but started, when the number
    // of rows is wrong, or at the time limit; the checks after it tell these cases apart.
    for (;;) {
        rows = exportCsv(record);
        if (rows.size() != 1 || rows[0].at("result") != "started" || std::chrono::steady_clock::now() > giveUp)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("result"), "interrupted");
    EXPECT_EQ(rows[0].at("identity"), "0xc0ffee000001");
    EXPECT_TRUE(std::regex_match(rows[0].at("started_utc"), kUtc));
    // There is no end time because nobody saw the end; the CSV shows this as an empty field and
    // the JSON export as null.
    EXPECT_EQ(rows[0].at("ended_utc"), "");
    auto jsonRows = exportJsonl(record);
    ASSERT_EQ(jsonRows.size(), 1u);
    EXPECT_EQ(str(jsonRows[0], "result"), "interrupted");
    EXPECT_TRUE(jsonRows[0].value("ended_utc").isNull());

    // The operator puts a new board in and starts the station again.
    ASSERT_TRUE(f.sim.removeBoard());
    // Put in directly: no station is running, so no sync bytes arrive and insertOnceQuiet would
    // wait in vain.
    ASSERT_EQ(f.sim.insertBoard(), 2);
    const CliResult r = runCli(QStringList(common) << "--boards" << "1");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // This is board 1 of the new process but the fixture's second board, which is why the flash is
    // read with number 2 below.
    EXPECT_NE(r.err.find("board 1 passed, identity 0xc0ffee000002 ("), std::string::npos) << r.err;
    const Bytes flash = f.flash(2);
    ASSERT_FALSE(flash.empty());
    EXPECT_EQ(flashAt(flash, kNvdsFlashAddress, nvds.size()), withIdentity(nvds, 0x10, 6, 0xC0FFEE000002));

    rows = exportCsv(record);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].at("result"), "interrupted");
    EXPECT_EQ(rows[0].at("identity"), "0xc0ffee000001");
    EXPECT_EQ(rows[1].at("result"), "passed");
    EXPECT_EQ(rows[1].at("identity"), "0xc0ffee000002");
    const CliResult summary = runCli({"record", "summary", "--record", q(record)});
    // The interrupted board got no verdict: it is apart from the yield.
    const auto all = tableRow(summary.out, {QSysInfo::machineHostName().toStdString(), "(all)"});
    // Two boards, of which one passed and one was interrupted. The yield counts only boards with a
    // verdict, 1 of 1, so it is 100.0%. No --station was given, and the rows stand under the
    // host's name.
    EXPECT_EQ(all, (std::vector<std::string>{QSysInfo::machineHostName().toStdString(), "(all)", "2", "1", "0", "0",
                                             "1", "100.0%", "0", "-"}))
        << summary.out;
}

// On Unix a file can be deleted while a process has it open, and writes to it then go nowhere that
// anyone can find. The station has to notice this before it touches the next board, since that
// board's identity and result would be lost.
TEST_F(CliStation, ARecordFileDeletedWhileTheStationRunsStopsItBeforeTheNextBoard)
{
    Fixture f(dir, "f");
    ASSERT_TRUE(f.start());
    CliProcess station;
    // A limit of 3 keeps it from being the reason for the end: when the station stops at the
    // second board, only the lost record can have stopped it.
    ASSERT_TRUE(station.start({"station", "--port", q(f.port()), "--app", q(appPath), "--record", q(record),
                               "--boards", "3"}));
    const std::string line = awaitLine(station, "board 1 ");
    ASSERT_TRUE(line.starts_with("board 1 passed (")) << line;
    // Someone deletes the record; the next board is not programmed.
    ASSERT_TRUE(std::filesystem::remove(record));
    // The next board is what makes the station turn to its record again; without it the station
    // would only go on waiting.
    ASSERT_EQ(f.swapBoard(), 2);
    const CliResult r = station.finish(kWaitMs);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("the station stopped: cannot write the record " + record +
                         ": the file was deleted, renamed or replaced while the station ran"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("board 2 passed"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(record)) << "nothing made a new, empty record in its place";
    // Board 2 was not programmed.
    ASSERT_TRUE(f.sim.removeBoard());
    const Bytes second = f.flash(2);
    // Either there is no dump for this board, or its application area holds something other than
    // the application.
    EXPECT_TRUE(second.empty() || flashAt(second, kAppFlashAddress, app.size()) != app);
}

// Follows a USB adapter that goes and comes back between two boards: the station must keep its
// count and its record, report both changes, and take the next board without a restart.
TEST_F(CliStation, UnpluggedAdapterIsFoundAgainAndTheNextBoardProgrammed)
{
    Fixture f(dir, "f");
    ASSERT_TRUE(f.start());
    CliProcess station;
    ASSERT_TRUE(station.start({"station", "--port", q(f.port()), "--app", q(appPath), "--record", q(record),
                               "--boards", "2", "--json"}));
    std::string line = awaitLine(station, "board 1 ");
    ASSERT_TRUE(line.starts_with("board 1 passed (")) << line;
    ASSERT_TRUE(f.sim.unplug());
    // Each step waits for the station's word before the next one is taken. If the adapter were
    // plugged in again at once, the station might never see it gone and neither message would
    // appear.
    ASSERT_NO_FATAL_FAILURE(awaitError(station, "waiting for the port: "));
    ASSERT_TRUE(f.sim.plug());
    ASSERT_NO_FATAL_FAILURE(awaitError(station, "port found"));
    ASSERT_EQ(f.swapBoard(), 2);
    line = awaitLine(station, "board 2 ");
    ASSERT_TRUE(line.starts_with("board 2 passed (")) << line;
    const CliResult r = station.finish(kWaitMs);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err;

    const auto lines = r.errLines();
    // The position of the first line with that start, or -1 when there is none. Only passed1 is
    // checked against -1 below: since the others must each be greater than the one before, a
    // missing one fails the comparison as well.
    auto indexOf = [&](const std::string& start) {
        const auto it =
            std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
        return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
    };
    const int passed1 = indexOf("board 1 passed"), gone = indexOf("waiting for the port: "),
              back = indexOf("port found"), passed2 = indexOf("board 2 passed");
    EXPECT_TRUE(passed1 >= 0 && passed1 < gone && gone < back && back < passed2) << r.err;
    EXPECT_GT(lines.at(gone).size(), std::string("waiting for the port: ").size())
        << "the system's reason follows";

    std::vector<std::string> states;
    for (const QJsonObject& e : eventsOf(r.out, "port")) {
        states.push_back(str(e, "state"));
        EXPECT_EQ(str(e, "port"), f.port());
    }
    // The exact list also rules out repeats: one loss and one return, with no flicker between
    // them.
    EXPECT_EQ(states, (std::vector<std::string>{"gone", "back"}));
    const Bytes flash = f.flash(2);
    ASSERT_FALSE(flash.empty());
    EXPECT_EQ(flashAt(flash, kAppFlashAddress, app.size()), app);
    EXPECT_EQ(exportCsv(record).size(), 2u);
}

// A pool of two values meets three boards. The third must not be erased, because it could not be
// given an identity afterwards, and its row says why it was left alone.
TEST_F(CliStation, EmptyIdentityPoolStopsTheFixtureBeforeItTouchesTheBoard)
{
    Fixture f(dir, "f");
    ASSERT_TRUE(f.start());
    // The pool is written in the program's own form: nvds:4:2 with 1-2 becomes offset 0x4, width 2
    // and values of four hex digits, as befits two bytes.
    const std::string reason = "the identity pool nvds:0x4:2:0x0001-0x0002 is used up: every value has been given";
    CliProcess station;
    ASSERT_TRUE(station.start({"station", "--port", q(f.port()), "--app", q(appPath), "--nvds", q(nvdsPath),
                               "--identity", "nvds:4:2", "--identity-range", "1-2", "--record", q(record), "--json"}));
    std::string line = awaitLine(station, "board 1 ");
    ASSERT_TRUE(line.starts_with("board 1 passed, identity 0x0001 (")) << line;
    ASSERT_EQ(f.swapBoard(), 2);
    line = awaitLine(station, "board 2 ");
    ASSERT_TRUE(line.starts_with("board 2 passed, identity 0x0002 (")) << line;
    ASSERT_EQ(f.swapBoard(), 3);
    // Without --boards the station ends only because its one fixture stopped.
    const CliResult r = station.finish(kWaitMs);
    ASSERT_TRUE(r.finished);
    // 4 is the exit code for identities that have run out, here in the middle of a session; a
    // station that finds its range empty at the start uses the same one.
    EXPECT_EQ(r.exitCode, 4) << r.err;
    const auto lines = r.errLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "stopped: " + reason), lines.end()) << r.err;
    EXPECT_NE(r.err.find("board 3 cancelled (identity): " + reason), std::string::npos) << r.err;
    const auto stops = eventsOf(r.out, "stopped");
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(str(stops[0], "why"), "pool-exhausted");
    EXPECT_EQ(str(stops[0], "reason"), reason);
    const auto summaries = eventsOf(r.out, "summary");
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].value("exit").toInt(), 4);

    // Board 3 was never erased or written.
    ASSERT_TRUE(f.sim.removeBoard());
    const Bytes flash = f.flash(3);
    // The size has to be checked first, since all_of is true for an empty vector: a missing dump
    // would otherwise pass as an untouched board.
    ASSERT_EQ(flash.size(), kSimFlashBytes);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t byte) { return byte == 0xFF; }));

    const auto rows = exportCsv(record);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("identity"), "0x0001");
    EXPECT_EQ(rows[1].at("identity"), "0x0002");
    EXPECT_EQ(rows[2].at("result"), "cancelled");
    // The third row is cancelled, not failed, and its identity is empty: the board did nothing
    // wrong and no value was spent on it.
    EXPECT_EQ(rows[2].at("message"), reason);
    EXPECT_EQ(rows[2].at("identity"), "");
}

// Checks what a station says before its first board, in its lines and in its events, and that a
// range with nothing left is refused at the start, before the port sees a single sync byte.
TEST_F(CliStation, TheRecordAndTheSpaceAreNamedFirstAndARangeGivenWholeStopsBeforeAnyBoard)
{
    Fixture f(dir, "f");
    ASSERT_TRUE(f.start());
    // The mac= in front names the identity space; the tests without a name use the space called
    // identity. The list has no --boards: the first run adds it, and the second has to end without
    // it.
    const QStringList station{"station",         "--port", q(f.port()),  "--app",        q(appPath), "--nvds",
                              q(nvdsPath),       "--record", q(record),  "--identity",   "mac=nvds:4:2",
                              "--identity-range", "1-2",    "--json"};
    CliProcess first;
    ASSERT_TRUE(first.start(QStringList(station) << "--boards" << "2"));
    ASSERT_TRUE(awaitLine(first, "board 1 ").starts_with("board 1 passed, identity 0x0001 ("));
    ASSERT_EQ(f.swapBoard(), 2);
    CliResult r = first.finish(kWaitMs);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Before anything else: the record in use, and what the space has given.
    auto lines = r.errLines();
    ASSERT_GE(lines.size(), 3u) << r.err;
    EXPECT_EQ(lines[0], "record: " + record);
    EXPECT_EQ(lines[1], "identity space mac: 0 given, 2 left in 0x0001-0x0002");
    EXPECT_EQ(lines[2], "waiting for board 1");
    // The same as events, before the fixture's first.
    std::vector<std::string> kinds;
    for (const QJsonObject& o : jsonLines(r.out))
        kinds.push_back(str(o, "event"));
    // The position of the first event of a kind, or the length of the list when there is none. The
    // counts checked below make sure that record and identities are really there.
    const auto at = [&](const std::string& kind) { return std::find(kinds.begin(), kinds.end(), kind) - kinds.begin(); };
    EXPECT_LT(at("record"), at("identities"));
    EXPECT_LT(at("identities"), at("waiting"));
    const auto recordEvents = eventsOf(r.out, "record");
    ASSERT_EQ(recordEvents.size(), 1u) << r.out;
    EXPECT_EQ(str(recordEvents[0], "record"), record);
    EXPECT_EQ(str(recordEvents[0], "kind"), "sqlite");
    const auto spaces = eventsOf(r.out, "identities");
    ASSERT_EQ(spaces.size(), 1u) << r.out;
    EXPECT_EQ(str(spaces[0], "space"), "mac");
    EXPECT_EQ(str(spaces[0], "pool"), "nvds:0x4:2:0x0001-0x0002");
    EXPECT_EQ(str(spaces[0], "first"), "0x0001");
    EXPECT_EQ(str(spaces[0], "last"), "0x0002");
    // The -1 is what a missing or non-numeric value would give. With the usual default of 0, a
    // missing given would pass as none given.
    EXPECT_EQ(spaces[0].value("given").toInt(-1), 0);
    EXPECT_EQ(spaces[0].value("left").toInt(-1), 2);
    const auto boards = eventsOf(r.out, "board");
    ASSERT_EQ(boards.size(), 2u);
    EXPECT_EQ(str(boards[1], "identity"), "0x0002");

    // Every value given: the next station says so and never syncs.
    ASSERT_TRUE(f.sim.removeBoard());
    ASSERT_EQ(f.sim.insertBoard(), 3);
    // Counted after the first station has ended, so a second station that touched the port at all
    // would raise it.
    const std::size_t syncs = f.events("sync");
    r = runCli(station);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    // The whole of standard error is compared, so the refusal comes alone: not even the line that
    // names the record is printed before it.
    EXPECT_EQ(r.err, "halyard-cli: every value of 0x0001-0x0002 has been given in the identity space mac on this "
                     "record: give a range with values still to give, or name another space\n");
    for (const char* kind : {"record", "identities", "waiting", "board", "summary"})
        EXPECT_TRUE(eventsOf(r.out, kind).empty()) << kind << " in " << r.out;
    EXPECT_EQ(f.events("sync"), syncs);
    EXPECT_EQ(exportCsv(record).size(), 2u);
}

// The same space redefined as an engineer does when a range runs out or an
// NVDS layout moves: overlapping ranges, another offset, another width, then
// a second space. No value is given twice within a space; a definition the
// space cannot take stops before any board.
TEST_F(CliStation, NoValueIsGivenTwiceInASpaceWhateverItsLaterDefinitions)
{
    Fixture f(dir, "f");
    ASSERT_TRUE(f.start());
    const QStringList common{"station", "--port",    q(f.port()), "--app", q(appPath), "--nvds", q(nvdsPath),
                             "--record", q(record), "--json"};
    // Two boards on one definition; their identities.
    const auto twoBoards = [&](const QString& where, const QString& range) {
        // Runs a station for two boards under one definition and returns their identities in the
        // order the boards finished. The checks inside are EXPECTs because the lambda returns a
        // value and so cannot hold a fatal assertion; swapBoard gives 0 when the swap failed.
        std::vector<std::string> given;
        CliProcess station;
        EXPECT_TRUE(station.start(QStringList(common) << "--identity" << where << "--identity-range" << range
                                                      << "--boards" << "2"));
        for (int board = 1; board <= 2; ++board) {
            EXPECT_NE(f.swapBoard(), 0);
            const std::string line = awaitLine(station, "board " + std::to_string(board) + " ");
            EXPECT_TRUE(line.starts_with("board " + std::to_string(board) + " passed, identity ")) << line;
        }
        const CliResult r = station.finish(kWaitMs);
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        for (const QJsonObject& e : eventsOf(r.out, "board"))
            given.push_back(str(e, "identity"));
        return given;
    };
    // Values are collected by space, in the order given, and not by definition: the rule under
    // test is that a space remembers its values whatever range, offset or width is used next.
    std::map<std::string, std::vector<std::uint64_t>> bySpace;
    const struct {
        const char* where;
        const char* range;
        const char* space;
    } runs[] = {
        {"nvds:0x10:6", "1-100", "identity"},        {"nvds:0x10:6", "1-200", "identity"},
        {"nvds:0x10:6", "2-100", "identity"},        {"nvds:0x20:6", "1-100", "identity"},
        {"nvds:0x10:4", "1-100", "identity"},        {"serial=nvds:0x30:4", "1-100", "serial"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.where) + " " + run.range);
        for (const std::string& value : twoBoards(run.where, run.range))
            bySpace[run.space].push_back(identityValue(value));
    }
    // Five definitions with two boards each give 1 to 10 without a repeat. 1-100 gives 1 and 2,
    // 1-200 goes on with 3 and 4, 2-100 with 5 and 6, the other offset with 7 and 8, and the
    // narrower width with 9 and 10. The serial space starts over at 1.
    EXPECT_EQ(bySpace["identity"], (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(bySpace["serial"], (std::vector<std::uint64_t>{1, 2}));

    // A range given whole, and a width that cannot hold what was given.
    // (A station that wrongly starts waits for a board: bounded by kWaitMs.)
    CliResult r = runCli(QStringList(common) << "--identity" << "nvds:0x10:6" << "--identity-range" << "3-10", kWaitMs);
    // The values 3 to 10 lie within the 1 to 10 already given, so nothing is left although this
    // very range was never used before.
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_EQ(r.err, "halyard-cli: every value of 0x000000000003-0x00000000000a has been given in the identity space "
                     "identity on this record: give a range with values still to give, or name another space\n");
    // Gives 0x10000 and 0x10001, neither of which fits in two bytes. The next command needs them:
    // it asks for a width of 2 in the same space and has to be refused.
    twoBoards("nvds:0x10:6", "0x10000-0x100ff");
    r = runCli(QStringList(common) << "--identity" << "nvds:0x10:2" << "--identity-range" << "1-0xffff", kWaitMs);
    // An unusable definition ends with 2, as a record that cannot be opened does; 4 is kept for a
    // range that has run out.
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err, "halyard-cli: the identity space identity has given values up to 0x010001 on this record, which "
                     "do not fit in 2 bytes: give it a width of 3 bytes or more, or name another space\n");

    // What the space has given, across its definitions, as the next station starts.
    CliProcess station;
    ASSERT_TRUE(station.start(QStringList(common) << "--identity" << "nvds:0x10:4" << "--identity-range" << "1-20"));
    ASSERT_TRUE(station.waitForError("waiting for board 1", kWaitMs)) << station.errorsSoFar();
    station.interrupt();
    r = station.finish(kWaitMs);
    const auto lines = r.errLines();
    ASSERT_GE(lines.size(), 2u);
    // The space has given 1 to 10 and then 0x10000 and 0x10001, 12 in all. Only the first ten lie
    // in 1-20, so 10 of those 20 are left; 20 prints as 0x14, with eight digits for four bytes.
    EXPECT_EQ(lines[1], "identity space identity: 12 given, 10 left in 0x00000001-0x00000014");
    const auto spaces = eventsOf(r.out, "identities");
    ASSERT_EQ(spaces.size(), 1u);
    EXPECT_EQ(spaces[0].value("given").toInt(), 12);
    EXPECT_EQ(spaces[0].value("givenInRange").toInt(), 10);
    // The highest value lies outside the range asked for: it belongs to the space, not to the
    // definition.
    EXPECT_EQ(str(spaces[0], "highest"), "0x00010001");
}

// Kept at namespace scope because the table of cases stores a pointer into this string; a
// temporary would be gone before the case is run.
const std::string kNewerSchemaReason =
    "has schema version 99; this program reads version " + std::to_string(kRecordSchemaVersion);

struct UnusableRecord {
    const char* name;
    // Makes the unusable record in the given folder when its case is reached and returns the path
    // to pass on. Keeping the making in the table lets one loop check three quite different kinds
    // of failure.
    std::function<std::string(const TempFolder&)> make;  // the --record path
    const char* reason;  // the end of the station's message
};

TEST_F(CliStation, RecordThatCannotBeOpenedStopsTheStationBeforeAnyBoard)
{
    Fixture f(dir, "f");
    ASSERT_TRUE(f.start());
    // Three ways to be unusable: a path below a regular file, where nothing can be created even by
    // root; 4096 bytes of x, which lack SQLite's header; and a sound database whose schema version
    // is not the one this program reads.
    const UnusableRecord cases[] = {
        // A folder that cannot take the file, whoever runs the test.
        {"folder is a regular file",
         [](const TempFolder& d) { return d.writeText("plain", "text") + "/record.sqlite"; },
         "unable to open database file"},
        {"not a database",
         [](const TempFolder& d) { return d.writeText("notes.sqlite", std::string(4096, 'x')); },
         "file is not a database"},
        {"another schema version",
         [](const TempFolder& d) {
             // The record is first made in the ordinary way and then only its version number is
             // changed, so the version is the one thing that can be refused.
             const std::string path = d.path("newer.sqlite");
             createRecord(path);
             runSql(path, {"UPDATE schema_version SET version = 99"});
             return path;
         },
         kNewerSchemaReason.c_str()},
    };
    for (const UnusableRecord& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.make(dir);
        const CliResult r = runCli({"station", "--port", q(f.port()), "--app", q(appPath), "--record", q(path),
                                    "--identity", "nvds:0:4", "--identity-range", "1-9", "--nvds", q(nvdsPath),
                                    "--json"});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 2);
        const auto lines = r.errLines();
        // A single line means that the refusal is final: no summary follows, and no identity space
        // is announced for a record that was never opened.
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_TRUE(lines[0].starts_with("halyard-cli: cannot open the record " + path + ": ")) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(c.reason)) << lines[0];
        // The images' checks report as they do for program; no fixture starts.
        for (const char* kind : {"waiting", "board", "stopped", "summary"})
            EXPECT_TRUE(eventsOf(r.out, kind).empty()) << kind << " in " << r.out;
    }
    // The station never synced with the board.
    EXPECT_EQ(f.events("sync"), 0u);
    // The same fixture serves all the cases, so these zeros speak for all of them together.
    EXPECT_EQ(f.events("frame"), 0u);
}

TEST_F(CliStation, RecordInAReadOnlyFolderStopsTheStationBeforeAnyBoard)
{
    // File permissions do not bind root, so the folder would not be locked for it and both paths
    // would open.
    if (::geteuid() == 0)
        GTEST_SKIP() << "run as root, whose writes file permissions do not stop; "
                        "RecordThatCannotBeOpenedStopsTheStationBeforeAnyBoard covers a place root cannot write";
    Fixture f(dir, "f");
    ASSERT_TRUE(f.start());
    const std::string folder = dir.path("locked");
    std::filesystem::create_directory(folder);
    const std::string existing = folder + "/yesterday.sqlite";
    // Has to be made before the folder is locked, since afterwards nothing can be created there.
    ASSERT_NO_FATAL_FAILURE(createRecord(existing));
    // The folder can still be listed and entered but not written. The new record cannot be
    // created, and for the existing one SQLite cannot put its journal beside the file, so a record
    // that is already there is no help either.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    for (const std::string& path : {folder + "/new.sqlite", existing}) {
        SCOPED_TRACE(path);
        const CliResult r = runCli({"station", "--port", q(f.port()), "--app", q(appPath), "--record", q(path)});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.starts_with("halyard-cli: cannot open the record " + path + ": ")) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/new.sqlite"));
    EXPECT_EQ(f.events("sync"), 0u);
    // Write permission is given back so that the temporary folder can delete what is in it.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
}

struct RecordFailure {
    const char* name;
    const char* tag;  // names its files
    // SQL that is run once on the prepared record. RAISE(ABORT) undoes the statement that fired it
    // and hands its text to the program as the error, so the station sees the failure at one
    // chosen write while reads go on working.
    const char* trigger;  // makes the database refuse one write, as a full disk would
    bool secondBoardComes;  // the station waits on after the first board
    const char* firstBoardReads;  // the first board's result in the record afterwards
};

TEST_F(CliStation, RecordThatFailsMidRunStopsTheStationBeforeAnotherBoardIsTouched)
{
    // The first trigger lets one row in and refuses the next, since it looks for a count of at
    // least 1 before the insert. The second lets through updates that leave the result at started
    // and refuses the one that would set the final result.
    const RecordFailure cases[] = {
        // The second board's row cannot be written: that board is never touched.
        {"a new board's row refused", "insert",
         "CREATE TRIGGER full BEFORE INSERT ON boards WHEN (SELECT COUNT(*) FROM boards) >= 1"
         " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
         true, "passed"},
        // The first board's end cannot be written: its row stays started and
        // reads as interrupted; the station takes no further board.
        {"a board's end refused", "update",
         "CREATE TRIGGER full BEFORE UPDATE ON boards WHEN NEW.result <> 'started'"
         " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END",
         false, "interrupted"},
    };
    for (const RecordFailure& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path(std::string(c.tag) + ".sqlite");
        // The order matters: the trigger needs the boards table, and it must be in place before
        // the station opens the record.
        ASSERT_NO_FATAL_FAILURE(createRecord(path));
        ASSERT_NO_FATAL_FAILURE(runSql(path, {c.trigger}));
        Fixture f(dir, c.tag);
        ASSERT_TRUE(f.start());
        CliProcess station;
        ASSERT_TRUE(station.start({"station", "--port", q(f.port()), "--app", q(appPath), "--nvds", q(nvdsPath),
                                   "--identity", "nvds:0:4", "--identity-range", "1-9", "--record", q(path),
                                   "--boards", "3", "--json"}));
        // The closing blank keeps this from matching "waiting for board 1", where the line ends
        // after the number, so the wait is for the board's result.
        ASSERT_NO_FATAL_FAILURE(awaitError(station, "board 1 "));
        // Only in the first case does the station get as far as waiting again and need a second
        // board to reach the refused insert. In the other it stops by itself after the first
        // board, and a swap would wait for sync bytes that no longer come.
        if (c.secondBoardComes) {
            ASSERT_NO_FATAL_FAILURE(awaitError(station, "waiting for board 2"));
            ASSERT_EQ(f.swapBoard(), 2);
        }
        const CliResult r = station.finish(kWaitMs);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const std::string reason = "cannot write the record " + path + ": database or disk is full";
        const auto lines = r.errLines();
        // A board whose end could not be recorded goes aside with the failed ones.
        const std::string firstLine = c.secondBoardComes ? "board 1 passed" : "board 1 failed";
        // An empty text is found in any line, so in the first case only the start of the line
        // counts. In the second the line must also say that the board itself passed and only its
        // record is incomplete.
        const std::string because = c.secondBoardComes ? "" : ": passed, but its record could not be completed: " + reason;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.starts_with(firstLine) && l.find(because) != std::string::npos;
        })) << r.err;
        EXPECT_NE(std::find(lines.begin(), lines.end(), "stopped: " + reason), lines.end()) << r.err;
        EXPECT_NE(std::find(lines.begin(), lines.end(), "halyard-cli: the station stopped: " + reason), lines.end())
            << r.err;
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                                 [](const std::string& l) { return l.starts_with("board 2"); }))
            << r.err;
        const auto stops = eventsOf(r.out, "stopped");
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(str(stops[0], "why"), "record-failed");
        EXPECT_EQ(str(stops[0], "reason"), reason);

        if (c.secondBoardComes) {
            ASSERT_TRUE(f.sim.removeBoard());
            const Bytes flash = f.flash(2);
            ASSERT_EQ(flash.size(), kSimFlashBytes);
            EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t byte) { return byte == 0xFF; }))
                << "board 2 was not touched";
        }
        const auto rows = exportCsv(path);
        // One row in both cases: in the first the second board's row was refused, in the second
        // there was no second board.
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].at("result"), c.firstBoardReads);
        EXPECT_EQ(rows[0].at("identity"), "0x00000001");
    }
}

// Interrupts a station twice, once idle and once in the middle of a board, and then lets a third
// run finish. The same arguments and record are used throughout, so the identities show what each
// interrupt cost: nothing while idle, one value in mid-run.
TEST_F(CliStation, CtrlCCancelsTheBoardUnderWayAndExits130)
{
    Fixture f(dir, "f");
    ASSERT_TRUE(f.start({"--page-program-ms", "50"}));
    const QStringList common{"station", "--port", q(f.port()), "--app", q(bigAppPath), "--nvds", q(nvdsPath),
                             "--record", q(record), "--identity", "nvds:0x10:6", "--identity-range", "1-100", "--json"};

    // While it waits for a board: nothing to record.
    ASSERT_TRUE(f.sim.removeBoard());
    {
        CliProcess station;
        ASSERT_TRUE(station.start(common));
        ASSERT_NO_FATAL_FAILURE(awaitError(station, "waiting for board 1"));
        station.interrupt();
        const CliResult r = station.finish(kWaitMs);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 130) << r.err;
        EXPECT_TRUE(eventsOf(r.out, "board").empty());
        const auto all = tableRow(r.err, {"(all)"});
        ASSERT_GE(all.size(), 2u) << r.err;
        EXPECT_EQ(all[1], "0") << "no board";
        // A station that was only waiting leaves no row, so a record does not fill up with boards
        // that never were.
        EXPECT_TRUE(exportCsv(record).empty());
    }

    // While a board is being programmed: the board is cancelled.
    ASSERT_EQ(f.sim.insertBoard(), 2);
    {
        // The fixture already holds a board when this station starts, so programming begins
        // without a swap.
        CliProcess station;
        ASSERT_TRUE(station.start(common));
        ASSERT_NO_FATAL_FAILURE(awaitError(station, "Current is programming 2 page..."));
        station.interrupt();
        const CliResult r = station.finish(kWaitMs);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 130) << r.err;
        // The start of the text or a newline must come first, so that the pattern matches a line
        // of its own and not the end of another message.
        EXPECT_TRUE(std::regex_search(r.err, std::regex("(^|\n)board 1 cancelled, identity 0x000000000001: cancelled "
                                                        "by the operator \\([0-9]+\\.[0-9]{3} s\\)\n")))
            << r.err;
        const auto boards = eventsOf(r.out, "board");
        ASSERT_EQ(boards.size(), 1u);
        EXPECT_EQ(str(boards[0], "result"), "cancelled");
        const auto summaries = eventsOf(r.out, "summary");
        ASSERT_EQ(summaries.size(), 1u);
        EXPECT_EQ(summaries[0].value("exit").toInt(), 130);
        EXPECT_EQ(summaries[0].value("all").toObject().value("cancelled").toInt(), 1);
        // A cancelled board is counted apart from the failed ones; otherwise the exit code would
        // be 1 and not 130.
        EXPECT_EQ(summaries[0].value("all").toObject().value("failed").toInt(), 0);
    }
    auto rows = exportCsv(record);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("result"), "cancelled");
    EXPECT_EQ(rows[0].at("message"), "cancelled by the operator");
    EXPECT_EQ(rows[0].at("identity"), "0x000000000001");

    // Its erase had begun: the value stays spent when the board is run again.
    const CliResult again = runCli(QStringList(common) << "--boards" << "1");
    // It is the same board in the same fixture: only the station is new. Its identity moves on to
    // 2 all the same.
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_NE(again.err.find("board 1 passed, identity 0x000000000002 ("), std::string::npos) << again.err;
    rows = exportCsv(record);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("identity"), "0x000000000002");
}

// Left alone, either signal would end the process at once, with the row still at started and no
// summary. The test requires that both are handled as Ctrl-C is: the board cancelled, its row
// completed, the summary printed and the exit code 130.
TEST_F(CliStation, HangUpOrTerminateCancelsTheBoardUnderWayAndSumsUp)
{
    Fixture f(dir, "f");
    ASSERT_TRUE(f.start({"--page-program-ms", "50"}));
    const QStringList common{"station", "--port", q(f.port()), "--app", q(bigAppPath), "--nvds", q(nvdsPath),
                             "--record", q(record), "--identity", "nvds:0x10:6", "--identity-range", "1-100", "--json"};
    // SIGHUP: the terminal or the ssh session the station was started from is gone.
    const std::vector<std::pair<int, std::string>> endings{{SIGHUP, "0x000000000001"}, {SIGTERM, "0x000000000002"}};
    // The second run works on the same record, and the first signal's board has spent value 1,
    // hence the expected 2. The order of the pairs therefore matters.
    for (const auto& [number, identity] : endings) {
        SCOPED_TRACE(number);
        CliProcess station;
        ASSERT_TRUE(station.start(common));
        ASSERT_NO_FATAL_FAILURE(awaitError(station, "Current is programming 2 page..."));
        // Sent only after page 2 has begun, so a board is certainly under way and there is
        // something to cancel.
        station.signal(number);
        const CliResult r = station.finish(kWaitMs);
        ASSERT_TRUE(r.finished) << "not ended by the signal itself";
        EXPECT_EQ(r.exitCode, 130) << r.err;
        EXPECT_NE(r.err.find("board 1 cancelled, identity " + identity + ": cancelled by the operator ("),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(" summary, "), std::string::npos) << r.err;
        const auto summaries = eventsOf(r.out, "summary");
        ASSERT_EQ(summaries.size(), 1u) << r.out;
        EXPECT_EQ(summaries[0].value("exit").toInt(), 130);
        EXPECT_EQ(summaries[0].value("all").toObject().value("cancelled").toInt(), 1);
    }
    const auto rows = exportCsv(record);
    ASSERT_EQ(rows.size(), 2u);
    for (const CsvRow& row : rows) {
        EXPECT_EQ(row.at("result"), "cancelled");
        // An end time shows that the station wrote the end itself; a station killed outright
        // leaves this field empty.
        EXPECT_TRUE(std::regex_match(row.at("ended_utc"), kUtc)) << "completed";
    }
}

// Takes away the reader of standard output, then that of standard error, and checks on the stream
// that is left that the station cancels its board and completes its row. Writing to a pipe without
// a reader raises SIGPIPE, which by default would end the process on the spot.
TEST_F(CliStation, ReaderThatClosesItsPipeEndsTheStationAsAFailureWithItsRowsCompleted)
{
    Fixture f(dir, "f");
    ASSERT_TRUE(f.start({"--page-program-ms", "50"}));
    const QStringList args{"station", "--port", q(f.port()), "--app", q(bigAppPath), "--nvds", q(nvdsPath),
                           "--record", q(record), "--identity", "nvds:0x10:6", "--identity-range", "1-100", "--json"};
    struct Case {
        int stream;  // the one whose reader goes
        const char* identity;
    };
    for (const Case& c : {Case{STDOUT_FILENO, "0x000000000001"}, Case{STDERR_FILENO, "0x000000000002"}}) {
        SCOPED_TRACE(c.stream);
        int ends[2];
        // Close-on-exec keeps the station from inheriting the pipe's own two descriptors. If it
        // held a copy of the read end, closing ours would leave the pipe with a reader and the
        // write would not fail. The copy that dup2 makes does not carry the flag, so the station's
        // stream stays open.
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        CliProcess station;
        const int writeEnd = ends[1];
        const int stream = c.stream;
        // Runs in the child between fork and exec, where only async-signal-safe calls may be made;
        // dup2 is one. It puts the test's pipe in place of the stream that the process class had
        // set up. The two numbers are captured by value.
        station.setChildProcessModifier([writeEnd, stream] { ::dup2(writeEnd, stream); });
        ASSERT_TRUE(station.start(args));
        ::close(ends[1]);
        // Seen on the other stream (the JSON status event carries the text too).
        const std::string programming = "Current is programming 2 page...";
        // The stream under test no longer goes to the process class, so the moment to act is read
        // from the other one.
        if (c.stream == STDOUT_FILENO)
            ASSERT_NO_FATAL_FAILURE(awaitError(station, programming));
        else
            ASSERT_TRUE(station.waitForOutput(programming, kWaitMs)) << station.outputSoFar();
        // The reader takes the first lines, as `head` does, and goes.
        std::string first;
        pollfd readable{ends[0], POLLIN, 0};
        char buffer[4096];
        // Poll with a time-out of 0 asks only whether data is there now, so the loop takes what
        // has arrived and never blocks, even though the station goes on writing. It ends when the
        // pipe is drained.
        while (::poll(&readable, 1, 0) == 1 && (readable.revents & POLLIN) != 0) {
            const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            first.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(ends[0]);
        // Shows that the redirected stream was in use before its reader went, so what follows is
        // the loss of a working reader and not a stream that never worked.
        EXPECT_NE(first.find(programming), std::string::npos) << first;

        const CliResult r = station.finish(kWaitMs);
        ASSERT_TRUE(r.finished) << "hung";
        // 1 and not 130, although the board's text says cancelled by the operator: nobody asked
        // for the end, so it counts as a failure.
        EXPECT_EQ(r.exitCode, 1) << "not ended by SIGPIPE: " << r.err;
        const std::string cancelled = std::string("board 1 cancelled, identity ") + c.identity;
        // Each case can be judged only on the stream that still has a reader. With standard output
        // gone, the lines on standard error also name the reason; with standard error gone, the
        // JSON events carry the result and the exit code.
        if (c.stream == STDOUT_FILENO) {
            EXPECT_NE(r.err.find(cancelled + ": cancelled by the operator ("), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(" summary, "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("halyard-cli: the station stopped: standard output could not be written: Broken "
                                 "pipe\n"),
                      std::string::npos)
                << r.err;
        } else {
            const auto boards = eventsOf(r.out, "board");
            ASSERT_EQ(boards.size(), 1u) << r.out;
            EXPECT_EQ(str(boards[0], "result"), "cancelled");
            const auto summaries = eventsOf(r.out, "summary");
            ASSERT_EQ(summaries.size(), 1u) << r.out;
            EXPECT_EQ(summaries[0].value("exit").toInt(), 1);
            EXPECT_EQ(summaries[0].value("all").toObject().value("cancelled").toInt(), 1);
        }
    }
    const auto rows = exportCsv(record);
    // One row for each of the two runs, both with an end time: losing a reader does not keep the
    // station from writing to its record.
    ASSERT_EQ(rows.size(), 2u);
    for (const CsvRow& row : rows) {
        EXPECT_EQ(row.at("result"), "cancelled");
        EXPECT_TRUE(std::regex_match(row.at("ended_utc"), kUtc)) << "completed";
    }
}

// Goes through the choice of record from start to end: program records only when told to, a
// station falls back to the user's own record, and reading creates none. The data folder and the
// working folder are passed to each run that depends on them, so the real user's record stays out
// of the test.
TEST_F(CliStation, ProgramRecordsOneBoardOnlyWithRecord)
{
    SimProcess sim;
    const std::string dump = dir.path("flash.bin");
    ASSERT_TRUE(sim.start({"--quiet", "--flash-dump", dump}));
    // A range of just two values, so that the third of the runs below finds it used up.
    const QStringList identity{"--identity", "nvds:0x10:6", "--identity-range", "C0:FF:EE:00:00:01-C0:FF:EE:00:00:02"};
    const QStringList program{"program", "--port", q(sim.port()), "--app", q(appPath), "--nvds", q(nvdsPath)};
    const std::string host = QSysInfo::machineHostName().toStdString();

    // The identity without a record to keep it in.
    CliResult r = runCli(QStringList(program) << identity);
    // Refused as wrong usage: without a record nothing would remember the value, and the next run
    // could give it again.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.starts_with("halyard-cli: --identity needs --record")) << r.err;

    // Without --record nothing is recorded, not even in the default record.
    const std::string work = dir.path("work");
    std::filesystem::create_directory(work);
    const QString dataHome = q(dir.path("data"));
    // Where the default record belongs when the data folder is the one passed in. It must not
    // exist after a plain program run and must exist after a station without --record.
    const std::string defaultRecord = dir.path("data") + "/halyard/record.sqlite";
    r = runCli(program, kCliTimeoutMs, q(work), dataHome);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("record: "), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(defaultRecord));
    EXPECT_FALSE(std::filesystem::exists(work + "/halyard-record.sqlite"));

    // Two boards take the pool's two values, each run first naming the
    // record and what the space has given; a third run finds the range
    // given whole and stops before its board.
    std::uint64_t given = 0;
    // given is what the record should already hold when the run starts: the first run reads 0
    // given, 2 left, the second 1 given, 1 left.
    for (std::uint64_t value : {0xC0FFEE000001ull, 0xC0FFEE000002ull}) {
        // The dump of the run before is removed, so the one read below can only come from this
        // run.
        std::filesystem::remove(dump);
        r = runCli(QStringList(program) << "--record" << q(record) << identity);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const auto lines = r.errLines();
        ASSERT_GE(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0], "record: " + record);
        EXPECT_EQ(lines[1], "identity space identity: " + std::to_string(given) + " given, " +
                                std::to_string(2 - given) + " left in 0xc0ffee000001-0xc0ffee000002");
        EXPECT_EQ(lines.back(), "Operation Successful!");
        const Bytes flash = readFlashDump(q(dump));
        ASSERT_FALSE(flash.empty());
        EXPECT_EQ(flashAt(flash, kNvdsFlashAddress, nvds.size()), withIdentity(nvds, 0x10, 6, value));
        ++given;
    }
    std::filesystem::remove(dump);
    r = runCli(QStringList(program) << "--record" << q(record) << identity);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_EQ(r.err, "halyard-cli: every value of 0xc0ffee000001-0xc0ffee000002 has been given in the identity space "
                     "identity on this record: give a range with values still to give, or name another space\n");
    // The dump was removed just before, and a run that reached the board would have written it
    // again, so its absence shows that the board was left alone.
    EXPECT_FALSE(std::filesystem::exists(dump)) << "no board was run";

    const auto rows = exportCsv(record);
    ASSERT_EQ(rows.size(), 2u);
    const std::vector<std::string> expected{"0xc0ffee000001", "0xc0ffee000002"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].at("station"), host);
        EXPECT_EQ(rows[i].at("port"), sim.port());
        // Each program run counts its single board as 1, so the two rows differ by identity and
        // time, not by number.
        EXPECT_EQ(rows[i].at("board"), "1");
        EXPECT_EQ(rows[i].at("result"), "passed");
        EXPECT_EQ(rows[i].at("identity"), expected[i]);
    }
    r = runCli({"record", "summary", "--record", q(record)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Two boards, both passed, none failed, cancelled or interrupted, and none under way; the - in
    // the last column stands for no causes.
    EXPECT_EQ(tableRow(r.out, {host, sim.port()}),
              (std::vector<std::string>{host, sim.port(), "2", "2", "0", "0", "0", "100.0%", "0", "-"}))
        << r.out;

    // A station without --record keeps the user's own record, and one
    // started from another folder continues it.
    const std::string otherWork = dir.path("other");
    std::filesystem::create_directory(otherWork);
    // No --record here, which is the point: the two runs below differ only in the folder they
    // start from. The range starts at 1, since the default record is new and knows nothing of the
    // values given in the other one.
    const QStringList station{"station",  "--port",           q(sim.port()), "--app", q(appPath), "--nvds", q(nvdsPath),
                              "--boards", "1",                "--identity",  "nvds:0x10:6",
                              "--identity-range", "1-100"};
    r = runCli(station, kCliTimeoutMs, q(work), dataHome);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(defaultRecord));
    // The mask drops bits beyond the ordinary ones before the comparison. owner_all is 0700: any
    // right for the group or for others would fail.
    EXPECT_EQ(std::filesystem::status(std::filesystem::path(defaultRecord).parent_path()).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all)
        << "the record's own folder is the user's alone";
    EXPECT_NE(r.err.find("board 1 passed, identity 0x000000000001 ("), std::string::npos) << r.err;
    r = runCli(station, kCliTimeoutMs, q(otherWork), dataHome);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = r.errLines();
    ASSERT_GE(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines[0], "record: " + defaultRecord);
    // The second station finds the value given by the first, though it was started elsewhere: 1 of
    // 100 is gone, 99 are left, and 100 prints as 0x64.
    EXPECT_EQ(lines[1], "identity space identity: 1 given, 99 left in 0x000000000001-0x000000000064");
    EXPECT_NE(r.err.find("board 1 passed, identity 0x000000000002 ("), std::string::npos) << r.err;
    for (const std::string& folder : {work, otherWork})
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder << ": nothing is left in the working folder";
    // record export reads the same record, from wherever it is run.
    r = runCli({"record", "export"}, kCliTimeoutMs, q(dir.path("")), dataHome);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The header and one row for each of the two stations.
    EXPECT_EQ(r.outLines().size(), 3u) << r.out;

    // Reading never makes a record.
    r = runCli({"record", "export", "--record", q(dir.path("none.sqlite"))});
    // A missing record is an error with exit code 1. It is not read as an empty one, and the check
    // below makes sure that the attempt did not create the file.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "halyard-cli: no production record at " + dir.path("none.sqlite") + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path("none.sqlite")));
}

}  // namespace
}  // namespace halyard::test
