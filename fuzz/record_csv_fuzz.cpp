// Fuzz target for the record's CSV export: one to four board records with
// arbitrary texts (bytes that break CSV, such as "," "\"" CR LF and blanks,
// come often) go through recordsCsv, and a small strict RFC 4180 reader here
// reads the export back. Checks: the export reads without a fault, its first
// line is the header, and each further line holds exactly the fields of its
// record, formatted here on their own (hex ids, the result's name, the
// seconds, the cause's code); the export is the header and recordCsvLine of
// each record. The JSON Lines form of the first record is checked to stay on
// one line.
#include "fuzz/fuzz_input.h"
#include "production/board_record.h"
#include "production/record_export.h"
#include "production/utc_time.h"

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using halyard::BoardRecord;
using halyard::RunProvenance;
using halyard::fuzz::FuzzInput;

namespace {

using Row = std::vector<std::string>;

// Reads CSV as RFC 4180 defines it, with "\n" line ends as the export writes
// them: a quoted field holds anything, quotes doubled; an unquoted field holds
// no quote, CR or LF; every line, the last one too, ends in "\n". Nothing on
// a malformed text.
std::optional<std::vector<Row>> readCsv(std::string_view text)
{
    std::vector<Row> rows;
    std::size_t pos = 0;
    while (pos < text.size()) {
        Row row;
        for (;;) {
            std::string field;
            if (text[pos] == '"') {
                for (++pos;; ++pos) {
                    if (pos >= text.size())
                        return std::nullopt;  // no closing quote
                    if (text[pos] == '"') {
                        if (pos + 1 < text.size() && text[pos + 1] == '"') {
                            field += '"';
                            ++pos;
                            continue;
                        }
                        ++pos;
                        break;
                    }
                    field += text[pos];
                }
                if (pos >= text.size() || (text[pos] != ',' && text[pos] != '\n'))
                    return std::nullopt;  // something after the closing quote, or no line end
            } else {
                while (pos < text.size() && text[pos] != ',' && text[pos] != '\n') {
                    if (text[pos] == '"' || text[pos] == '\r')
                        return std::nullopt;
                    field += text[pos++];
                }
                if (pos >= text.size())
                    return std::nullopt;  // the last line has no line end
            }
            row.push_back(std::move(field));
            if (text[pos++] == '\n')
                break;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Row splitHeader(std::string_view header)
{
    Row fields(1);
    for (const char c : header) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// Texts: raw bytes, except that the top sixteen byte values stand for the
// characters that matter to CSV and JSON, so that mutations find them.
std::string fuzzText(FuzzInput& in)
{
    static constexpr char kSpecial[] = {',', '"', '\r', '\n', ' ', '\t', '\0', '\\',
                                        ';', '\x7f', '\x1f', '\'', '=', '@', '+', '-'};
    std::string text;
    for (const std::uint8_t b : in.bytes(in.byte() % 48))
        text += b >= 0xF0 ? kSpecial[b - 0xF0] : static_cast<char>(b);
    return text;
}

std::uint32_t fuzzU32(FuzzInput& in) { return static_cast<std::uint32_t>(in.word()) << 16 | in.word(); }

// A time of the record's form (so that the seconds are worked out from two
// times), or any text.
std::string fuzzTime(FuzzInput& in)
{
    if ((in.byte() & 1) == 0)
        return fuzzText(in);
    // From the start of year 0 to the end of year 9999, the times that the
    // record's form can write.
    constexpr std::int64_t kYear0 = -62167219200000;
    constexpr std::int64_t kYear10000 = 253402300800000;
    const std::uint64_t pick = static_cast<std::uint64_t>(fuzzU32(in)) << 16 | in.word();
    return halyard::utcText(kYear0 + static_cast<std::int64_t>(pick % static_cast<std::uint64_t>(kYear10000 - kYear0)));
}

std::optional<halyard::ImageFacts> fuzzImage(FuzzInput& in, std::uint8_t present)
{
    if (!present)
        return std::nullopt;
    halyard::ImageFacts image;
    image.fileName = fuzzText(in);
    image.size = fuzzU32(in);
    image.crc16 = in.word();
    // What proves the image: texts as the record keeps them (the CSV writes
    // whatever it is given), and one of the three proof methods.
    image.fileSha256 = fuzzText(in);
    image.writtenSha256 = fuzzText(in);
    image.proof = static_cast<halyard::ProofMethod>(in.byte() % 3);
    return image;
}

BoardRecord fuzzRecord(FuzzInput& in)
{
    BoardRecord record;
    const std::uint8_t present = in.byte();  // one bit per optional value
    const std::uint8_t more = in.byte();
    record.station = fuzzText(in);
    record.port = fuzzText(in);
    record.board = fuzzU32(in);
    record.startedUtc = fuzzTime(in);
    record.endedUtc = fuzzTime(in);
    record.result = static_cast<halyard::BoardResult>(more % 5);
    record.message = fuzzText(in);
    if (present & 0x01) {
        record.identityWidth = 1 + (more >> 3) % 8;
        const std::uint64_t value = static_cast<std::uint64_t>(fuzzU32(in)) << 32 | fuzzU32(in);
        record.identity = record.identityWidth == 8 ? value : value & ((std::uint64_t{1} << (8 * record.identityWidth)) - 1);
    }
    if (present & 0x02)
        record.bootloaderVersion = fuzzU32(in);
    if (present & 0x04)
        record.chipId = fuzzU32(in);
    if (present & 0x08)
        record.flashId = fuzzU32(in);
    record.app = fuzzImage(in, present & 0x10);
    record.nvds = fuzzImage(in, present & 0x20);
    record.data = fuzzImage(in, present & 0x40);
    if (present & 0x80)
        record.totalMs = fuzzU32(in);
    // The columns added since the first version: the cause and the space.
    const std::size_t cause = in.byte() % (std::size(halyard::kFailureCauses) + 1);
    record.cause = cause == 0 ? halyard::FailureCause::None : halyard::kFailureCauses[cause - 1].cause;
    record.identitySpace = fuzzText(in);
    // And since: the OTA loader, the read-back time and where the board came from.
    const std::uint8_t since = in.byte();
    record.ota = fuzzImage(in, since & 0x01);
    if (since & 0x02)
        record.readbackMs = fuzzU32(in);
    RunProvenance& p = record.provenance;
    if (since & 0x04) {
        p.jobName = fuzzText(in);
        p.jobVersion = fuzzText(in);
        p.jobDigest = fuzzText(in);
        p.jobSigned = (since & 0x08) != 0;
        p.jobSigner = fuzzText(in);
    }
    p.lot = fuzzText(in);
    p.operatorName = fuzzText(in);
    p.toolVersion = fuzzText(in);
    p.host = fuzzText(in);
    return record;
}

const char* causeCodeOf(halyard::FailureCause cause)
{
    for (const halyard::FailureCauseInfo& info : halyard::kFailureCauses)
        if (info.cause == cause)
            return info.code;
    return "";
}

std::string hexOf(std::uint64_t value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%0*" PRIx64, digits, value);
    return text;
}

template <typename T>
std::string optionalHexOf(const std::optional<T>& value, int digits)
{
    return value ? hexOf(*value, digits) : std::string();
}

// Milliseconds as seconds with three decimals, "-" in front when negative.
std::string secondsOf(std::int64_t ms)
{
    const std::uint64_t magnitude = ms < 0 ? 0 - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms);
    char text[40];
    std::snprintf(text, sizeof text, "%s%" PRIu64 ".%03" PRIu64, ms < 0 ? "-" : "", magnitude / 1000,
                  magnitude % 1000);
    return text;
}

std::string expectedSeconds(const BoardRecord& record)
{
    if (record.totalMs)
        return secondsOf(*record.totalMs);
    const auto start = halyard::parseUtcText(record.startedUtc);
    const auto end = halyard::parseUtcText(record.endedUtc);
    return start && end ? secondsOf(*end - *start) : std::string();
}

void addImage(Row& row, const std::optional<halyard::ImageFacts>& image)
{
    row.push_back(image ? image->fileName : std::string());
    row.push_back(image ? hexOf(image->crc16, 4) : std::string());
}

Row expectedRow(const BoardRecord& record)
{
    static const char* const kResults[] = {"started", "passed", "failed", "cancelled", "interrupted"};
    Row row{record.station, record.port, std::to_string(record.board), record.startedUtc, record.endedUtc,
            kResults[static_cast<int>(record.result)], record.message,
            record.identity ? hexOf(*record.identity, 2 * static_cast<int>(record.identityWidth)) : std::string(),
            optionalHexOf(record.bootloaderVersion, 8), optionalHexOf(record.chipId, 8),
            optionalHexOf(record.flashId, 8)};
    addImage(row, record.app);
    addImage(row, record.nvds);
    addImage(row, record.data);
    row.push_back(expectedSeconds(record));
    row.push_back(causeCodeOf(record.cause));
    row.push_back(record.identitySpace);
    for (const auto* image : {&record.app, &record.nvds, &record.data}) {
        row.push_back(*image ? (*image)->fileSha256 : std::string());
        row.push_back(*image ? (*image)->writtenSha256 : std::string());
        row.push_back(*image ? halyard::proofMethodName((*image)->proof) : "");
    }
    addImage(row, record.ota);
    row.push_back(record.ota ? record.ota->fileSha256 : std::string());
    row.push_back(record.ota ? record.ota->writtenSha256 : std::string());
    row.push_back(record.ota ? halyard::proofMethodName(record.ota->proof) : "");
    const RunProvenance& p = record.provenance;
    row.push_back(p.jobName);
    row.push_back(p.jobVersion);
    row.push_back(p.hasJob() ? p.jobDigest : std::string(halyard::kNoJobText));
    row.push_back(p.hasJob() ? (p.jobSigned ? "1" : "0") : "");
    row.push_back(p.jobSigner);
    row.push_back(p.lot);
    row.push_back(p.operatorName);
    row.push_back(p.toolVersion);
    row.push_back(p.host);
    return row;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    std::vector<BoardRecord> records(1 + in.byte() % 4);
    for (BoardRecord& record : records)
        record = fuzzRecord(in);

    const std::string csv = halyard::recordsCsv(records);
    const auto rows = readCsv(csv);
    FUZZ_CHECK(rows.has_value());
    FUZZ_CHECK(rows->size() == records.size() + 1);
    FUZZ_CHECK((*rows)[0] == splitHeader(halyard::kRecordCsvHeader));
    std::string lines = std::string(halyard::kRecordCsvHeader) + "\n";
    for (std::size_t i = 0; i < records.size(); ++i) {
        FUZZ_CHECK((*rows)[i + 1] == expectedRow(records[i]));
        lines += halyard::recordCsvLine(records[i]) + "\n";
    }
    FUZZ_CHECK(csv == lines);

    // The JSON Lines form of the first record keeps it on one line.
    const std::string json = halyard::recordJson(records.front());
    FUZZ_CHECK(json.size() >= 2 && json.front() == '{' && json.back() == '}');
    for (const char c : json)
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20);
    return 0;
}
