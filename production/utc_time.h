// Wall-clock times of the production record: UTC, ISO 8601 with
// milliseconds ("2026-12-16T05:10:00.123Z"). Kept as text in the record so
// that every store and every export shows the same characters, and so that
// text order is time order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halyard {

// Milliseconds since 1970-01-01T00:00:00Z on the system clock.
std::int64_t utcNowMs();
// "YYYY-MM-DDTHH:MM:SS.mmmZ" for a time from year 0 to 9999.
std::string utcText(std::int64_t msSinceEpoch);
// The time of exactly that form; nothing for anything else.
std::optional<std::int64_t> parseUtcText(std::string_view text);

}  // namespace halyard
