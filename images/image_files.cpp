// The three image loaders and the text-to-address readers of the dialog's
// fields. Files are read defensively: only regular files are read (a FIFO or
// a device must not block or stream forever), never more than the buffer
// holds plus one byte to tell that the file is longer, and the length is the
// number of bytes actually read, so a file that grows while it is read cannot
// overflow a buffer.
#include "images/image_files.h"

#include "protocol/crc16.h"
#include "images/file_messages.h"
#include "images/intel_hex.h"
#include "images/regular_file.h"
#include "protocol/target_facts.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

namespace halyard {
namespace {

constexpr std::uint32_t kOtaPadding = 16;  // OTA images are whole 16-byte blocks
constexpr std::uint8_t kErasedByte = 0xFF;
constexpr std::size_t kReadChunkBytes = 64 * 1024;

// Reads the file into destination (at most capacity bytes) and returns its
// length: the bytes read when they fit, otherwise at least capacity + 1 (the
// reported size when that is larger, so that a size check sees the real
// length). Empty when the file cannot be read; reason then says why.
std::optional<std::uint64_t> readIntoBuffer(const std::string& path, std::uint8_t* destination, std::size_t capacity,
                                            std::string& reason)
{
    RegularFile file(path);
    reason = file.reason();
    if (!file.isOpen())
        return std::nullopt;
    const std::size_t stored = file.read(destination, capacity);
    std::uint8_t probe = 0;
    const bool longer = stored == capacity && file.read(&probe, 1) == 1;
    if (file.failed()) {
        reason = file.reason();
        return std::nullopt;
    }
    if (!longer)
        return stored;
    return std::max<std::uint64_t>(capacity + 1, file.reportedSize());
}

// Appends up to limit bytes in total to text; returns false on a read error.
bool appendUpTo(RegularFile& file, std::vector<std::uint8_t>& text, std::size_t limit)
{
    while (text.size() < limit) {
        const std::size_t before = text.size();
        const std::size_t want = std::min(kReadChunkBytes, limit - before);
        text.resize(before + want);
        const std::size_t got = file.read(text.data() + before, want);
        text.resize(before + got);
        if (got < want)
            break;
    }
    return !file.failed();
}

// The application file's contents and length. A file that may be Intel HEX
// text (named *.hex, or reading as HEX records) is read in full up to the HEX
// limit; any other only as far as the image buffer plus one byte.
struct AppFileText {
    std::vector<std::uint8_t> bytes;
    std::uint64_t length = 0;
    bool mayBeHex = false;
    bool complete = false;  // bytes holds the whole file
};

std::optional<AppFileText> readAppFile(const std::string& path, bool namedHex, std::string& reason)
{
    RegularFile file(path);
    const auto failed = [&] {
        reason = file.reason();
        return std::nullopt;
    };
    if (!file.isOpen())
        return failed();
    AppFileText result;
    if (!appendUpTo(file, result.bytes, kAppImageCapacity + 1))
        return failed();
    result.mayBeHex = namedHex || looksLikeIntelHex(result.bytes);
    if (result.mayBeHex && !appendUpTo(file, result.bytes, kMaxIntelHexTextBytes + 1))
        return failed();
    const std::size_t limit = result.mayBeHex ? kMaxIntelHexTextBytes : kAppImageCapacity;
    result.complete = result.bytes.size() <= limit;
    result.length = result.complete ? result.bytes.size()
                                    : std::max<std::uint64_t>(result.bytes.size(), file.reportedSize());
    return result;
}

std::uint32_t clampLength(std::uint64_t length)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(length, 0xFFFFFFFFu));
}

void fail(IObserver& observer, const std::string& text)
{
    observer.showMessage(Message{text, {}, MessageIcon::Error});
}

// A file that could not be opened or read: the fixed text, and which file and
// why as the detail.
void failToOpen(IObserver& observer, const char* text, const std::string& path, const std::string& reason)
{
    observer.showMessage(Message{text, path.empty() ? reason : path + ": " + reason, MessageIcon::Error});
}

// The last part of a path, for a text that names a file.
std::string fileNameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An NVDS or data file that holds Intel HEX text: refused, with the path as
// the detail. Only raw bytes go to those areas.
bool refusedAsHexText(const std::string& path, const std::uint8_t* bytes, std::uint64_t length, IObserver& observer)
{
    if (!looksLikeIntelHex({bytes, static_cast<std::size_t>(length)}))
        return false;
    observer.showMessage(Message{texts::rawImageIsIntelHex(fileNameOf(path)), path, MessageIcon::Error});
    return true;
}

