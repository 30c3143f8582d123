// The file a record's path names, by its device and inode.
#include "record/record_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace halyard {

std::optional<RecordFileId> recordFileId(const std::string& path)
{
#ifndef _WIN32
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return RecordFileId{static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino)};
#else
    (void)path;
    return std::nullopt;
#endif
}

}  // namespace halyard
