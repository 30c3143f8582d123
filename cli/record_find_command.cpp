// Finding an identity in the record (record_find_command.h).
#include "cli/record_find_command.h"

#include "cli/outcome.h"
#include "cli/record_reading.h"
#include "production/record_find.h"

#include <cstdio>

namespace halyard::cli {

int runRecordFind(const CliOptions& options)
{
    // The parser has checked the value.
    const std::optional<IdentityQuery> query = parseIdentityQuery(options.recordArgument);
    if (!query)
        return kExitUsage;
    SqlRecordReader reader(options.record);
    if (!openForReading(reader))
        return kExitFailed;
    const auto found = reader.find(*query);
    if (!found) {
        reportReadFailure(reader);
        return kExitFailed;
    }
    const std::string table = foundIdentityTable(*found) + foundBoardDetails(*found);
    if (table.empty()) {
        std::fprintf(stderr, "halyard-cli: no board holds %s\n", options.recordArgument.c_str());
        return kExitFailed;
    }
    std::fwrite(table.data(), 1, table.size(), stdout);
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

}  // namespace halyard::cli
