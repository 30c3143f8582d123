// Intel HEX decoding in two passes over the text: the first checks every
// record and measures the span of the data, the second (only when the span
// fits the image) writes the bytes and catches records that overlap. The only
// allocation is the overlap map, sized by the image buffer, never by the file.
#include "images/intel_hex.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace halyard {
namespace {

enum RecordType : std::uint8_t {
    kData = 0x00,
    kEndOfFile = 0x01,
    kExtendedSegmentAddress = 0x02,
    kExtendedLinearAddress = 0x04,
    kStartLinearAddress = 0x05,
};

// Record types that are accepted, with the data length each must carry
// (-1: any length).
struct RecordRule {
    std::uint8_t type;
    int dataLength;
};
constexpr RecordRule kRecordRules[] = {
    {kData, -1},
    {kEndOfFile, 0},
    {kExtendedSegmentAddress, 2},
    {kExtendedLinearAddress, 2},
    {kStartLinearAddress, 4},
};

// Length, two address bytes, type and checksum around the data.
constexpr std::size_t kRecordOverheadBytes = 5;

struct Record {
    std::uint8_t type = 0;
    std::uint16_t offset = 0;
    std::uint8_t count = 0;
    std::array<std::uint8_t, 255> data{};
};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string hexByteText(std::uint8_t value)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[value >> 4], kDigits[value & 0xF]};
}

// Parses one line (without its line end). Returns the reason when the line is
// not a valid record.
std::optional<std::string> parseRecord(std::string_view line, Record& record)
{
    if (line.front() != ':')
        return "the line does not start with ':'";
    const std::string_view digits = line.substr(1);
    for (char c : digits)
        if (hexDigit(c) < 0)
            return "unexpected character in the record";
    if (digits.size() % 2 != 0)
        return "odd number of hexadecimal digits";
    const std::size_t byteCount = digits.size() / 2;
    if (byteCount < kRecordOverheadBytes)
        return "the record is too short";

    std::array<std::uint8_t, kRecordOverheadBytes + 255> bytes{};
    if (byteCount > bytes.size())
        return "the record is too long";
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < byteCount; ++i) {
        bytes[i] = static_cast<std::uint8_t>(hexDigit(digits[2 * i]) << 4 | hexDigit(digits[2 * i + 1]));
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    if (byteCount != kRecordOverheadBytes + bytes[0])
        return "the record length does not match its data";
    if (sum != 0)
        return "checksum mismatch";

    record.count = bytes[0];
    record.offset = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
    record.type = bytes[3];
    std::copy_n(bytes.begin() + 4, record.count, record.data.begin());

    const auto rule = std::find_if(std::begin(kRecordRules), std::end(kRecordRules),
                                   [&](const RecordRule& r) { return r.type == record.type; });
    if (rule == std::end(kRecordRules))
        return "unsupported record type " + hexByteText(record.type);
    if (rule->dataLength >= 0 && rule->dataLength != record.count)
        return "wrong data length for record type " + hexByteText(record.type);
    return std::nullopt;
}

// Where the data bytes of a record go, following the last address record.
struct AddressState {
    std::uint32_t base = 0;
    bool segmented = false;  // an 02 record: the offset wraps inside its 64 KiB segment

    std::uint32_t address(std::uint16_t offset, std::size_t index) const
    {
        if (segmented)
            return base + ((offset + index) & 0xFFFFu);
        return static_cast<std::uint32_t>(base + offset + index);
    }
};

struct Fault {
    std::size_t line;
    std::string reason;
};

