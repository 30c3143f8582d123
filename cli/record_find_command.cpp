// Finding an identity in the record (record_find_command.h).
#include "cli/record_find_command.h"

#include "cli/outcome.h"
#include "cli/record_reading.h"
#include "production/record_find.h"

#include <cstdio>
#include <set>
#include <vector>

namespace halyard::cli {

int runRecordFind(const CliOptions& options)
{
    // A value that reads as an identity (hex, optionally SPACE=) is looked
    // for as one; any value as a data field's.
    const std::optional<IdentityQuery> query = parseIdentityQuery(options.recordArgument);
    SqlRecordReader reader(options.record);
    if (!openForReading(reader))
        return kExitFailed;
    const auto found = query ? reader.find(*query) : std::optional<std::vector<FoundIdentity>>(std::vector<FoundIdentity>{});
    if (!found) {
        reportReadFailure(reader);
        return kExitFailed;
    }
    // A data field holding the text as given (a list's value, a text, a
    // counter in its full width), on boards the identity did not find.
    const auto fielded = reader.findFieldValue(options.recordArgument);
    if (!fielded) {
        reportReadFailure(reader);
        return kExitFailed;
    }
    std::set<std::int64_t> shown;
    for (const FoundIdentity& identity : *found)
        for (const BoardRecord& board : identity.boards)
            shown.insert(board.id);
    std::vector<BoardRecord> others;
    for (const BoardRecord& board : *fielded)
        if (!shown.contains(board.id))
            others.push_back(board);
    std::string table = foundIdentityTable(*found) + foundBoardDetails(*found);
    if (const std::string fields = foundFieldTable(options.recordArgument, others); !fields.empty())
        table += (table.empty() ? "" : "\n") + fields + foundFieldDetails(others);
    if (table.empty()) {
        std::fprintf(stderr, "halyard-cli: no board holds %s\n", options.recordArgument.c_str());
        return kExitFailed;
    }
    std::fwrite(table.data(), 1, table.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

}  // namespace halyard::cli
