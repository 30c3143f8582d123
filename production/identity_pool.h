// An identity pool: the values FIRST to LAST (inclusive) that the boards of a
// line take one each, written WIDTH bytes wide at an offset of an image area.
// Every pool belongs to a named space ("identity" unless named otherwise):
// within a space a value is given once on a record, whatever range, area,
// offset or width later definitions of that space use. Different spaces
// never share anything. The pool's key (its fields as text) says which
// definition gave a value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halyard {

inline constexpr unsigned kMinIdentityWidth = 1;
inline constexpr unsigned kMaxIdentityWidth = 8;

// The space of a definition that names none.
inline constexpr const char* kDefaultIdentitySpace = "identity";

struct IdentityPool {
    std::string area;          // the image the value is written into ("nvds", "data", ...)
    std::uint32_t offset = 0;  // byte offset in that image
    unsigned width = 0;        // bytes, 1..8
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::string space = kDefaultIdentitySpace;
    // The pool's values are first, first + step, ... up to last; written
    // most significant byte first when bigEndian.
    std::uint64_t step = 1;
    bool bigEndian = false;

    // "area:0xOFFSET:WIDTH:0xFIRST-0xLAST", FIRST and LAST with 2 x WIDTH digits
    // (the space is not part of it: a record of an earlier version has the
    // same), then ":step=N" for a step other than 1 and ":be" for a pool
    // written big-endian.
    std::string key() const;
    // The number of values ((last - first) / step + 1); 0 when the pool is not valid.
    std::uint64_t size() const;
    // Width 1..8, first <= last, both fit in the width, step at least 1, and
    // the pool has at most 2^63 - 1 values (the store counts them in a
    // signed 64-bit slot).
    bool valid() const;
    // The value written into the record: "0x" and 2 x WIDTH hex digits.
    std::string valueText(std::uint64_t value) const;

    // The slot of a value ((value - first) / step, for a value of the pool)
    // and back.
    std::optional<std::int64_t> slotOf(std::uint64_t value) const;
    std::uint64_t valueAt(std::int64_t slot) const { return first + static_cast<std::uint64_t>(slot) * step; }
};

}  // namespace halyard
