// Plain-text tables for terminals and logs: columns two blanks apart, the
// first columns (text) left-aligned, the rest (counts) right-aligned but for
// text columns at the end, no trailing blanks. And the yield as the
// summaries show it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halyard {

// Every row ends in "\n"; rows may not have more cells than the first. The
// first `textColumns` and the last `lastTextColumns` are left-aligned.
std::string alignedTable(const std::vector<std::vector<std::string>>& rows, std::size_t textColumns,
                         std::size_t lastTextColumns = 0);

// passed / boards as "97.5%", "-" with no boards.
std::string yieldText(std::uint64_t passed, std::uint64_t boards);

}  // namespace halyard