std::string formatResetAddress(std::uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(address));
    return text;
}

// Fills image.bytes from the file (raw, or decoded when it is Intel HEX) and
// returns the length before OTA padding; empty after a message.
std::optional<std::uint64_t> fillAppImage(AppImage& image, const std::string& path, IObserver& observer)
{
    const bool namedHex = hasIntelHexExtension(path);
    std::string reason;
    const std::optional<AppFileText> file = readAppFile(path, namedHex, reason);
    if (!file) {
        failToOpen(observer, texts::kOpenAppFileFailed, path, reason);
        return std::nullopt;
    }
    // HEX text (by its name or by its contents) is decoded, or refused with
    // the line at fault: never written as its characters.
    if (file->mayBeHex && !file->complete) {
        fail(observer, texts::kAppSizeOutOfRange);  // far more text than a 64 KiB image needs
        return std::nullopt;
    }
    if (file->mayBeHex) {
        const IntelHexResult hex = decodeIntelHex(file->bytes, image.bytes);
        switch (hex.outcome) {
        case IntelHexOutcome::Decoded:
            return hex.length;
        case IntelHexOutcome::SpanTooLarge:
            fail(observer, texts::kAppSizeOutOfRange);
            return std::nullopt;
        case IntelHexOutcome::Overlap:
        case IntelHexOutcome::Malformed:
            fail(observer, texts::intelHexInvalid(hex.line, hex.reason));
            return std::nullopt;
        }
    }
    std::copy_n(file->bytes.begin(), std::min(file->bytes.size(), kAppImageCapacity), image.bytes.begin());
    return file->length;
}

}  // namespace

bool LoadAppImage(AppImage& image, const std::string& path, bool ota, const std::string& appFlashAddressText,
                  IObserver& observer)
{
    image.bytes.fill(0x00);
    const std::optional<std::uint64_t> fileLength = fillAppImage(image, path, observer);
    if (!fileLength)
        return false;
    std::uint64_t length = *fileLength;
    image.length = clampLength(length);

    if (ota) {
        const std::uint64_t padded = (length + kOtaPadding - 1) / kOtaPadding * kOtaPadding;
        const std::size_t padFrom = static_cast<std::size_t>(std::min<std::uint64_t>(length, kAppImageCapacity));
        const std::size_t padTo = static_cast<std::size_t>(std::min<std::uint64_t>(padded, kAppImageCapacity));
        std::fill(image.bytes.begin() + padFrom, image.bytes.begin() + padTo, kErasedByte);
        length = padded;
        image.length = clampLength(length);
        image.otaSectorCount =
            static_cast<std::uint8_t>(std::min<std::uint64_t>((padded + kSectorSize - 1) / kSectorSize, 0xFF));
    }

    if (length % 4 != 0) {
        fail(observer, texts::kAppLengthNotMultipleOf4);
        return false;
    }
    const std::uint32_t flashAddress = ota ? kOtaAppAddress : parseHexField(appFlashAddressText);
    if (flashAddress % 4 != 0) {
        fail(observer, texts::kAppFlashAddressNotMultipleOf4);
        return false;
    }
    if (flashAddress < kDefaultAppAddress || flashAddress > kAppRangeEnd) {
        fail(observer, texts::kAppFlashAddressOutOfRange);
        return false;
    }
    if (length > kAppImageCapacity) {
        fail(observer, texts::kAppSizeOutOfRange);
        return false;
    }
    if (length < kMinImageLength) {
        fail(observer, texts::kAppSizeTooSmall);
        return false;
    }

    image.crc = crc16(image.bytes.data(), image.length);
    const std::uint32_t entry = static_cast<std::uint32_t>(image.bytes[4]) | std::uint32_t{image.bytes[5]} << 8 |
                                std::uint32_t{image.bytes[6]} << 16 | std::uint32_t{image.bytes[7]} << 24;
    image.resetAddress = (entry & ~std::uint32_t{3}) | 0x10000000u;
    observer.setField(Field::ResetAddress, formatResetAddress(image.resetAddress));
    return true;
}

