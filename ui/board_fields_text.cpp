// The station window's words for the boards' data fields and their spaces.
#include "ui/board_fields_text.h"

#include <algorithm>
#include <set>

namespace halyard {

std::string fieldValueText(const BoardFieldValue& value)
{
    if (value.given == BoardFieldValue::Given::Kept)
        return value.value + " (kept)";
    return value.value;
}

std::string boardFieldsLine(const std::vector<BoardFieldValue>& fields)
{
    std::string line;
    for (const BoardFieldValue& field : fields) {
        if (!line.empty())
            line += "   ";
        line += field.field + " " + fieldValueText(field);
    }
    return line;
}

std::string spaceSummaryText(const SpaceSummary& summary)
{
    return std::string(summary.kind == SpaceSummary::Kind::List ? "list space " : "identity space ") +
           summary.space + ": " + std::to_string(summary.given) + " given, " + std::to_string(summary.kept) +
           " kept, " + std::to_string(summary.left) + " left in " + summary.values;
}

namespace {

std::string fileName(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::vector<SpaceSummary> stationSpaces(IRecordStore& store, const std::optional<IdentityPool>& identity,
                                        const std::vector<BoardField>& fields)
{
    std::vector<SpaceSummary> spaces;
    std::set<std::string> shown;  // the counters' definitions, by key
    auto addCounter = [&](const IdentityPool& pool) {
        if (!shown.insert(pool.key()).second)
            return;
        const std::optional<IdentitySpaceState> state = store.identitySpace(pool);
        if (!state)
            return;
        spaces.push_back({SpaceSummary::Kind::Counter, pool.space, state->given, state->kept, state->remaining(pool),
                          pool.valueText(pool.first) + "-" + pool.valueText(pool.last)});
    };
    if (identity)
        addCounter(*identity);
    for (const BoardField& field : fields)
        if (field.kind == FieldKind::Counter)
            addCounter(field.pool);
    for (const BoardField& field : fields) {
        if (field.kind != FieldKind::List)
            continue;
        const ValueList list{field.space, field.spec, field.listValues};
        const std::optional<IdentitySpaceState> state = store.listSpace(list);
        if (!state)
            continue;
        const std::uint64_t size = list.values.size();
        spaces.push_back({SpaceSummary::Kind::List, field.space, state->given, state->kept,
                          size - std::min<std::uint64_t>(state->givenInRange, size), fileName(field.listFile)});
    }
    return spaces;
}

}  // namespace halyard
