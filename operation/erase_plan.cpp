// Which sectors a run erases before the application is programmed.
#include "operation/erase_plan.h"

#include "protocol/target_facts.h"

#include <set>

namespace halyard {

std::vector<EraseGroup> applicationErasePlan(const OperationOptions& options, const AppImage& app)
{
    std::vector<EraseGroup> plan;
    if (options.downloadNvds) {
        plan = {{0x0, kMaxSectorsPerErase}, {0xF000, 1}};
    } else if (options.ota) {
        const std::uint32_t s = app.otaSectorCount + 3u;
        if (s <= kMaxSectorsPerErase) {
            plan.push_back({kSectorSize, s});
        } else {
            plan.push_back({kSectorSize, kMaxSectorsPerErase});
            for (std::uint32_t i = 0; i < s - kMaxSectorsPerErase; ++i)
                plan.push_back({kErasePlanEnd + i * kSectorSize, 1});
        }
    } else {
        plan = {{kSectorSize, kMaxSectorsPerErase}};
    }

    // An application that reaches past what the plan erases (64 KiB at
    // 0x1100, say) would be programmed over old flash: its further sectors
    // are erased one by one.
    if (app.length != 0) {
        std::set<std::uint32_t> covered;
        for (const EraseGroup& g : plan)
            for (std::uint32_t i = 0; i < g.count; ++i)
                covered.insert(g.address + i * kSectorSize);
        const std::uint64_t first = options.appAddress / kSectorSize * kSectorSize;
        const std::uint64_t last = (static_cast<std::uint64_t>(options.appAddress) + app.length - 1) / kSectorSize *
                                   kSectorSize;
        for (std::uint64_t sector = first; sector <= last; sector += kSectorSize)
            if (!covered.count(static_cast<std::uint32_t>(sector)))
                plan.push_back({static_cast<std::uint32_t>(sector), 1});
    }
    return plan;
}

}  // namespace halyard
