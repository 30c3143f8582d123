// Small statistics over repeated measurements.
#pragma once

#include <algorithm>
#include <vector>

namespace halyard::bench {

// The middle value (the mean of the two middle ones for an even count); 0
// when there is none.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace halyard::bench
