// A board's identity: a value from an identity pool, written little-endian
// (or big-endian) into the board's copy of one image (NVDS or data) at a byte offset before
// the board is programmed. The NVDS read-back or the target's Verify then
// proves it on the chip.
#pragma once

#include "operation/operation_options.h"
#include "operation/run_images.h"
#include "production/identity_pool.h"

#include <cstdint>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halyard {

// The longest name of an identity space.
inline constexpr std::size_t kMaxIdentitySpaceName = 32;

// The pool of --identity [NAME=]AREA:OFFSET:WIDTH and --identity-range
// FIRST-LAST. NAME is the space (isIdentitySpaceName; "identity" when it is
// not given), AREA nvds or data, OFFSET decimal or 0x hexadecimal, WIDTH 1 to
// 8 bytes; FIRST and LAST as parseIdentityValue reads them, both fitting the
// width, FIRST not above LAST.
std::optional<IdentityPool> parseIdentityPool(const std::string& where, const std::string& range,
                                              std::string& error);

// A space's name: 1 to kMaxIdentitySpaceName letters, digits, '-' and '_'.
bool isIdentitySpaceName(std::string_view name);

// The error for a name that is not one, "" for one that is; `what` names the
// place it was given ("--identity", "the space name").
std::string identitySpaceNameError(std::string_view name, const std::string& what);

// AREA:OFFSET:WIDTH as --identity takes it, with NAME= in front when the
// space is not the default one.
std::string identityWhereText(const IdentityPool& pool);

// One value: decimal, 0x hexadecimal, or bytes separated by colons, most
// significant first ("C0:FF:EE:00:00:01").
std::optional<std::uint64_t> parseIdentityValue(const std::string& text);

// The image the identity goes into must be one the run writes, and long
// enough to hold it. Empty when it fits, else the reason.
std::string identityFitError(const IdentityPool& pool, const OperationOptions& options, const RunImages& images);

// The same for any WIDTH bytes at OFFSET of AREA ("nvds" or "data"), `what`
// naming them at the reason's start ("the identity", "the field 'serial'").
std::string imageFitError(const std::string& what, const std::string& area, std::uint32_t offset, unsigned width,
                          const OperationOptions& options, const RunImages& images);

// Writes value at the pool's offset of its image, little-endian or, for a
// big-endian pool, most significant byte first. The caller has checked the
// fit.
void applyIdentity(const IdentityPool& pool, std::uint64_t value, RunImages& images);

}  // namespace halyard
