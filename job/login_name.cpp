// The user running the program (login_name.h).
#include "job/login_name.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace halyard::job {

std::string loginName()
{
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no size; the fixed size is used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the account has no entry, leaving found null. The name lies
    // in buffer, so it is copied into the returned string before buffer is freed.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
        *found->pw_name)
        return found->pw_name;
    for (const char* variable : {"LOGNAME", "USER"})
        if (const char* name = std::getenv(variable); name && *name)
            return name;
    return {};
}

}  // namespace halyard::job
