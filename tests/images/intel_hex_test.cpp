// Intel HEX decoding, on its own and as the application loader uses it: a
// HEX file must reach the flash as the bytes it describes, never as text.
#include "protocol/crc16.h"
#include "tests/support/intel_hex_text.h"
#include "tests/support/recording_observer.h"
#include "tests/support/temp_folder.h"
#include "images/file_messages.h"
#include "images/image_files.h"
#include "images/intel_hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace halyard {
namespace {

using test::asBytes;
using test::Bytes;
using test::hexData;
using test::hexEnd;
using test::hexLinearBase;
using test::hexLines;
using test::hexRecord;
using test::hexSegmentBase;
using test::paddingFreePattern;
using test::RecordingObserver;
using test::TempFolder;

// An image buffer with a marker beyond the decoded part, to see what is touched.
struct Buffer {
    // The marker 0xA5 differs from the 0xFF that fills gaps and from zero, so a byte the decoder
    // filled or cleared can be told from one it left alone.
    Buffer() { bytes.fill(0xA5); }
    // The decoder gets the whole array, so its capacity is the largest span that a file may cover.
    IntelHexResult decode(const std::string& text) { return decodeIntelHex(asBytes(text), bytes); }
    bool untouched() const
    {
        // One changed byte is enough to fail, so this also finds a decoder that writes some
        // records before it meets a fault.
        return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xA5; });
    }
    std::array<std::uint8_t, kAppImageCapacity> bytes{};
};

TEST(IntelHexDecode, GapsExtendedAddressesAndLineEnds)
{
    // Data at 0x10001100 (8 bytes) and 0x10001120 (4 bytes) under a linear
    // base, a start address record, CRLF ends, lower-case digits, blank lines
    // after the end record.
    std::string text = hexLines({hexLinearBase(0x1000), hexData(0x1100, {1, 2, 3, 4, 5, 6, 7, 8}),
                                 hexRecord(0x05, 0, {0x10, 0x00, 0x11, 0x00}), hexData(0x1120, {9, 10, 11, 12}),
                                 hexEnd()},
                                "\r\n") +
                       "\r\n\n";
    // Only the letter A is lowered, so a record can mix both cases, as 0a 0B 0C does here. The
    // checksums still hold because the digits keep their values.
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c == 'A' ? 'a' : c; });
    Buffer buffer;
    const IntelHexResult result = buffer.decode(text);
    ASSERT_EQ(result.outcome, IntelHexOutcome::Decoded) << result.line << ": " << result.reason;
    // The start address record holds 0x10001100 as data, but it adds no bytes to the image. The
    // first address comes from the lowest data record.
    EXPECT_EQ(result.firstAddress, 0x10001100u);
    // The length runs from the first to the last data byte, gap included: 0x1120 + 4 - 0x1100 =
    // 0x24.
    EXPECT_EQ(result.length, 0x24u);
    Bytes expected{1, 2, 3, 4, 5, 6, 7, 8};
    // Offsets 0x08 to 0x1F are described by no record and must read 0xFF, the value of erased
    // flash.
    expected.resize(0x20, 0xFF);
    expected.insert(expected.end(), {9, 10, 11, 12});
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.bytes.begin()));
    // The decoder fills gaps inside the span only and leaves the rest of the buffer as it was. A
    // caller that needs clean bytes after the image has to provide them itself.
    EXPECT_TRUE(std::all_of(buffer.bytes.begin() + 0x24, buffer.bytes.end(), [](std::uint8_t b) { return b == 0xA5; }));
}

