// The three loaders on ordinary files: sizes, OTA padding, the order of the
// application checks, CRC and reset address, and the address field readers.
#include "protocol/crc16.h"
#include "tests/support/recording_observer.h"
#include "tests/support/temp_folder.h"
#include "images/file_messages.h"
#include "images/image_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace halyard {
namespace {

using test::Bytes;
using test::paddingFreePattern;
using test::RecordingObserver;
using test::TempFolder;

// This address passes both the alignment and the range check, so a load that uses it without OTA
// can only be refused because of the file.
constexpr const char* kDefaultFlashAddress = "0x00001100";

// GoogleTest builds a new fixture for each test, so the folder, observer and images start fresh
// there. Inside a loop over cases they are shared, which is why the loops clear the messages
// before a load.
class ImageFilesTest : public testing::Test {
protected:
    // Expects exactly one message, with the error icon, and returns its text.
    std::string onlyError()
    {
        // The ASSERT macros need a function that returns void, so this records a wrong count and
        // carries on. The check for an empty list below then keeps front() from being called with
        // no message there.
        EXPECT_EQ(observer.messages.size(), 1u);
        if (observer.messages.empty())
            return {};
        EXPECT_EQ(observer.messages.front().icon, MessageIcon::Error);
        return observer.messages.front().text;
    }

    TempFolder folder;
    RecordingObserver observer;
    std::unique_ptr<RunImages> images = std::make_unique<RunImages>();
};

// One file size and what the load must leave behind. The length and the sector count are expected
// after a refused load as well, because the loader measures the file before it judges it.
struct AppSizeCase {
    std::size_t fileSize;
    bool ota;
    const char* message;  // nullptr: loads
    std::uint32_t length;
    std::uint8_t otaSectors;
};

TEST_F(ImageFilesTest, ApplicationSizesAndOtaPadding)
{
    // With OTA the length is rounded up to a multiple of 16 and the sectors are counted in 4096
    // bytes, also rounded up. So 4097 bytes become 4112 and take 2 sectors, and 65530 become 65536
    // and still fit. 65537 become 65552, which would need a 17th sector, and are refused.
    const AppSizeCase cases[] = {
        {65536, false, nullptr, 65536, 0},
        {65540, false, texts::kAppSizeOutOfRange, 65540, 0},
        {200000, false, texts::kAppSizeOutOfRange, 200000, 0},
        // The length past the buffer is still measured exactly: 65,538 is not a multiple of 4.
        {65538, false, texts::kAppLengthNotMultipleOf4, 65538, 0},
        {6, false, texts::kAppLengthNotMultipleOf4, 6, 0},
        {2, false, texts::kAppLengthNotMultipleOf4, 2, 0},
        {0, false, texts::kAppSizeTooSmall, 0, 0},
        {4, false, nullptr, 4, 0},
        {6, true, nullptr, 16, 1},
        {1, true, nullptr, 16, 1},
        {0, true, texts::kAppSizeTooSmall, 0, 0},
        {4097, true, nullptr, 4112, 2},
        {65530, true, nullptr, 65536, 16},
        {65537, true, texts::kAppSizeOutOfRange, 65552, 17},
    };
    for (const AppSizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fileSize << " bytes, OTA " << c.ota);
        observer.messages.clear();
        // The same image serves all rows, so a short file follows a longer one. After the
        // 65,538-byte file has filled the buffer, the 6-byte row passes only if the loader clears
        // the old bytes.
        AppImage& app = images->app;
        // Without this reset the empty OTA row would start with the count of 1 left by the row
        // before it, and its expected 0 would depend on the loader clearing the count.
        app.otaSectorCount = 0;
        const Bytes content = paddingFreePattern(c.fileSize);
        const std::string path = folder.write("app.bin", content);

        EXPECT_EQ(LoadAppImage(app, path, c.ota, kDefaultFlashAddress, observer), c.message == nullptr);
        if (c.message)
            EXPECT_EQ(onlyError(), c.message);
        else
            EXPECT_TRUE(observer.messages.empty());
        EXPECT_EQ(app.length, c.length);
        EXPECT_EQ(app.otaSectorCount, c.otaSectors);

        // A file larger than the buffer is still stored up to the capacity: of 65,540 bytes the
        // first 65,536 must be there, although the load is refused.
        const std::size_t stored = std::min(c.fileSize, kAppImageCapacity);
        EXPECT_TRUE(std::equal(content.begin(), content.begin() + stored, app.bytes.begin()));
        // The bytes from the file's end to padEnd must be 0xFF and the rest zero. For 6 bytes with
        // OTA that means 0xFF at offsets 6 to 15 and zero from 16 on. Without OTA padEnd equals
        // stored, so no 0xFF is expected. The cap matters for 65,537 bytes, whose padded length of
        // 65,552 lies past the buffer.
        const std::size_t padEnd = c.ota ? std::min<std::size_t>(c.length, kAppImageCapacity) : stored;
        // ASSERT ends the test at the first wrong byte; EXPECT could report tens of thousands of
        // them for one fault.
        for (std::size_t i = stored; i < kAppImageCapacity; ++i)
            ASSERT_EQ(app.bytes[i], i < padEnd ? 0xFF : 0x00) << "offset " << i;
    }
}