bool LoadNvdsImage(NvdsImage& image, const std::string& path, IObserver& observer)
{
    image.bytes.fill(0x00);
    if (path.empty()) {
        fail(observer, texts::kNvdsPathEmpty);
        return false;
    }
    std::string reason;
    const std::optional<std::uint64_t> length = readIntoBuffer(path, image.bytes.data(), image.bytes.size(), reason);
    if (!length) {
        failToOpen(observer, texts::kOpenNvdsFileFailed, path, reason);
        return false;
    }
    image.length = clampLength(*length);
    if (refusedAsHexText(path, image.bytes.data(), std::min<std::uint64_t>(*length, image.bytes.size()), observer)) {
        image.bytes.fill(0x00);
        return false;
    }
    if (*length > kNvdsImageCapacity) {
        fail(observer, texts::kNvdsSizeOutOfRange);
        return false;
    }
    if (*length < kMinImageLength) {
        fail(observer, texts::kNvdsSizeTooSmall);
        return false;
    }
    if (*length % 4 != 0) {
        fail(observer, texts::kNvdsSizeNotMultipleOf4);
        return false;
    }
    return true;
}

bool LoadDataImage(DataImage& image, const std::string& path, bool ota, IObserver& observer)
{
    image.bytes.fill(0x00);
    if (path.empty()) {
        fail(observer, texts::kDataPathEmpty);
        return false;
    }
    std::string reason;
    const std::optional<std::uint64_t> length = readIntoBuffer(path, image.bytes.data(), image.bytes.size(), reason);
    if (!length) {
        failToOpen(observer, texts::kOpenDataFileFailed, path, reason);
        return false;
    }
    image.length = clampLength(*length);

    // The size decides before the contents count: a refused file leaves the
    // buffer empty, as if it had not been read.
    if (refusedAsHexText(path, image.bytes.data(), std::min<std::uint64_t>(*length, image.bytes.size()), observer)) {
        image.bytes.fill(0x00);
        return false;
    }
    const char* refusal = nullptr;
    if (*length > (ota ? kDataImageCapacityOta : kDataImageCapacity))
        refusal = texts::kDataSizeOutOfRange;
    else if (*length < kMinImageLength)
        refusal = texts::kDataSizeTooSmall;
    else if (*length % 4 != 0)
        refusal = texts::kDataSizeNotMultipleOf4;
    if (refusal) {
        image.bytes.fill(0x00);
        fail(observer, refusal);
        return false;
    }
    return true;
}

bool LoadOtaLoader(OtaLoaderImage& image, const std::string& path)
{
    image = OtaLoaderImage{};
    image.path = path;
    std::string reason;
    const std::optional<std::uint64_t> length = readIntoBuffer(path, image.bytes.data(), image.bytes.size(), reason);
    if (length) {
        const std::size_t stored = static_cast<std::size_t>(std::min<std::uint64_t>(*length, image.bytes.size()));
        if (*length > kOtaLoaderMaxLength)
            reason = "Too long: " + std::to_string(*length) + " bytes, where an OTA loader has " +
                     std::to_string(kOtaLoaderMaxLength) + " bytes at most";
        else if (*length < kOtaLoaderMinLength)
            reason = "Too short: " + std::to_string(*length) + " bytes, without the reset address at offset 4";
        else if (looksLikeIntelHex({image.bytes.data(), stored}))
            reason = "Intel HEX text; the OTA loader is raw bytes";
    }
    if (!length || !reason.empty()) {
        image.bytes.fill(0x00);
        image.reason = reason;
        return false;
    }
    image.length = static_cast<std::uint32_t>(*length);
    image.loaded = true;
    return true;
}

std::uint32_t parseHexField(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        i += 2;
    std::uint64_t value = 0;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
        const char c = text[i];
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        value = std::min<std::uint64_t>(value * 16 + static_cast<std::uint64_t>(digit), 0xFFFFFFFFu);
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t parseDataAddress(const std::string& text)
{
    constexpr std::uint64_t kLargest = 0x7FFFFFFF;
    const std::string rest = text.size() > 2 ? text.substr(2) : std::string();
    std::size_t i = 0;
    while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i])))
        ++i;
    bool negative = false;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-'))
        negative = rest[i++] == '-';
    // The prefix counts only when a digit follows it; otherwise the "0" is the number.
    if (i + 2 < rest.size() && rest[i] == '0' && (rest[i + 1] == 'x' || rest[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2])))
        i += 2;
    std::uint64_t value = 0;
    for (; i < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i])); ++i) {
        const char c = rest[i];
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        value = std::min<std::uint64_t>(value * 16 + static_cast<std::uint64_t>(digit), kLargest);
    }
    const std::uint32_t magnitude = static_cast<std::uint32_t>(value);
    return negative ? 0u - magnitude : magnitude;
}

}  // namespace halyard
