// The reading commands' questions and answers as values (record_query.h).
#include "production/record_query.h"

#include "production/utc_time.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

namespace halyard {

namespace {

// Text that ends too soon gives false, so parseRecordTime may ask about places past the end before
// it has checked the length.
bool digits(std::string_view text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return false;
    // isdigit is undefined for a negative char, hence the cast for bytes outside ASCII.
    for (std::size_t i = at; i < at + count; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

}  // namespace

bool RecordFilter::matches(const BoardRecord& record) const
{
    // The window is half-open: a board started exactly at sinceUtc is in, one started exactly at
    // untilUtc is out, so two windows that share a bound count no board twice. Comparing as text
    // gives time order only while both sides have the record's fixed-width form.
    if (!sinceUtc.empty() && record.startedUtc < sinceUtc)
        return false;
    if (!untilUtc.empty() && record.startedUtc >= untilUtc)
        return false;
    return station.empty() || record.station == station;
}

std::optional<std::string> parseRecordTime(std::string_view text)
{
    if (!text.empty() && (text.back() == 'Z' || text.back() == 'z'))
        text.remove_suffix(1);
    // YYYY-MM-DD, then [T ]HH, :MM, :SS, .mmm (1 to 3 digits), each optional in turn.
    if (!digits(text, 0, 4) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2) || text[7] != '-' ||
        !digits(text, 8, 2))
        return std::nullopt;
    std::string full(text.substr(0, 10));
    // Midnight is the template, and each part given overwrites its own digits: hours at 1, minutes
    // at 4, seconds at 7, milliseconds at 10. "2026-12-31T08:30" thus becomes
    // "2026-12-31T08:30:00.000Z".
    std::string rest = "T00:00:00.000Z";
    std::size_t at = 10;
    if (at < text.size()) {
        if ((text[at] != 'T' && text[at] != 't' && text[at] != ' ') || !digits(text, at + 1, 2))
            return std::nullopt;
        rest.replace(1, 2, text.substr(at + 1, 2));
        at += 3;
        for (std::size_t field = 0; field < 2 && at < text.size(); ++field) {
            if (text[at] != ':' || !digits(text, at + 1, 2))
                return std::nullopt;
            rest.replace(4 + 3 * field, 2, text.substr(at + 1, 2));
            at += 3;
        }
        if (at < text.size()) {
            // A fraction may only follow the seconds, which end at position 19, so
            // "2026-12-31T08.5" is refused. Its digits fill the template from the left: ".25"
            // leaves the last zero and means 250 ms.
            if (text[at] != '.' || at + 1 >= text.size() || text.size() - at - 1 > 3 ||
                !digits(text, at + 1, text.size() - at - 1) || at != 19)
                return std::nullopt;
            rest.replace(10, text.size() - at - 1, text.substr(at + 1));
            at = text.size();
        }
        if (at != text.size())
            return std::nullopt;
    }
    full += rest;
    // The calendar and the clock must hold it (no 25th hour, no 31st of June).
    const std::optional<std::int64_t> ms = parseUtcText(full);
    if (!ms || utcText(*ms) != full)
        return std::nullopt;
    return full;
}

std::optional<std::uint64_t> RecordSpaceDefinition::left() const
{
    // The range counts both ends, in steps: 0x10 to 0x1F by 4 holds 15 / 4 + 1 = 4 values. A step
    // of 0 counts as 1 to avoid dividing by zero, and the given count is capped at the size so
    // that the subtraction can't wrap below zero.
    if (!first || !last || *last < *first)
        return std::nullopt;
    // 0 for the whole 64-bit range, which no pool is.
    const std::uint64_t size = (*last - *first) / std::max<std::uint64_t>(step, 1) + 1;
    return size - std::min(givenInRange, size);
}

std::optional<IdentityQuery> parseIdentityQuery(std::string_view text)
{
    IdentityQuery query;
    // The space's name ends at the first '=', and the "0x" is taken off only afterwards, so that
    // "SPACE=0x1a2b" reads too.
    if (const std::size_t equals = text.find('='); equals != std::string_view::npos) {
        if (equals == 0)
            return std::nullopt;
        query.space = std::string(text.substr(0, equals));
        text.remove_prefix(equals + 1);
    }
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // Byte pairs may stand apart by ':' or '-' (as a MAC address is written);
    // then each part is one or two digits.
    std::string hex;
    const bool separated = text.find_first_of(":-") != std::string_view::npos;
    std::size_t part = 0;
    for (const char c : text) {
        // An empty part is refused, which rules out a leading separator and two in a row; the
        // check after the loop catches one at the end.
        if (c == ':' || c == '-') {
            if (!separated || part == 0)
                return std::nullopt;
            part = 0;
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        if (separated && ++part > 2)
            return std::nullopt;
        hex += c;
    }
    if (separated && part == 0)
        return std::nullopt;
    const std::optional<std::uint64_t> value = parseHexText(hex);
    if (!value)
        return std::nullopt;
    query.value = *value;
    return query;
}

namespace {

// The key without its ":be" and ":step=N" (in that order from the end).
std::string_view rangeKey(std::string_view key, std::uint64_t* step = nullptr)
{
    // ":be" must go first: left in place, "4:be" would not read as a number to its end, and the
    // step would be missed.
    if (key.ends_with(":be"))
        key.remove_suffix(3);
    if (const std::size_t at = key.rfind(":step="); at != std::string_view::npos) {
        std::uint64_t value = 0;
        const std::string_view digits = key.substr(at + 6);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Only a whole decimal number above 0 counts as a step. Otherwise the suffix stays on the
        // key and the caller's step is untouched, so poolStepOfKey returns its initial 1.
        if (ec == std::errc{} && end == digits.data() + digits.size() && value > 0) {
            if (step)
                *step = value;
            key = key.substr(0, at);
        }
    }
    return key;
}

}  // namespace

std::uint64_t poolStepOfKey(std::string_view key)
{
    std::uint64_t step = 1;
    rangeKey(key, &step);
    return step;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> poolRangeOfKey(std::string_view whole)
{
    const std::string_view key = rangeKey(whole);
    // With the suffixes gone, the range is what follows the last colon, so colons earlier in the
    // key do no harm.
    const std::size_t colon = key.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string_view range = key.substr(colon + 1);
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::uint64_t> first = parseHexText(range.substr(0, dash));
    const std::optional<std::uint64_t> last = parseHexText(range.substr(dash + 1));
    // Equal ends are a range of one value; a reversed range is refused.
    if (!first || !last || *last < *first)
        return std::nullopt;
    return std::pair{*first, *last};
}

}  // namespace halyard