// A load reports one message even when a file has several faults, so rows with two faults show
// which check runs first.
TEST_F(ImageFilesTest, ApplicationChecksComeInTheirOrder)
{
    struct Case {
        std::size_t fileSize;
        const char* flashAddress;
        bool ota;
        const char* message;
    };
    // The accepted addresses include 0x10000 itself, while 0x10004 is already too high. An empty
    // field reads as 0, which passes the multiple-of-4 check and is then refused by the range. The
    // OTA row uses 0x3, which would fail without OTA.
    const Case cases[] = {
        {16, "0x00001100", false, nullptr},
        {16, "0x10000", false, nullptr},
        {16, " 0X2000", false, nullptr},
        {16, "0x1102", false, texts::kAppFlashAddressNotMultipleOf4},
        {16, "0x1000", false, texts::kAppFlashAddressOutOfRange},
        {16, "0x10004", false, texts::kAppFlashAddressOutOfRange},
        {16, "", false, texts::kAppFlashAddressOutOfRange},
        // With OTA the application goes to 0x4000 whatever the field says.
        {16, "0x3", true, nullptr},
        // Length before address, address before size.
        {6, "0x1102", false, texts::kAppLengthNotMultipleOf4},
        {65540, "0x1102", false, texts::kAppFlashAddressNotMultipleOf4},
        {65540, "0x1000", false, texts::kAppFlashAddressOutOfRange},
        {0, "0x1000", false, texts::kAppFlashAddressOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fileSize << " bytes at '" << c.flashAddress << "', OTA " << c.ota);
        observer.messages.clear();
        const std::string path = folder.write("app.bin", paddingFreePattern(c.fileSize));
        EXPECT_EQ(LoadAppImage(images->app, path, c.ota, c.flashAddress, observer), c.message == nullptr);
        if (c.message)
            EXPECT_EQ(onlyError(), c.message);
        else
            EXPECT_TRUE(observer.messages.empty());
    }
}

TEST_F(ImageFilesTest, ResetAddressAndCrcAreSetOnlyBySuccess)
{
    AppImage& app = images->app;
    // This is the value before any load has succeeded.
    EXPECT_EQ(app.resetAddress, 0x100000D4u);

    // The entry is read from bytes 4 to 7, lowest byte first: D5 10 00 00 gives 0x000010D5.
    // Clearing the two low bits gives 0x10D4, and setting bit 28 gives 0x100010D4.
    const Bytes content{0x00, 0x11, 0x22, 0x33, 0xD5, 0x10, 0x00, 0x00, 0x44, 0x55, 0x66, 0x77};
    ASSERT_TRUE(LoadAppImage(app, folder.write("app.bin", content), false, kDefaultFlashAddress, observer));
    EXPECT_EQ(app.resetAddress, 0x100010D4u);
    EXPECT_EQ(observer.fields.at(Field::ResetAddress), "0x100010D4");
    EXPECT_EQ(app.crc, crc16(content.data(), content.size()));

    // The entry's two low bits are cleared and bit 28 is set whatever it held.
    const Bytes high{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xEF};
    // Here the entry is 0xEFFFFFFF. Clearing the low bits gives 0xEFFFFFFC, and bit 28 turns the
    // leading E into F.
    ASSERT_TRUE(LoadAppImage(app, folder.write("high.bin", high), false, kDefaultFlashAddress, observer));
    EXPECT_EQ(observer.fields.at(Field::ResetAddress), "0xFFFFFFFC");

    // A failed load keeps the CRC and reset address of the last success.
    const std::uint16_t crc = app.crc;
    // Six bytes without OTA fail the length check. The buffer and the length already belong to the
    // refused file by then, while the CRC and the reset address still describe the earlier one, so
    // a caller must go by the return value before using them together.
    EXPECT_FALSE(
        LoadAppImage(app, folder.write("odd.bin", paddingFreePattern(6)), false, kDefaultFlashAddress, observer));
    EXPECT_EQ(app.crc, crc);
    EXPECT_EQ(app.resetAddress, 0xFFFFFFFCu);
}

