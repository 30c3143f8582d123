// UTC text with milliseconds, from and to milliseconds since the epoch.
#include "production/utc_time.h"

#include <chrono>
#include <cstdio>

namespace halyard {

using namespace std::chrono;

std::int64_t utcNowMs()
{
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string utcText(std::int64_t msSinceEpoch)
{
    const sys_time<milliseconds> time{milliseconds{msSinceEpoch}};
    // floor rounds towards the past, also before 1970, so the time of day below is never negative:
    // -1 ms falls on 1969-12-31 at 23:59:59.999, where truncation would pick 1970-01-01.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> clock{time - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::optional<std::int64_t> parseUtcText(std::string_view text)
{
    // YYYY-MM-DDTHH:MM:SS.mmmZ
    static constexpr std::string_view kShape = "0000-00-00T00:00:00.000Z";
    // The equal length lets the loop index both texts and makes the fixed positions read by
    // number() valid.
    if (text.size() != kShape.size())
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A 0 in the shape stands for any digit; every other character must match exactly, so a
        // lower-case z or a blank for the T fails.
        if (kShape[i] == '0' ? !digit : text[i] != kShape[i])
            return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i)
            value = value * 10 + (text[i] - '0');
        return value;
    };
    const year_month_day date{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                              day{static_cast<unsigned>(number(8, 2))}};
    const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    // date.ok() refuses days such as 02-30, which the shape check lets through. A leap second,
    // written as 60, is refused too.
    if (!date.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // "1970-01-02T00:00:01.500Z" gives 86400000 + 1500 = 86401500.
    const sys_time<milliseconds> time = sys_days{date} + hours{hour} + minutes{minute} + seconds{second} +
                                        milliseconds{number(20, 3)};
    return time.time_since_epoch().count();
}

}  // namespace halyard
