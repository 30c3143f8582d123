// The failure path of FUZZ_CHECK, shared by every target.
#include "fuzz/fuzz_input.h"

#include <cstdio>
#include <cstdlib>

namespace halyard::fuzz {

void checkFailed(const char* condition, const char* file, int line)
{
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace halyard::fuzz