// Walks all records; onByte(line, address, value) is called for every data
// byte and may return a reason to stop. Returns the first fault.
template <typename OnByte>
std::optional<Fault> walkRecords(std::span<const std::uint8_t> text, OnByte onByte)
{
    const std::string_view all(reinterpret_cast<const char*>(text.data()), text.size());
    AddressState address;
    bool ended = false;
    std::size_t lineNumber = 0;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\n', start);
        if (end == std::string_view::npos)
            end = all.size();
        std::string_view line = all.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        if (ended) {
            if (!line.empty())
                return Fault{lineNumber, "text after the end-of-file record"};
            continue;
        }
        if (line.empty())
            return Fault{lineNumber, "empty line before the end-of-file record"};

        Record record;
        if (auto reason = parseRecord(line, record))
            return Fault{lineNumber, *reason};

        switch (record.type) {
        case kData:
            for (std::size_t i = 0; i < record.count; ++i)
                if (auto reason = onByte(lineNumber, address.address(record.offset, i), record.data[i]))
                    return Fault{lineNumber, *reason};
            break;
        case kEndOfFile:
            ended = true;
            break;
        case kExtendedSegmentAddress:
            address.base = static_cast<std::uint32_t>(record.data[0] << 8 | record.data[1]) << 4;
            address.segmented = true;
            break;
        case kExtendedLinearAddress:
            address.base = static_cast<std::uint32_t>(record.data[0] << 8 | record.data[1]) << 16;
            address.segmented = false;
            break;
        default:  // start address: where the code begins, not part of the image
            break;
        }
    }
    if (!ended)
        return Fault{0, "no end-of-file record"};
    return std::nullopt;
}

IntelHexResult failure(IntelHexOutcome outcome, Fault fault)
{
    IntelHexResult result;
    result.outcome = outcome;
    result.line = fault.line;
    result.reason = std::move(fault.reason);
    return result;
}

}  // namespace

IntelHexResult decodeIntelHex(std::span<const std::uint8_t> text, std::span<std::uint8_t> image)
{
    std::uint32_t lowest = 0xFFFFFFFFu;
    std::uint32_t highest = 0;
    bool anyData = false;
    const auto measure = [&](std::size_t, std::uint32_t address, std::uint8_t) -> std::optional<std::string> {
        lowest = std::min(lowest, address);
        highest = std::max(highest, address);
        anyData = true;
        return std::nullopt;
    };
    if (auto fault = walkRecords(text, measure))
        return failure(IntelHexOutcome::Malformed, std::move(*fault));

    IntelHexResult result;
    result.outcome = IntelHexOutcome::Decoded;
    if (!anyData)
        return result;

    const std::uint64_t span = std::uint64_t{highest} - lowest + 1;
    if (span > image.size())
        return failure(IntelHexOutcome::SpanTooLarge, {0, "the data spans more than the image can hold"});

    std::fill_n(image.begin(), span, std::uint8_t{0xFF});
    std::vector<bool> written(span, false);
    const auto store = [&](std::size_t, std::uint32_t address, std::uint8_t value) -> std::optional<std::string> {
        const std::size_t index = address - lowest;
        if (written[index])
            return "the record overlaps data of an earlier record";
        written[index] = true;
        image[index] = value;
        return std::nullopt;
    };
    if (auto fault = walkRecords(text, store))
        return failure(IntelHexOutcome::Overlap, std::move(*fault));

    result.firstAddress = lowest;
    result.length = static_cast<std::uint32_t>(span);
    return result;
}

bool looksLikeIntelHex(std::span<const std::uint8_t> text)
{
    std::size_t i = 0;
    const auto blank = [](std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (i < text.size() && blank(text[i]))
        ++i;
    if (i >= text.size() || text[i] != ':')
        return false;
    std::size_t digits = 0;
    for (++i; i < text.size() && text[i] != '\n' && text[i] != '\r'; ++i, ++digits)
        if (hexDigit(static_cast<char>(text[i])) < 0)
            return false;
    return digits > 0;
}

bool hasIntelHexExtension(std::string_view path)
{
    constexpr std::string_view kExtension = ".hex";
    if (path.size() < kExtension.size())
        return false;
    const std::string_view tail = path.substr(path.size() - kExtension.size());
    return std::equal(tail.begin(), tail.end(), kExtension.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

}  // namespace halyard
