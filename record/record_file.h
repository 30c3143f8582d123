// Which file an SQLite record is, so that a station notices when the file
// it opened is deleted, renamed or replaced under it: SQLite would go on
// writing into a file that nobody can find any more.
#pragma once

#include <optional>
#include <string>

namespace halyard {

struct RecordFileId {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const RecordFileId&) const = default;
};

// The file the path names now; nothing when there is none (or where the
// system gives no file ids).
std::optional<RecordFileId> recordFileId(const std::string& path);

}  // namespace halyard