TEST_F(ImageFilesTest, CrcCoversOtaPadding)
{
    AppImage& app = images->app;
    const Bytes six = paddingFreePattern(6);
    // The expected CRC is built from the same six bytes filled with 0xFF to 16. That is what is
    // programmed, so a CRC over the file alone would not match the flash.
    ASSERT_TRUE(LoadAppImage(app, folder.write("six.bin", six), true, kDefaultFlashAddress, observer));
    Bytes padded = six;
    padded.resize(16, 0xFF);
    EXPECT_EQ(app.crc, crc16(padded.data(), padded.size()));
    // This shows that the two CRCs differ for this content, so the check above can tell padded
    // from unpadded.
    EXPECT_NE(app.crc, crc16(six.data(), six.size()));

    // Four zero bytes give a CRC of 0. Zero is therefore an ordinary result of a successful load
    // and cannot serve as a sign that no CRC was set.
    ASSERT_TRUE(LoadAppImage(app, folder.write("zeros.bin", Bytes(4, 0)), false, kDefaultFlashAddress, observer));
    EXPECT_EQ(app.crc, 0x0000);
}

TEST_F(ImageFilesTest, MissingFilesFailWithTheirOpenMessages)
{
    const std::string missing = folder.path("missing.bin");
    // The load is kept as a callable so that it runs inside the loop, after the messages are
    // cleared, and not while the table is built. The lambdas capture by reference, so they must
    // not outlive this test.
    struct Case {
        const char* name;
        std::function<bool()> load;
        const char* message;
        std::string detail;  // which file and why
    };
    const std::string gone = missing + ": No such file or directory";
    // An empty path is treated differently by the loaders. The application loader tries to open it
    // and reports the system's reason without a file name, while the NVDS and data loaders have a
    // message of their own and give no detail.
    const Case cases[] = {
        {"app missing", [&] { return LoadAppImage(images->app, missing, false, kDefaultFlashAddress, observer); },
         texts::kOpenAppFileFailed, gone},
        {"app empty path", [&] { return LoadAppImage(images->app, "", false, kDefaultFlashAddress, observer); },
         texts::kOpenAppFileFailed, "No such file or directory"},
        {"nvds missing", [&] { return LoadNvdsImage(images->nvds, missing, observer); }, texts::kOpenNvdsFileFailed,
         gone},
        {"nvds empty path", [&] { return LoadNvdsImage(images->nvds, "", observer); }, texts::kNvdsPathEmpty, ""},
        {"data missing", [&] { return LoadDataImage(images->data, missing, false, observer); },
         texts::kOpenDataFileFailed, gone},
        {"data empty path", [&] { return LoadDataImage(images->data, "", false, observer); }, texts::kDataPathEmpty,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        observer.messages.clear();
        EXPECT_FALSE(c.load());
        EXPECT_EQ(onlyError(), c.message);
        // onlyError() lets the test go on after a wrong count, so this stops it before messages[0]
        // is read from an empty list.
        ASSERT_EQ(observer.messages.size(), 1u);
        EXPECT_EQ(observer.messages[0].detail, c.detail);
    }
}

TEST_F(ImageFilesTest, NvdsSizes)
{
    struct Case {
        std::size_t size;
        const char* message;
    };
    // Both ends of the size range are checked before the multiple of 4: 2 bytes break both rules
    // and are reported as too small. Only a size within the range, such as 6, gets the message
    // about the multiple.
    const Case cases[] = {
        {4096, nullptr},
        {4, nullptr},
        {4100, texts::kNvdsSizeOutOfRange},
        {4097, texts::kNvdsSizeOutOfRange},  // size is checked before the multiple of 4
        {2, texts::kNvdsSizeTooSmall},
        {0, texts::kNvdsSizeTooSmall},
        {6, texts::kNvdsSizeNotMultipleOf4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        observer.messages.clear();
        const Bytes content = paddingFreePattern(c.size);
        EXPECT_EQ(LoadNvdsImage(images->nvds, folder.write("config.nvds", content), observer), c.message == nullptr);
        if (c.message) {
            EXPECT_EQ(onlyError(), c.message);
        }
        // The length is that of the file even when it is refused, so it can exceed the buffer and
        // must not be used as a loop bound after a failed load.
        EXPECT_EQ(images->nvds.length, c.size);
        // A refused NVDS file still leaves its first bytes in the buffer, unlike a refused data
        // file.
        const std::size_t stored = std::min(c.size, kNvdsImageCapacity);
        EXPECT_TRUE(std::equal(content.begin(), content.begin() + stored, images->nvds.bytes.begin()));
    }
}

TEST_F(ImageFilesTest, DataSizesDependOnOta)
{
    struct Case {
        std::size_t size;
        bool ota;
        const char* message;
    };
    // OTA lowers the upper limit by 8,192 bytes, from 122,880 to 114,688. Each limit is tested
    // with the largest size that loads and with one word more.
    const Case cases[] = {
        {122880, false, nullptr},
        {122880, true, texts::kDataSizeOutOfRange},
        {114688, false, nullptr},
        {114688, true, nullptr},
        {114692, true, texts::kDataSizeOutOfRange},
        {122884, false, texts::kDataSizeOutOfRange},
        {4, false, nullptr},
        {2, false, texts::kDataSizeTooSmall},
        {0, true, texts::kDataSizeTooSmall},
        {6, false, texts::kDataSizeNotMultipleOf4},
    };
    // The rows share one image. The first fills 122,880 bytes and the second is refused, so the
    // zero check there passes only if the loader also clears the buffer when it refuses. A failed
    // load thus loses the data image loaded before it.
    DataImage& data = images->data;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, OTA " << c.ota);
        observer.messages.clear();
        const Bytes content = paddingFreePattern(c.size);
        EXPECT_EQ(LoadDataImage(data, folder.write("data.bin", content), c.ota, observer), c.message == nullptr);
        EXPECT_EQ(data.length, c.size);
        if (c.message) {
            EXPECT_EQ(onlyError(), c.message);
            // Checked by size before reading: a refused file leaves nothing behind.
            EXPECT_TRUE(std::all_of(data.bytes.begin(), data.bytes.end(), [](std::uint8_t b) { return b == 0; }));
        } else {
            EXPECT_TRUE(std::equal(content.begin(), content.end(), data.bytes.begin()));
            EXPECT_TRUE(std::all_of(data.bytes.begin() + c.size, data.bytes.end(), [](std::uint8_t b) { return b == 0; }));
        }
    }
}

TEST_F(ImageFilesTest, PathsWithBlanksAndNonAsciiCharacters)
{
    std::filesystem::create_directory(folder.path("Images für Kühlschrank"));
    // Sixty-four bytes lie within the size limits of all three loaders and are a multiple of 4, so
    // a failure here comes from the path.
    const Bytes content = paddingFreePattern(64);
    const std::string app = folder.write("Images für Kühlschrank/app ß 版本.bin", content);
    const std::string nvds = folder.write("Images für Kühlschrank/conf é.nvds", content);
    const std::string data = folder.write("Images für Kühlschrank/data ü.bin", content);
    EXPECT_TRUE(LoadAppImage(images->app, app, false, kDefaultFlashAddress, observer));
    EXPECT_TRUE(LoadNvdsImage(images->nvds, nvds, observer));
    EXPECT_TRUE(LoadDataImage(images->data, data, false, observer));
    EXPECT_TRUE(observer.messages.empty());
    EXPECT_TRUE(std::equal(content.begin(), content.end(), images->app.bytes.begin()));
}

TEST_F(ImageFilesTest, OtaLoaderFitsBeforeTheOtaHeaderOrIsNotLoaded)
{
    struct Case {
        const char* name;
        std::size_t length;  // of the file; 0 with no file at all
        const char* reason;  // nullptr: loaded
    };
    const Case cases[] = {
        {"small", 64, nullptr},
        {"exactly 0xF00", 0xF00, nullptr},
        {"just its reset address", 8, nullptr},
        {"one byte over", 0xF01, "Too long: 3841 bytes, where an OTA loader has 3840 bytes at most"},
        {"past the buffer", 5000, "Too long: 5000 bytes, where an OTA loader has 3840 bytes at most"},
        {"empty", 0, "Too short: 0 bytes, without the reset address at offset 4"},
        {"short of its reset address", 7, "Too short: 7 bytes, without the reset address at offset 4"},
        {"missing", 0, "No such file or directory"},
        {"hex text", 0, "Intel HEX text; the OTA loader is raw bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const std::string path = name == "missing"    ? folder.path("none/OTA.bin")
                                 : name == "hex text" ? folder.writeText("OTA.bin", ":0400000001020304F2\n:00000001FF\n")
                                                      : folder.write("OTA.bin", paddingFreePattern(c.length));
        OtaLoaderImage& loader = images->otaLoader;
        loader.bytes.fill(0xAA);
        const bool loaded = !c.reason;
        EXPECT_EQ(LoadOtaLoader(loader, path), loaded);
        EXPECT_EQ(loader.loaded, loaded);
        EXPECT_EQ(loader.length, loaded ? c.length : 0u);
        EXPECT_EQ(loader.path, path);
        EXPECT_EQ(loader.problem(), loaded ? std::string() : path + ": " + c.reason);
        const Bytes expected = paddingFreePattern(c.length);
        if (loaded) {
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), loader.bytes.begin()));
        }
        EXPECT_TRUE(std::all_of(loader.bytes.begin() + loader.length, loader.bytes.end(),
                                [](std::uint8_t b) { return b == 0; }))
            << "zero beyond the loader, whose reset vector is read from it";
    }
    EXPECT_FALSE(LoadOtaLoader(images->otaLoader, folder.path(""))) << "a folder is not a loader";
    EXPECT_TRUE(observer.messages.empty()) << "the run reports a loader it cannot use";
}

