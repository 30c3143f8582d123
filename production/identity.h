// A board's identity: a number taken from a pool and written little-endian
// into the board's copy of one image (NVDS or data) at a byte offset, before
// the board is programmed. The NVDS read-back or the target's Verify then
// proves it on the chip.
#pragma once

#include "operation/operation_options.h"
#include "operation/run_images.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halyard {

enum class IdentityArea { Nvds, Data };

// Where the identity goes: --identity AREA:OFFSET:WIDTH.
struct IdentitySpec {
    IdentityArea area = IdentityArea::Nvds;
    std::uint32_t offset = 0;
    unsigned width = 6;  // bytes, 1 to 8
};

// The pool: --identity-range FIRST-LAST, both ends included.
struct IdentityRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t size() const { return last - first + 1; }  // 0 for the whole 64-bit range
};

// "nvds:0x10:6" or "data:4096:4". OFFSET decimal or 0x hexadecimal.
std::optional<IdentitySpec> parseIdentitySpec(const std::string& text, std::string& error);

// One value: decimal, 0x hexadecimal, or bytes separated by colons, most
// significant first ("C0:FF:EE:00:00:01").
std::optional<std::uint64_t> parseIdentityValue(const std::string& text);

// "FIRST-LAST": both must fit in width bytes and FIRST must not exceed LAST.
std::optional<IdentityRange> parseIdentityRange(const std::string& text, unsigned width, std::string& error);

// "0x" and 2 x width hexadecimal digits, upper case: 0xC0FFEE000001.
std::string formatIdentity(std::uint64_t value, unsigned width);

// The image the identity goes into must be one the run writes, and long
// enough to hold it. Empty when it fits, else the reason.
std::string identityFitError(const IdentitySpec& spec, const OperationOptions& options, const RunImages& images);

// Writes value little-endian at the spec's offset of its image. The caller
// has checked the fit.
void applyIdentity(const IdentitySpec& spec, std::uint64_t value, RunImages& images);

}  // namespace halyard