// The image is placed by its lowest address, not by the first record, so the address and the bytes
// are checked together.
TEST(IntelHexDecode, AddressingModes)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::uint32_t firstAddress;
        Bytes image;
        bool finalLineEnd = true;
    };
    // A segment base counts in 16-byte steps: 0x0110 stands for 0x1100, and offset 4 gives 0x1104.
    // In the wrap row the base is 0x1000 and three bytes start at offset 0xFFFE. Two end the
    // segment and the third lands at 0x1000, just before the 5 at 0x1001. A file with only an end
    // record decodes to length 0; refusing it is left to the application loader.
    const Case cases[] = {
        {"records in any order", {hexData(0x20, {3, 4}), hexData(0x10, {1, 2}), hexEnd()}, 0x10,
         [] { Bytes b{1, 2}; b.resize(0x10, 0xFF); b.insert(b.end(), {3, 4}); return b; }()},
        {"segment base", {hexSegmentBase(0x0110), hexData(0x0004, {7, 8}), hexEnd()}, 0x1104, {7, 8}},
        // A linear record runs on across the 64 KiB boundary...
        {"linear crossing 64 KiB", {hexData(0xFFFE, {1, 2, 3, 4}), hexEnd()}, 0xFFFE, {1, 2, 3, 4}},
        // ...a segment record wraps inside its segment.
        {"segment wrap", {hexSegmentBase(0x0100), hexData(0x0001, {5}), hexData(0xFFFE, {1, 2, 3}), hexEnd()},
         0x1000,
         [] { Bytes b{3, 5}; b.resize(0xFFFE, 0xFF); b.insert(b.end(), {1, 2}); return b; }()},
        {"linear base switches back from segment",
         {hexSegmentBase(0x1000), hexData(0, {1}), hexLinearBase(0x0001), hexData(1, {2}), hexEnd()}, 0x10000,
         {1, 2}},
        {"span of exactly 64 KiB", {hexData(0x0000, {1}), hexData(0xFFFF, {2}), hexEnd()}, 0,
         [] { Bytes b{1}; b.resize(0xFFFF, 0xFF); b.push_back(2); return b; }()},
        {"no data at all", {hexEnd()}, 0, {}},
        {"end record without a line end", {hexData(0, {1, 2, 3, 4}), hexEnd()}, 0, {1, 2, 3, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = hexLines(c.lines);
        // hexLines() ends lines with a single "\n" here, so removing one character removes exactly
        // the last line end.
        if (!c.finalLineEnd)
            text.pop_back();
        Buffer buffer;
        const IntelHexResult result = buffer.decode(text);
        ASSERT_EQ(result.outcome, IntelHexOutcome::Decoded) << result.line << ": " << result.reason;
        EXPECT_EQ(result.firstAddress, c.firstAddress);
        // The lengths must agree before the bytes are compared, or a short result could be
        // compared with marker bytes.
        ASSERT_EQ(result.length, c.image.size());
        EXPECT_TRUE(std::equal(c.image.begin(), c.image.end(), buffer.bytes.begin()));
    }
}

TEST(IntelHexDecode, FaultsNameTheirLine)
{
    std::string badChecksum = hexData(0x0010, {1, 2, 3, 4});
    // Another valid digit replaces the last one, so the record stays well formed and only its sum
    // is wrong.
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    std::string shortLength = hexData(0x0010, {1, 2, 3, 4});
    // This also makes the checksum wrong, so the expected reason shows that the length is compared
    // before the sum.
    shortLength[2] = '3';  // claims 3 bytes, carries 4

    struct Case {
        std::vector<std::string> lines;
        IntelHexOutcome outcome;
        std::size_t line;
        const char* reason;
    };
    const std::string ok = hexData(0, {1, 2, 3, 4});
    const Case cases[] = {
        {{ok, hexData(8, {1}), badChecksum, hexEnd()}, IntelHexOutcome::Malformed, 3,
         "checksum mismatch"},
        {{ok, shortLength, hexEnd()}, IntelHexOutcome::Malformed, 2, "the record length does not match its data"},
        {{ok.substr(1), hexEnd()}, IntelHexOutcome::Malformed, 1, "the line does not start with ':'"},
        {{ok + " ", hexEnd()}, IntelHexOutcome::Malformed, 1, "unexpected character in the record"},
        {{ok.substr(0, ok.size() - 1), hexEnd()}, IntelHexOutcome::Malformed, 1, "odd number of hexadecimal digits"},
        {{":00000001", hexEnd()}, IntelHexOutcome::Malformed, 1, "the record is too short"},
        {{ok, hexRecord(0x03, 0, {0, 0, 0, 0}), hexEnd()}, IntelHexOutcome::Malformed, 2,
         "unsupported record type 03"},
        {{hexRecord(0x04, 0, {0, 0, 0}), hexEnd()}, IntelHexOutcome::Malformed, 1,
         "wrong data length for record type 04"},
        {{hexRecord(0x01, 0, {0}), hexEnd()}, IntelHexOutcome::Malformed, 1, "wrong data length for record type 01"},
        {{ok, "", hexEnd()}, IntelHexOutcome::Malformed, 2, "empty line before the end-of-file record"},
        {{ok, hexEnd(), "", ok}, IntelHexOutcome::Malformed, 4, "text after the end-of-file record"},
        {{ok}, IntelHexOutcome::Malformed, 0, "no end-of-file record"},
        {{}, IntelHexOutcome::Malformed, 0, "no end-of-file record"},
        {{ok, hexData(2, {9, 9}), hexEnd()}, IntelHexOutcome::Overlap, 2,
         "the record overlaps data of an earlier record"},
        {{hexLinearBase(1), hexData(0, {1}), hexSegmentBase(0x1000), hexData(0, {2}), hexEnd()},
         IntelHexOutcome::Overlap, 4, "the record overlaps data of an earlier record"},
    };
    for (const Case& c : cases) {
        const std::string text = hexLines(c.lines);
        SCOPED_TRACE(text);
        Buffer buffer;
        const IntelHexResult result = buffer.decode(text);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.line, c.line);
        EXPECT_EQ(result.reason, c.reason);
        // Malformed text must be found before the first byte is written. No such promise is tested
        // for an overlap, so the buffer should not be relied on after one.
        if (c.outcome == IntelHexOutcome::Malformed) {
            EXPECT_TRUE(buffer.untouched());
        }
    }
}

