// Text and file-name checks of a job.
#include "job/job_text.h"

#include <algorithm>
#include <cstdint>

namespace halyard::job {
namespace {

// The length of the UTF-8 sequence at text[i], 0 when it is not a valid one.
std::size_t utf8Length(const std::string& text, std::size_t i)
{
    // Plain char may be signed, and a byte such as 0xC3 would then be negative and pass the test
    // for ASCII below.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80)
        return 1;
    // The lead byte gives the length and the top bits of the code. For "é", the bytes C3 A9: C3
    // gives length 2 and code 3, then A9 adds its low six bits, (3 << 6) | 0x29 = 0xE9.
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is refused before the loop reads its missing
    // bytes.
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (at(i + k) & 0x3F);
    }
    // Indexed by length: the smallest code that needs that many bytes. C0 AF decodes to 0x2F,
    // below the 0x80 for two bytes, so this longer spelling of '/' is refused.
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;  // overlong, beyond Unicode, or a surrogate
    return length;
}

}  // namespace

std::string jobTextError(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F)
            return "holds a control character";
        const std::size_t length = utf8Length(text, i);
        if (length == 0)
            return "is not valid UTF-8";
        // Steps over the whole sequence, so the next round starts at a lead byte and not at a
        // continuation byte.
        i += length;
    }
    return {};
}

std::string jobFileNameError(const std::string& name)
{
    if (name.empty())
        return "is empty";
    if (name == "." || name == "..")
        return "is '" + name + "', not a file name";
    if (name.find_first_of("/\\") != std::string::npos)
        return "holds a folder separator";
    return jobTextError(name);
}

bool isSha256Text(const std::string& text)
{
    // Upper-case digits are refused because digests are compared as text. signatureVerifies also
    // relies on this check before digestBytes converts the digits.
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace halyard::job
