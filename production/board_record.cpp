// Result names, hex text and identity pools of the production record.
#include "production/board_record.h"
#include "production/identity_pool.h"
#include "production/record_store.h"

#include <array>
#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace halyard {

namespace {

// Turns the record's results, hex numbers and identity pools into text, and results and hex
// numbers back again. One table serves both directions of the result names, so a result missing
// from it would be written as failed and read back as that. The pool methods rest on valid():
// size() and slotOf() ask it before they divide by the step, and an invalid pool has no slots.
constexpr std::array<std::pair<BoardResult, const char*>, 5> kResultNames{{
    {BoardResult::Started, "started"},
    {BoardResult::Passed, "passed"},
    {BoardResult::Failed, "failed"},
    {BoardResult::Cancelled, "cancelled"},
    {BoardResult::Interrupted, "interrupted"},
}};

}  // namespace

const char* boardResultName(BoardResult result)
{
    for (const auto& [value, name] : kResultNames)
        if (value == result)
            return name;
    return "failed";
}

// The match is exact, capitals included; an unknown name gives nothing, not a default.
std::optional<BoardResult> boardResultFromName(std::string_view name)
{
    for (const auto& [value, text] : kResultNames)
        if (name == text)
            return value;
    return std::nullopt;
}

// `digits` is a minimum and never cuts the value: 0x1a with 4 gives 0x001a, with 0 gives 0x1a.
// Stopping at 16 keeps the shift below 64 bits.
std::string hexText(std::uint64_t value, unsigned digits)
{
    // By hand: the exports write several of these per board.
    unsigned needed = 1;
    while (needed < 16 && (value >> (4 * needed)) != 0)
        ++needed;
    const unsigned shown = std::max(needed, std::min(digits, 16u));
    std::string text(2 + shown, '0');
    text[1] = 'x';
    for (unsigned i = 0; i < shown; ++i)
        text[text.size() - 1 - i] = "0123456789abcdef"[(value >> (4 * i)) & 0xf];
    return text;
}

std::optional<std::uint64_t> parseHexText(std::string_view text)
{
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // Sixteen digits fill 64 bits, so the loop cannot overflow. Leading zeros count towards the
    // limit.
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return value;
}

// Step and byte order appear only when they differ from 1 and little-endian, as in
// data:0x20:2:0x0001-0x0064:be. The space is not part of the key.
std::string IdentityPool::key() const
{
    std::string text = area + ":" + hexText(offset, 0) + ":" + std::to_string(width) + ":" + valueText(first) + "-" +
                       valueText(last);
    if (step != 1)
        text += ":step=" + std::to_string(step);
    if (bigEndian)
        text += ":be";
    return text;
}

bool IdentityPool::valid() const
{
    if (width < kMinIdentityWidth || width > kMaxIdentityWidth || first > last || step == 0)
        return false;
    const std::uint64_t max = width == 8 ? std::numeric_limits<std::uint64_t>::max() : (1ULL << (8 * width)) - 1;
    // This bound keeps size() within a signed 64-bit number, and so each slot too.
    return last <= max && (last - first) / step < (1ULL << 63) - 1;
}

std::uint64_t IdentityPool::size() const
{
    // LAST need not be reached: 10 to 20 with step 3 holds 10, 13, 16 and 19, so 4.
    return valid() ? (last - first) / step + 1 : 0;
}

std::string IdentityPool::valueText(std::uint64_t value) const
{
    return hexText(value, 2 * width);
}

std::optional<std::int64_t> IdentityPool::slotOf(std::uint64_t value) const
{
    // Values below FIRST are refused before the subtraction, which would wrap. In that pool 16 is
    // slot 2 and 17 has none.
    if (!valid() || value < first || value > last || (value - first) % step != 0)
        return std::nullopt;
    return static_cast<std::int64_t>((value - first) / step);
}

// Changes only the records passed in; ids in `live` stay started.
void readStartedAsInterrupted(std::vector<BoardRecord>& records, const std::set<std::int64_t>& live)
{
    for (BoardRecord& record : records)
        if (record.result == BoardResult::Started && !live.contains(record.id))
            record.result = BoardResult::Interrupted;
}

}  // namespace halyard