TEST(IntelHexDecode, SpansBeyondTheBufferAreRefusedWithoutTouchingIt)
{
    // The first span runs from 0 to 0x10000, which is 0x10001 bytes and one too many. The second
    // reaches almost to the end of the address space. In the third the bytes lie at 0xFFFFFFFF and
    // 0, a span of 2^32 bytes, which a 32-bit length would hold as 0 and take for an empty image.
    const std::vector<std::string> cases[] = {
        {hexData(0x0000, {1}), hexData(0xFFFF, {1, 2}), hexEnd()},
        {hexData(0x0000, {1}), hexLinearBase(0xFFFF), hexData(0xFFF0, {2}), hexEnd()},
        {hexLinearBase(0xFFFF), hexData(0xFFFF, {1, 2}), hexEnd()},  // wraps to address 0
    };
    for (const auto& lines : cases) {
        Buffer buffer;
        EXPECT_EQ(buffer.decode(hexLines(lines)).outcome, IntelHexOutcome::SpanTooLarge);
        EXPECT_TRUE(buffer.untouched());
    }
}

TEST(IntelHexDecode, ExtensionInAnyCase)
{
    EXPECT_TRUE(hasIntelHexExtension("/a/b/app.hex"));
    EXPECT_TRUE(hasIntelHexExtension("APP.HEX"));
    EXPECT_TRUE(hasIntelHexExtension("app.Hex"));
    EXPECT_FALSE(hasIntelHexExtension("app.bin"));
    EXPECT_FALSE(hasIntelHexExtension("app.hexx"));
    // Only the end of the file name counts, not a folder that happens to end in .hex.
    EXPECT_FALSE(hasIntelHexExtension("/a/b.hex/app"));
    // A name without a dot has no extension, even if it reads "hex".
    EXPECT_FALSE(hasIntelHexExtension("hex"));
}

class HexAppLoadTest : public testing::Test {
protected:
    // The messages are cleared first, so after a call the observer holds those of that load alone.
    // The address field is a valid one. Files whose records start at 0 load with it as well, so it
    // need not match the addresses in the HEX text.
    bool load(const std::string& name, const std::string& text, bool ota = false)
    {
        observer.messages.clear();
        return LoadAppImage(app(), folder.writeText(name, text), ota, "0x00001100", observer);
    }
    AppImage& app() { return images->app; }

    TempFolder folder;
    RecordingObserver observer;
    std::unique_ptr<RunImages> images = std::make_unique<RunImages>();
};

TEST_F(HexAppLoadTest, HexFileLoadsItsDecodedBytes)
{
    // The first record covers 0x1100 to 0x1105 and the second starts at 0x1108, which leaves a gap
    // of two bytes. With them the image is 12 bytes long and passes the multiple-of-4 check.
    const std::string text = hexLines({hexLinearBase(0x0000), hexData(0x1100, {0x00, 0x20, 0x00, 0x10, 0xD5, 0x10}),
                                       hexData(0x1108, {0xAA, 0xBB, 0xCC, 0xDD}), hexEnd()});
    // The last name shows that valid HEX text is recognised by its content, so it is decoded even
    // when the extension says otherwise.
    for (const char* name : {"app.hex", "APP.HEX", "app.bin"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(load(name, text));
        EXPECT_TRUE(observer.messages.empty());
        const Bytes expected{0x00, 0x20, 0x00, 0x10, 0xD5, 0x10, 0xFF, 0xFF, 0xAA, 0xBB, 0xCC, 0xDD};
        EXPECT_EQ(app().length, expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), app().bytes.begin()));
        EXPECT_EQ(app().crc, crc16(expected.data(), expected.size()));
        // The gap takes part in the entry, which reads 0xFFFF10D5. Its low bits are cleared and
        // bit 28 is already set.
        EXPECT_EQ(app().resetAddress, 0xFFFF10D4u);  // from the decoded bytes 4..7: D5 10 FF FF
    }
}

