// Start's checks: which message the operator sees when several things are
// wrong, where the port test falls, the address rules, and what a successful
// Start hands to the run.
#include "protocol/messages.h"
#include "tests/support/recording_observer.h"
#include "tests/support/temp_folder.h"
#include "images/file_messages.h"
#include "images/image_files.h"
#include "images/start_checks.h"

#include <gtest/gtest.h>

#include <memory>

namespace halyard {
namespace {

using test::paddingFreePattern;
using test::RecordingObserver;
using test::TempFolder;

// Drives PrepareRun with real files in a temporary folder and a scripted port test. Each test
// edits the shared request, calls start(), then judges the returned options, the messages and
// events at the observer, the contents of images and the number of port tests. A refused Start
// returns no options and leaves exactly one message; a passed one returns the captured options.
// Calls within one test share request and images, so what an earlier step set stays in force
// unless a later step replaces it.
constexpr std::size_t kAppLength = 0x2F00;  // 12,032 bytes: two whole sectors and a part

// Holds a request that passes Start as it stands, so a test only has to spoil the one thing it is
// about. The application is downloaded by default, while NVDS, data and OTA have to be switched
// on.
class RunControlTest : public testing::Test {
protected:
    // All three files are written even though the default request uses only the application: a
    // test can then switch NVDS or data on without supplying a file. The NVDS length is a multiple
    // of 4, as the size check demands, and the data is two sectors of 4,096 bytes.
    RunControlTest()
    {
        request.appPath = folder.write("app.bin", paddingFreePattern(kAppLength));
        request.nvdsPath = folder.write("config.nvds", paddingFreePattern(256));
        request.dataPath = folder.write("data.bin", paddingFreePattern(8192));
    }

    // Returns PrepareRun's own result, empty when a check refused.
    std::optional<OperationOptions> start(StartPolicy policy = StartPolicy::Plain)
    {
        // The records are cleared on each call, so that onlyMessage() and portTests speak of the
        // latest Start alone. The images are left as they are, which lets tests see what a second
        // Start does to the results of the first.
        observer.messages.clear();
        observer.events.clear();
        portTests = 0;
        return PrepareRun(request, *images, portTest, observer, policy);
    }

    // No icon on Start's own messages.
    std::string onlyMessage(MessageIcon icon = MessageIcon::None)
    {
        // A non-fatal check, since a helper that returns a value cannot use ASSERT. That is why
        // the empty list needs its own exit below, before messages[0] is touched.
        EXPECT_EQ(observer.messages.size(), 1u);
        if (observer.messages.empty())
            return {};
        EXPECT_EQ(observer.messages[0].icon, icon);
        return observer.messages[0].text;
    }

