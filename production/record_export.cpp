// CSV, JSON Lines and the yield summary of the production record.
#include "production/record_export.h"

#include "production/text_table.h"
#include "production/utc_time.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>

namespace halyard {

namespace {

constexpr unsigned kIdDigits = 8;     // version, chip id, flash id: 32 bits
constexpr unsigned kCrc16Digits = 4;

// An unknown value becomes an empty text, which the CSV shows as an empty field and textOrNull()
// turns into null.
std::string optionalHex(const std::optional<std::uint32_t>& value, unsigned digits)
{
    return value ? hexText(*value, digits) : std::string();
}

// Asks for two digits per byte of the identity's width, so leading zeros stay: a 6-byte identity
// is written with twelve digits, however small its value.
std::string identityText(const BoardRecord& record)
{
    return record.identity ? hexText(*record.identity, 2 * record.identityWidth) : std::string();
}

// Writes both columns even without an image, since leaving them out would shift every later value
// away from its heading.
void appendCsvImage(std::string& line, const std::optional<ImageFacts>& image)
{
    line += ',' + csvField(image ? image->fileName : std::string());
    line += ',' + (image ? hexText(image->crc16, kCrc16Digits) : std::string());
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    for (const char c : text) {
        // Plain char may be signed: without this cast a byte of 0x80 or above could turn negative,
        // pass the test for control characters below and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

// Builds one JSON object, member by member.
class JsonObject {
public:
    void text(const char* name, std::string_view value) { member(name, jsonString(value)); }
    // Empty text counts as unknown here, while text() would write it as "".
    void textOrNull(const char* name, const std::string& value) { member(name, value.empty() ? "null" : jsonString(value)); }
    template <typename T>
    void number(const char* name, const std::optional<T>& value)
    {
        member(name, value ? std::to_string(*value) : "null");
    }
    std::string done() const { return m_text + "}"; }

private:
    // The value goes in as it is, so callers must hand over finished JSON: a quoted string, a
    // number or null. The text starts as "{", so a size above 1 means that a member is already
    // there and a comma is due.
    void member(const char* name, const std::string& value)
    {
        m_text += (m_text.size() > 1 ? "," : "") + jsonString(name) + ":" + value;
    }
    std::string m_text = "{";
};

// All three members appear even without an image, then as null, so the objects keep the same set
// of names.
void addJsonImage(JsonObject& json, const char* area, const std::optional<ImageFacts>& image)
{
    const std::string name(area);
    json.textOrNull((name + "_file").c_str(), image ? image->fileName : std::string());
    json.number((name + "_size").c_str(), image ? std::optional(image->size) : std::nullopt);
    json.textOrNull((name + "_crc16").c_str(), image ? hexText(image->crc16, kCrc16Digits) : std::string());
}

struct Tally {
    unsigned passed = 0, failed = 0, cancelled = 0, interrupted = 0;

    void add(BoardResult result)
    {
        switch (result) {
        case BoardResult::Passed: ++passed; break;
        case BoardResult::Failed: ++failed; break;
        case BoardResult::Cancelled: ++cancelled; break;
        case BoardResult::Interrupted: ++interrupted; break;
        // A board still under way has no outcome yet and must not lower the yield.
        case BoardResult::Started: break;
        }
    }
    void add(const Tally& other)
    {
        passed += other.passed;
        failed += other.failed;
        cancelled += other.cancelled;
        interrupted += other.interrupted;
    }
    // The yield divides by this sum, so cancelled and interrupted boards count against it: 8
    // passed, 1 failed and 1 cancelled give 8 of 10, "80.0%".
    unsigned boards() const { return passed + failed + cancelled + interrupted; }
    std::string yield() const { return yieldText(passed, boards()); }
};

}  // namespace

std::string csvField(std::string_view text)
{
    // The empty test must come before front() and back(), which are undefined on an empty text. An
    // empty field stays unquoted.
    const bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
                       (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    if (!quote)
        return std::string(text);
    std::string out = "\"";
    for (const char c : text) {
        // A quote is written twice, so say "hi" becomes "say ""hi""".
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string recordSeconds(const BoardRecord& record)
{
    std::optional<std::int64_t> ms;
    // The run's own duration wins over the wall-clock times. The fallback needs both times to
    // parse; a board without a readable end gets an empty text.
    if (record.totalMs) {
        ms = *record.totalMs;
    } else if (const auto start = parseUtcText(record.startedUtc), end = parseUtcText(record.endedUtc); start && end) {
        ms = *end - *start;
    }
    if (!ms)
        return {};
    char text[32];
    // The sign is written separately because the whole seconds can be zero: -500 ms divides to 0
    // and would lose its minus, but comes out as "-0.500". 12345 ms gives 12 and 345, hence
    // "12.345".
    std::snprintf(text, sizeof text, "%s%lld.%03lld", *ms < 0 ? "-" : "", static_cast<long long>(std::llabs(*ms) / 1000),
                  static_cast<long long>(std::llabs(*ms) % 1000));
    return text;
}

// The order of the fields must match kRecordCsvHeader, so a new column has to be added at the same
// place in both. The result name and the hex texts bypass csvField(), so they must not contain a
// comma or a quote.
std::string recordCsvLine(const BoardRecord& record)
{
    std::string line = csvField(record.station);
    line += ',' + csvField(record.port);
    line += ',' + std::to_string(record.board);
    line += ',' + csvField(record.startedUtc);
    line += ',' + csvField(record.endedUtc);
    line += ',' + std::string(boardResultName(record.result));
    line += ',' + csvField(record.message);
    line += ',' + identityText(record);
    line += ',' + optionalHex(record.bootloaderVersion, kIdDigits);
    line += ',' + optionalHex(record.chipId, kIdDigits);
    line += ',' + optionalHex(record.flashId, kIdDigits);
    appendCsvImage(line, record.app);
    appendCsvImage(line, record.nvds);
    appendCsvImage(line, record.data);
    line += ',' + recordSeconds(record);
    return line;
}

std::string recordsCsv(const std::vector<BoardRecord>& records)
{
    std::string out = std::string(kRecordCsvHeader) + "\n";
    for (const BoardRecord& record : records)
        out += recordCsvLine(record) + "\n";
    return out;
}

std::string recordJson(const BoardRecord& record)
{
    JsonObject json;
    json.text("station", record.station);
    json.text("port", record.port);
    // number() deduces its type from an optional and a plain value would not match, hence the
    // wrapping.
    json.number("board", std::optional(record.board));
    json.text("started_utc", record.startedUtc);
    json.textOrNull("ended_utc", record.endedUtc);
    json.text("result", boardResultName(record.result));
    json.text("message", record.message);
    json.textOrNull("identity", identityText(record));
    json.textOrNull("identity_pool", record.identityPool);
    json.textOrNull("version", optionalHex(record.bootloaderVersion, kIdDigits));
    json.textOrNull("chip_id", optionalHex(record.chipId, kIdDigits));
    json.textOrNull("flash_id", optionalHex(record.flashId, kIdDigits));
    addJsonImage(json, "app", record.app);
    addJsonImage(json, "nvds", record.nvds);
    addJsonImage(json, "data", record.data);
    json.number("erase_ms", record.eraseMs);
    json.number("program_ms", record.programMs);
    json.number("verify_ms", record.verifyMs);
    json.number("total_ms", record.totalMs);
    return json.done();
}

std::string recordsJsonl(const std::vector<BoardRecord>& records)
{
    std::string out;
    for (const BoardRecord& record : records)
        out += recordJson(record) + "\n";
    return out;
}

std::string recordSummary(const std::vector<BoardRecord>& records)
{
    // The nested maps sort the rows by station, then port. Indexing creates the tally even for a
    // started board, so a port with nothing else still gets a row, with 0 boards and "-".
    std::map<std::string, std::map<std::string, Tally>> stations;
    for (const BoardRecord& record : records)
        stations[record.station][record.port].add(record.result);

    std::vector<std::vector<std::string>> rows{
        {"station", "port", "boards", "passed", "failed", "cancelled", "interrupted", "yield"}};
    auto addRow = [&rows](const std::string& station, const std::string& port, const Tally& tally) {
        rows.push_back({station, port, std::to_string(tally.boards()), std::to_string(tally.passed),
                        std::to_string(tally.failed), std::to_string(tally.cancelled),
                        std::to_string(tally.interrupted), tally.yield()});
    };
    for (const auto& [station, ports] : stations) {
        Tally total;
        for (const auto& [port, tally] : ports) {
            addRow(station, port, tally);
            // The station's yield comes from summed counts, not from averaged percentages: ports
            // with 1 of 1 and 1 of 3 passed give 2 of 4, "50.0%".
            total.add(tally);
        }
        addRow(station, "(all)", total);
    }

    // Station and port are the two left-aligned text columns.
    return alignedTable(rows, 2);
}

}  // namespace halyard
