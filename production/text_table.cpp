/*
 * Sizes a table's columns in one pass over the rows and pads the cells in a second, and words a
 * pass ratio as a percentage.
 */
#include "production/text_table.h"

#include <algorithm>
#include <cstdio>

namespace halyard {

std::string alignedTable(const std::vector<std::vector<std::string>>& rows, std::size_t textColumns,
                         std::size_t lastTextColumns)
{
    if (rows.empty())
        return {};
    // The first row fixes the column count; both loops skip cells beyond it.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i) {
            const std::string pad(widths[i] - row[i].size(), ' ');
            // With five columns and lastTextColumns 1, only i = 4 meets the second test.
            const bool left = i < textColumns || i + lastTextColumns >= widths.size();
            line += (i ? "  " : "") + (left ? row[i] + pad : pad + row[i]);
        }
        // For an all-blank line npos + 1 wraps to 0, so everything is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + "\n";
    }
    return out;
}

std::string yieldText(std::uint64_t passed, std::uint64_t boards)
{
    // Keeps 0 / 0 out of the division; 2 of 3 gives "66.7%".
    if (boards == 0)
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(passed) / static_cast<double>(boards));
    return text;
}

}  // namespace halyard