TEST(AddressFields, HexFieldReadsLikeTheDialog)
{
    // The prefix is optional and reading stops at the first character that is not a hexadecimal
    // digit, so a slip like 0x12zz yields 0x12 without an error. No digits give 0. A value over 32
    // bits, such as 0x123456789, is held at 0xFFFFFFFF.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"0x00001100", 0x1100}, {"0X2000", 0x2000},  {"1100", 0x1100},         {"  0x4000", 0x4000},
        {"0x12zz", 0x12},       {"", 0},             {"0x", 0},                {"zz", 0},
        {"0xabcDEF", 0xABCDEF}, {"0x123456789", 0xFFFFFFFF},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(parseHexField(text), value) << "'" << text << "'";
}

TEST(AddressFields, DataAddressDropsTwoCharactersAndReadsLikeStrtol)
{
    // The first two characters are dropped whatever they are, and a text that short gives 0. The
    // rest may have blanks, a sign or a second 0x. Results are limited to the signed 32-bit range,
    // so 0x80000000 becomes 0x7FFFFFFF. A negative value wraps: -0x10 is 0xFFFFFFF0. For
    // -FFFFFFFFF the limit applies before the sign, giving -0x7FFFFFFF, which is 0x80000001.
    const std::pair<const char*, std::uint32_t> cases[] = {
        {"0x10000", 0x10000},
        {"0x5000", 0x5000},
        {"10000", 0x0},  // "000" is left
        {"ab4000", 0x4000},
        {"0x", 0},
        {"0", 0},
        {"", 0},
        {"0x 1F", 0x1F},
        {"0x+1F", 0x1F},
        {"0x-10", 0xFFFFFFF0},
        {"0x0x20", 0x20},
        {"0x0xg", 0},
        {"0x12zz", 0x12},
        {"0xFFFFFFFFF", 0x7FFFFFFF},
        {"0x80000000", 0x7FFFFFFF},
        {"0x-FFFFFFFFF", 0x80000001},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(parseDataAddress(text), value) << "'" << text << "'";
}

}  // namespace
}  // namespace halyard
