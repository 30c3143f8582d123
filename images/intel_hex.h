// Intel HEX decoding for application files, so that a HEX file is written to
// flash as the bytes it describes rather than as its ASCII text, and the test
// that tells HEX text by its contents. Strict: only
// a file that parses completely counts as HEX, and the image it decodes to
// must fit the caller's buffer (nothing is sized by what the file claims).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace halyard {

// The largest HEX text that is decoded. A full 64 KiB image written as
// one-byte records needs about 1 MiB; anything beyond this is not a sane file.
inline constexpr std::size_t kMaxIntelHexTextBytes = 4 * 1024 * 1024;

enum class IntelHexOutcome {
    Decoded,       // the image holds the bytes from the lowest to the highest data address
    Malformed,     // not Intel HEX (syntax, checksum, record type, missing end record)
    SpanTooLarge,  // valid HEX, but its data spans more than the image buffer
    Overlap,       // valid HEX, but a record writes bytes that an earlier one wrote
};

struct IntelHexResult {
    IntelHexOutcome outcome = IntelHexOutcome::Malformed;
    std::size_t line = 0;  // 1-based line at fault; 0 when the fault is the end of the file
    std::string reason;    // what is wrong, in the operator's words
    std::uint32_t firstAddress = 0;  // lowest data address (Decoded)
    std::uint32_t length = 0;        // lowest to highest data address, inclusive (Decoded)
};

// Decodes text into image. Accepts data (00), end-of-file (01), extended
// segment address (02), extended linear address (04) and start linear
// address (05) records; lines end in LF or CRLF; only blank lines may follow
// the end-of-file record. On Decoded, image[0, length) holds the data with
// gaps filled with 0xFF and the rest of image is untouched; on Malformed and
// SpanTooLarge image is untouched.
IntelHexResult decodeIntelHex(std::span<const std::uint8_t> text, std::span<std::uint8_t> image);

// True when the file name ends in ".hex", in any letter case.
bool hasIntelHexExtension(std::string_view path);

// True when text reads as Intel HEX records, whatever the file is named: its
// first line that is not blank (blanks, tabs, CR) is ':' and hexadecimal
// digits up to its end. Only the start of the text is looked at: a file
// whose first record is valid may still fail to decode.
bool looksLikeIntelHex(std::span<const std::uint8_t> text);

}  // namespace halyard