TEST_F(HexAppLoadTest, DecodedImageIsCheckedAndPaddedLikeAnyImage)
{
    const std::string six = hexLines({hexData(0, {1, 2, 3, 4, 5, 6}), hexEnd()});
    // The size rules apply to the six decoded bytes, not to the length of the text.
    EXPECT_FALSE(load("six.hex", six));
    ASSERT_EQ(observer.messages.size(), 1u);
    EXPECT_EQ(observer.messages[0].text, texts::kAppLengthNotMultipleOf4);

    // The same file loads with OTA, because padding to 16 bytes takes the place of the
    // multiple-of-4 check.
    ASSERT_TRUE(load("six.hex", six, true));
    EXPECT_EQ(app().length, 16u);
    EXPECT_EQ(app().otaSectorCount, 1);
    EXPECT_TRUE(std::all_of(app().bytes.begin() + 6, app().bytes.begin() + 16, [](std::uint8_t b) { return b == 0xFF; }));

    // The file is valid HEX without data, so the message is the one for an image that is too small
    // and not one about the format.
    EXPECT_FALSE(load("empty.hex", hexLines({hexEnd()})));
    ASSERT_EQ(observer.messages.size(), 1u);
    EXPECT_EQ(observer.messages[0].text, texts::kAppSizeTooSmall);

    // The records lie at 0 and 0x10000, so eight bytes of data span 0x10004. The decoder's refusal
    // is reported with the ordinary size message.
    EXPECT_FALSE(load("wide.hex", hexLines({hexData(0, {1, 2, 3, 4}), hexLinearBase(1), hexData(0, {1, 2, 3, 4}), hexEnd()})));
    ASSERT_EQ(observer.messages.size(), 1u);
    EXPECT_EQ(observer.messages[0].text, texts::kAppSizeOutOfRange);
}

TEST_F(HexAppLoadTest, FullSizeHexTextLargerThanTheBufferDecodes)
{
    // 64 KiB in 16-byte records is about 180 KB of text: it must be read past
    // the image buffer's size to be decoded.
    const Bytes image = paddingFreePattern(kAppImageCapacity);
    // A record of 16 bytes takes 43 characters and a CRLF, so 4,096 of them make 184,320
    // characters before the end record. The last offset is 0xFFF0, which still fits 16 bits, so no
    // base record is needed.
    std::vector<std::string> lines;
    for (std::size_t offset = 0; offset < image.size(); offset += 16)
        lines.push_back(hexData(static_cast<std::uint16_t>(offset),
                                Bytes(image.begin() + offset, image.begin() + offset + 16)));
    lines.push_back(hexEnd());
    ASSERT_TRUE(load("full.hex", hexLines(lines, "\r\n")));
    EXPECT_EQ(app().length, kAppImageCapacity);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), app().bytes.begin()));
}