    TempFolder folder;
    RecordingObserver observer;
    std::unique_ptr<RunImages> images = std::make_unique<RunImages>();
    RunRequest request;
    // Read when the port test runs, not when the fixture is built, so a test can change it at any
    // time before start().
    bool portOpens = true;
    int portTests = 0;
    // Logs itself among the observer's events, which fixes its place relative to the messages. On
    // failure it shows the message itself; since the tests then expect exactly one message,
    // PrepareRun must refuse without adding another.
    PortTest portTest = [this] {
        ++portTests;
        observer.events.push_back("port test");
        if (!portOpens)
            observer.showMessage(Message{texts::kOpenPortFailed, {}, MessageIcon::None});
        return portOpens;
    };
};

TEST_F(RunControlTest, SuccessfulStartCapturesTheOptions)
{
    request.options.appLocation = AppLocation::Flash;
    request.options.downloadNvds = true;
    request.options.downloadData = true;
    request.options.verify = false;
    request.options.flashLock = true;
    request.options.fastBoot = true;
    request.appFlashAddressText = "0x2000";
    request.dataAddressText = "0x20000";
    const auto options = start();
    ASSERT_TRUE(options.has_value());
    EXPECT_TRUE(observer.messages.empty());
    EXPECT_EQ(portTests, 1);
    EXPECT_EQ(options->appLocation, AppLocation::Flash);
    EXPECT_TRUE(options->downloadApp);
    EXPECT_TRUE(options->downloadNvds);
    EXPECT_TRUE(options->downloadData);
    EXPECT_FALSE(options->verify);
    EXPECT_TRUE(options->flashLock);
    EXPECT_FALSE(options->ota);
    EXPECT_TRUE(options->fastBoot);
    EXPECT_EQ(options->appAddress, 0x2000u);
    EXPECT_EQ(options->dataAddress, 0x20000u);
    EXPECT_EQ(images->app.length, kAppLength);
    EXPECT_EQ(images->nvds.length, 256u);
    EXPECT_EQ(images->data.length, 8192u);

    // The address text is still 0x2000, yet the captured address becomes 0x4000: with OTA on, the
    // typed address is not what the run gets.
    request.options.ota = true;
    const auto withOta = start();
    ASSERT_TRUE(withOta.has_value());
    EXPECT_TRUE(withOta->ota);
    EXPECT_EQ(withOta->appAddress, 0x4000u);
}

TEST_F(RunControlTest, OtaLoaderIsLoadedWithOtaAndItsFaultIsLeftToTheRun)
{
    request.options.ota = true;
    request.otaLoaderPath = folder.write("OTA.bin", paddingFreePattern(64));
    ASSERT_TRUE(start().has_value());
    EXPECT_TRUE(images->otaLoader.loaded);
    EXPECT_EQ(images->otaLoader.length, 64u);

    // The first Start left the loader marked as loaded, so the check below also proves that a
    // failed load clears that mark instead of keeping the old loader in use.
    request.otaLoaderPath = folder.path("none/OTA.bin");
    ASSERT_TRUE(start().has_value()) << "the run, not Start, reports a loader it cannot use";
    EXPECT_TRUE(observer.messages.empty());
    EXPECT_FALSE(images->otaLoader.loaded);

    request.otaLoaderPath = folder.write("OTA.bin", paddingFreePattern(64));
    request.options.ota = false;
    ASSERT_TRUE(start().has_value());
    EXPECT_FALSE(images->otaLoader.loaded) << "not read without OTA";
}

// A station and a job's run refuse before the first board what the plain run
// would find only when it reached it.
TEST_F(RunControlTest, StrictChecksRefuseAnOtaLoaderThatCannotBeUsed)
{
    request.options.ota = true;
    // The two lengths lie just outside what is accepted: 0xF04 is 3,844, one 4-byte word over the
    // limit of 3,840, and a 4-byte file ends exactly where the reset address would begin. The
    // empty name yields the folder itself, hence the directory error.
    const std::pair<std::string, std::string> loaders[] = {
        {folder.path("none/OTA.bin"), "No such file or directory"},
        {folder.write("long-OTA.bin", paddingFreePattern(0xF04)),
         "Too long: 3844 bytes, where an OTA loader has 3840 bytes at most"},
        {folder.write("short-OTA.bin", paddingFreePattern(4)), "Too short: 4 bytes, without the reset address at offset 4"},
        {folder.path(""), "Is a directory"},
    };
    for (const auto& [path, reason] : loaders) {
        SCOPED_TRACE(path);
        request.otaLoaderPath = path;
        // The same request goes through both policies, so the policy alone makes the difference
        // between passing and refusing.
        ASSERT_TRUE(start().has_value()) << "a plain run still reaches the loader";
        EXPECT_FALSE(images->otaLoader.loaded);
        EXPECT_FALSE(start(StartPolicy::Strict).has_value());
        // A loader fault appears under the application's open-failure text; only the detail, with
        // path and reason, tells the operator which file is meant.
        EXPECT_EQ(onlyMessage(MessageIcon::Error), "Open application file failed !");
        ASSERT_FALSE(observer.messages.empty());
        EXPECT_EQ(observer.messages[0].detail, path + ": " + reason);
        // start() resets the count, so this one test belongs to the strict call and not to the
        // plain one before it.
        EXPECT_EQ(portTests, 1) << "after the other checks";
    }
    request.otaLoaderPath = folder.write("OTA.bin", paddingFreePattern(64));
    EXPECT_TRUE(start(StartPolicy::Strict).has_value());
    EXPECT_TRUE(images->otaLoader.loaded);
}

// Strict counts what would really be written, not merely which boxes are ticked: a data image
// alone is enough only when the application location is flash, while NVDS alone is enough here.
TEST_F(RunControlTest, StrictChecksRefuseARunWithNothingToProgram)
{
    request.options.downloadApp = false;
    ASSERT_TRUE(start().has_value()) << "a plain run may only verify, or only start the target";
    EXPECT_FALSE(start(StartPolicy::Strict).has_value());
    EXPECT_EQ(onlyMessage(), "Nothing to program: no application, NVDS or data image is to be written");
    EXPECT_EQ(portTests, 0) << "before anything is read or tested";

    // The data image goes to the flash only: with the application bound for
    // SRAM and not downloaded it is never written.
    request.options.downloadData = true;
    request.dataAddressText = "0x20000";
    request.options.appLocation = AppLocation::Sram;
    EXPECT_FALSE(start(StartPolicy::Strict).has_value());
    request.options.appLocation = AppLocation::Flash;
    // The streamed onlyMessage() is evaluated only if the expectation fails. On a pass it would
    // itself report an error, because there is no message to return.
    EXPECT_TRUE(start(StartPolicy::Strict).has_value()) << onlyMessage();

    request.options.downloadData = false;
    request.options.downloadNvds = true;
    EXPECT_TRUE(start(StartPolicy::Strict).has_value());
}

TEST_F(RunControlTest, UncheckedImagesGetLengthZeroAndAreNotRead)
{
    request.options.downloadApp = false;
    request.options.downloadNvds = false;
    // Neither path could be loaded, so a Start that passes shows that images not selected are not
    // opened.
    request.appPath = folder.path("missing.bin");
    request.nvdsPath = "";
    // Leftovers as from an earlier run. The lengths must drop to 0, or the run could take an old
    // image for one to be written.
    images->app.length = 999;
    images->nvds.length = 999;
    images->app.crc = 0x1234;
    const auto options = start();
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(images->app.length, 0u);
    EXPECT_EQ(images->nvds.length, 0u);
    EXPECT_EQ(images->app.crc, 0x1234);  // the other fields keep their values
    EXPECT_FALSE(options->downloadData);
}

// Several cases carry more than one fault, and the message shows which check comes first. Together
// they give the order: NVDS file, application file, port, application address, data address, data
// file.
TEST_F(RunControlTest, FirstFailingCheckIsTheOnlyMessage)
{
    struct Case {
        const char* name;
        // Runs after the request has been reset, and takes the port flag by reference so that a
        // case can make the port fail too.
        std::function<void(RunRequest&, bool& portOpens)> setUp;
        const char* message;
        MessageIcon icon;
        int portTests;
    };
    const Case cases[] = {
        {"missing application",
         [&](RunRequest& r, bool&) { r.appPath = folder.path("missing.bin"); }, texts::kOpenAppFileFailed,
         MessageIcon::Error, 0},
        {"NVDS of 6 bytes before a missing application",
         [&](RunRequest& r, bool&) {
             // Both files are bad here. Six bytes is no multiple of 4, and that message wins over
             // the missing application.
             r.options.downloadNvds = true;
             r.nvdsPath = folder.write("six.nvds", paddingFreePattern(6));
             r.appPath = folder.path("missing.bin");
         },
         texts::kNvdsSizeNotMultipleOf4, MessageIcon::Error, 0},
        {"empty NVDS path", [](RunRequest& r, bool&) { r.options.downloadNvds = true; r.nvdsPath = ""; },
         texts::kNvdsPathEmpty, MessageIcon::Error, 0},
        {"port after the images, before the addresses",
         [](RunRequest& r, bool& port) {
             // Three faults at once: port, application address and data address. The next case
             // repeats it with a working port, and the application address then takes over as the
             // message.
             port = false;
             r.options.downloadApp = false;
             r.appFlashAddressText = "0x1102";
             r.options.downloadData = true;
             r.dataAddressText = "0x1000";
         },
         texts::kOpenPortFailed, MessageIcon::None, 1},
        {"application address before the data address",
         [](RunRequest& r, bool&) {
             // The application address is checked even when no application is downloaded. 0x1102
             // leaves a remainder of 2 when divided by 4; 0x10004 in the next case is a multiple
             // of 4 and so fails on range instead.
             r.options.downloadApp = false;
             r.appFlashAddressText = "0x1102";
             r.options.downloadData = true;
             r.dataAddressText = "0x1000";
         },
         texts::kAppAddressNotMultipleOf4, MessageIcon::None, 1},
        {"application address out of range",
         [](RunRequest& r, bool&) { r.options.downloadApp = false; r.appFlashAddressText = "0x10004"; },
         texts::kAppAddressOutOfRange, MessageIcon::None, 1},
        {"data address before the data file",
         [&](RunRequest& r, bool&) {
             // The address is refused before the missing file is noticed, so the message carries
             // no icon, unlike the file errors.
             r.options.downloadData = true;
             r.dataAddressText = "0x3000";
             r.dataPath = folder.path("missing.bin");
         },
         texts::kDataAddressInvalid, MessageIcon::None, 1},
        {"empty data path",
         [](RunRequest& r, bool&) { r.options.downloadData = true; r.dataAddressText = "0x20000"; r.dataPath = ""; },
         texts::kDataPathEmpty, MessageIcon::Error, 1},
        {"data file size",
         [&](RunRequest& r, bool&) {
             r.options.ota = true;
             r.options.downloadData = true;
             r.dataAddressText = "0x20000";
             r.dataPath = folder.write("big.bin", paddingFreePattern(122880));
         },
         texts::kDataSizeOutOfRange, MessageIcon::Error, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a fresh request so that no fault leaks from one case into the next. The
        // paths name the files written by the constructor; NVDS cases set their own path.
        request = RunRequest{};
        request.appPath = folder.path("app.bin");
        request.dataPath = folder.path("data.bin");
        portOpens = true;
        c.setUp(request, portOpens);
        EXPECT_FALSE(start().has_value());
        EXPECT_EQ(onlyMessage(c.icon), c.message);
        // Zero means that the refusal came from the image checks before the port, one that the
        // port had already been tried.
        EXPECT_EQ(portTests, c.portTests);
    }
}

TEST_F(RunControlTest, PortIsTestedAfterTheImagesAndBeforeTheAddressChecks)
{
    request.options.downloadNvds = true;
    // A multiple of 4, so only the range check can refuse it.
    request.appFlashAddressText = "0x1000";
    request.options.downloadApp = false;
    EXPECT_FALSE(start().has_value());
    const std::vector<std::string> expected{"port test", std::string("message: ") + texts::kAppAddressOutOfRange};
    EXPECT_EQ(observer.events, expected);
}

// The gap rule counts whole sectors of 0x1000 only. With OTA the lowest address passing here is
// 0x5000 for length 0 and 0x7000 for 0x2F00 bytes: two whole sectors move it up by 0x2000, and the
// remaining 0xF00 bytes add nothing. The application at 0x4000 then ends at 0x6EFF, just below
// 0x7000.
TEST_F(RunControlTest, DataAddressRules)
{
    struct Case {
        bool ota;
        bool downloadApp;
        const char* dataAddress;
        const char* message;  // nullptr: Start passes
    };
    const Case cases[] = {
        // Application of 0x2F00 bytes: two whole sectors.
        {false, true, "0x4000", texts::kDataAddressConflictsWithApp},
        {false, true, "0x5000", nullptr},
        {false, true, "0x3000", texts::kDataAddressInvalid},
        {false, true, "0x10800", texts::kDataAddressNotSectorStart},
        {false, true, "10000", texts::kDataAddressInvalid},  // reads as 0
        {false, true, "0x-4800", texts::kDataAddressNotSectorStart},  // 0xFFFFB800: high, but no sector start
        {true, true, "0x6000", texts::kDataAddressConflictsWithApp},
        {true, true, "0x7000", nullptr},
        {true, true, "0x1000", texts::kDataAddressInvalid},
        {true, true, "0x2000", texts::kDataAddressConflictsWithApp},
        // Without an application the conflict check counts length 0.
        {false, false, "0x4000", nullptr},
        {true, false, "0x4000", texts::kDataAddressConflictsWithApp},
        {true, false, "0x5000", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataAddress << ", OTA " << c.ota << ", app " << c.downloadApp);
        request.options.ota = c.ota;
        request.options.downloadApp = c.downloadApp;
        request.options.downloadData = true;
        request.dataAddressText = c.dataAddress;
        const auto options = start();
        EXPECT_EQ(options.has_value(), c.message == nullptr);
        if (c.message)
            EXPECT_EQ(onlyMessage(), c.message);
        else
            EXPECT_EQ(options->dataAddress, parseDataAddress(c.dataAddress));
    }
}

TEST_F(RunControlTest, DataMustNotShareASectorWithTheApplication)
{
    // The whole-sector gap rule cannot see an application placed high: at
    // 0x8000 it occupies 0x8000..0xAEFF, sectors 8 to 10.
    struct Case {
        const char* appAddress;
        AppLocation location;
        bool downloadApp;
        const char* dataAddress;
        std::size_t dataLength;
        bool conflicts;
    };
    // What counts is the sectors touched, not the start address: 8,192 bytes from 0x7000 run into
    // sector 8 and clash, while the same length from 0x6000 stops at sector 7. Sector 10 is only
    // partly filled by the application but still belongs to it, so even 4 bytes at 0xA000 are
    // refused and 0xB000 is the first free start above.
    const Case cases[] = {
        {"0x8000", AppLocation::Flash, true, "0x9000", 8192, true},
        {"0x8000", AppLocation::Flash, true, "0xA000", 4, true},
        {"0x8000", AppLocation::Flash, true, "0xB000", 8192, false},
        {"0x8000", AppLocation::Flash, true, "0x7000", 8192, true},   // data 0x7000..0x8FFF reaches sector 8
        {"0x8000", AppLocation::Flash, true, "0x6000", 8192, false},  // data 0x6000..0x7FFF ends below it
        {"0x8000", AppLocation::Flash, false, "0x9000", 8192, false},  // no application written
        {"0x8000", AppLocation::Sram, true, "0x9000", 8192, false},    // application in SRAM, not in flash
        {"0x1100", AppLocation::Flash, true, "0x5000", 8192, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "app at " << c.appAddress << ", data at " << c.dataAddress);
        request.appFlashAddressText = c.appAddress;
        request.options.appLocation = c.location;
        request.options.downloadApp = c.downloadApp;
        request.options.downloadData = true;
        request.dataAddressText = c.dataAddress;
        // Rewritten for each case, because the length of the file decides how far the data
        // reaches.
        request.dataPath = folder.write("data.bin", paddingFreePattern(c.dataLength));
        const auto options = start();
        EXPECT_EQ(options.has_value(), !c.conflicts);
        if (c.conflicts) {
            EXPECT_EQ(onlyMessage(), texts::kDataAddressConflictsWithApp);
            EXPECT_EQ(images->data.length, c.dataLength);  // found after the data image was loaded
        }
    }
}

}  // namespace
}  // namespace halyard
