// The erase plan of the application: groups of 4 KiB sectors chosen by the
// NVDS and OTA options, extended to every sector the application reaches.
#pragma once

#include "operation/operation_options.h"
#include "operation/run_images.h"

#include <cstdint>
#include <vector>

namespace halyard {

// One erase group: count 4 KiB sectors from address.
struct EraseGroup {
    std::uint32_t address;
    std::uint32_t count;
    bool operator==(const EraseGroup&) const = default;
};

// The application's erase plan: by the NVDS and OTA options, then one-sector
// groups for every sector the application reaches that the plan leaves out.
std::vector<EraseGroup> applicationErasePlan(const OperationOptions& options, const AppImage& app);

}  // namespace halyard