TEST_F(HexAppLoadTest, InvalidHexNamedHexIsRefusedWithItsLine)
{
    std::string badChecksum = hexData(0x0010, {1, 2, 3, 4});
    badChecksum.back() = badChecksum.back() == '0' ? '1' : '0';
    const std::string ok = hexData(0, {1, 2, 3, 4});
    // The name decides here: a file called .hex is refused when it is not valid HEX and never
    // taken as raw bytes. Repeating an identical record also counts as an overlap. A fault of the
    // whole file leaves out the line number. The last literal is split after \x7F because the E
    // that follows would otherwise be read as part of the escape.
    const std::pair<std::string, std::string> cases[] = {
        {hexLines({ok, hexData(4, {5, 6, 7, 8}), badChecksum, hexEnd()}),
         "Intel HEX file is invalid at line 3: checksum mismatch"},
        {hexLines({ok, ok, hexEnd()}),
         "Intel HEX file is invalid at line 2: the record overlaps data of an earlier record"},
        {hexLines({ok}), "Intel HEX file is invalid: no end-of-file record"},
        {"", "Intel HEX file is invalid: no end-of-file record"},
        {"\x7F" "ELF binary bytes", "Intel HEX file is invalid at line 1: the line does not start with ':'"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(message);
        app().length = 1234;
        // The mixed case of the extension must not turn the file into a raw image.
        EXPECT_FALSE(load("app.HeX", text));
        ASSERT_EQ(observer.messages.size(), 1u);
        EXPECT_EQ(observer.messages[0].text, message);
        EXPECT_EQ(observer.messages[0].icon, MessageIcon::Error);
    }
}

// Whatever the name: text whose first line that is not blank is a ':' record
// is HEX, decoded or refused with its line; anything else is raw bytes.
TEST_F(HexAppLoadTest, HexIsToldByItsContentsWhateverTheName)
{
    std::string badChecksum = hexLines({hexData(0, {1, 2, 3, 4}), hexEnd()});
    badChecksum[badChecksum.find('\n') - 1] ^= 1;
    const std::string ok = hexData(0, {1, 2, 3, 4});
    struct Case {
        const char* name;
        std::string text;
        const char* refusal;  // nullptr: taken byte for byte
    };
    const Case cases[] = {
        {"text.bin", badChecksum, "Intel HEX file is invalid at line 1: checksum mismatch"},
        {"overlap.bin", hexLines({ok, ok, hexEnd()}),
         "Intel HEX file is invalid at line 2: the record overlaps data of an earlier record"},
        {"blank-first.img", "\r\n" + hexLines({ok, hexEnd()}),
         "Intel HEX file is invalid at line 1: empty line before the end-of-file record"},
        {"no-end.bin", hexLines({ok}), "Intel HEX file is invalid: no end-of-file record"},
        // A ':' that no hexadecimal digits follow up to the line's end is no record.
        {"colon.bin", ":\x20\x01\x02\x10:10\n", nullptr},
        {"colon-alone.bin", ":\n\n:100000", nullptr},
        {"binary.bin", "\x7F\x20\x01\x10:100000\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        if (!c.refusal)
            while (text.size() % 4 != 0)
                text += ' ';
        const bool loaded = load(c.name, text);
        if (c.refusal) {
            EXPECT_FALSE(loaded);
            ASSERT_EQ(observer.messages.size(), 1u);
            EXPECT_EQ(observer.messages[0].text, c.refusal);
            EXPECT_EQ(observer.messages[0].icon, MessageIcon::Error);
        } else {
            ASSERT_TRUE(loaded);
            EXPECT_EQ(app().length, text.size());
            EXPECT_TRUE(std::equal(text.begin(), text.end(), app().bytes.begin()));
        }
    }
}

// NVDS and data images are raw bytes: HEX text there is refused, named.
TEST_F(HexAppLoadTest, NvdsAndDataFilesThatAreHexTextAreRefused)
{
    const std::string text = hexLines({hexData(0, {1, 2, 3, 4}), hexEnd()}) + std::string(4, '\n');
    const std::string nvdsPath = folder.writeText("config.nvds", text);
    const std::string dataPath = folder.writeText("data.bin", text);
    EXPECT_FALSE(LoadNvdsImage(images->nvds, nvdsPath, observer));
    EXPECT_FALSE(LoadDataImage(images->data, dataPath, false, observer));
    ASSERT_EQ(observer.messages.size(), 2u);
    EXPECT_EQ(observer.messages[0].text, "config.nvds is Intel HEX text; NVDS and data images are raw bytes");
    EXPECT_EQ(observer.messages[0].detail, nvdsPath);
    EXPECT_EQ(observer.messages[1].text, "data.bin is Intel HEX text; NVDS and data images are raw bytes");
    for (const Message& m : observer.messages)
        EXPECT_EQ(m.icon, MessageIcon::Error);
    EXPECT_TRUE(std::all_of(images->data.bytes.begin(), images->data.bytes.end(), [](std::uint8_t b) { return b == 0; }));

    // Bytes that only begin with ':' stay raw.
    observer.messages.clear();
    EXPECT_TRUE(LoadDataImage(images->data, folder.writeText("colon.bin", ":\x01\x02\x03"), false, observer));
    EXPECT_TRUE(observer.messages.empty());
}

}  // namespace
}  // namespace halyard
