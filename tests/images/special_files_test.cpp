// Files that are not regular files must fail at once with the loader's
// open-failure message, which names the file and the reason: a FIFO must not
// block, a device must not be read endlessly, a directory is not an image,
// nor is a file that cannot be read. And a huge file is measured, not read.
#include "tests/support/recording_observer.h"
#include "tests/support/temp_folder.h"
#include "images/file_messages.h"
#include "images/image_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halyard {
namespace {

using test::RecordingObserver;
using test::TempFolder;

// Far beyond any sane load; only a hang gets near it.
constexpr auto kHangGuard = std::chrono::seconds(20);

struct Loader {
    const char* name;
    const char* openFailed;
    std::function<bool(RunImages&, const std::string&, IObserver&)> load;
};

const Loader kLoaders[] = {
    {"application", texts::kOpenAppFileFailed,
     [](RunImages& images, const std::string& path, IObserver& observer) {
         return LoadAppImage(images.app, path, false, "0x00001100", observer);
     }},
    {"NVDS", texts::kOpenNvdsFileFailed,
     [](RunImages& images, const std::string& path, IObserver& observer) {
         return LoadNvdsImage(images.nvds, path, observer);
     }},
    {"data", texts::kOpenDataFileFailed,
     [](RunImages& images, const std::string& path, IObserver& observer) {
         return LoadDataImage(images.data, path, false, observer);
     }},
};

class SpecialFilesTest : public testing::Test {
protected:
    // Runs the load on a helper thread so that a hang fails the test instead
    // of the whole suite; unblock() is what releases a hung load. The
    // message's detail is "path: reason".
    void expectOpenFailure(const std::string& path, const std::string& reason,
                           const std::function<void()>& unblock = {})
    {
        for (const Loader& loader : kLoaders) {
            SCOPED_TRACE(testing::Message() << loader.name << " loader on " << path);
            RecordingObserver observer;
            auto result = std::async(std::launch::async, [&] { return loader.load(*images, path, observer); });
            if (result.wait_for(kHangGuard) != std::future_status::ready) {
                ADD_FAILURE() << "the load did not return";
                if (unblock)
                    unblock();
            }
            EXPECT_FALSE(result.get());
            ASSERT_EQ(observer.messages.size(), 1u);
            EXPECT_EQ(observer.messages[0].text, loader.openFailed);
            EXPECT_EQ(observer.messages[0].icon, MessageIcon::Error);
            EXPECT_EQ(observer.messages[0].detail, path + ": " + reason);
        }
    }

    TempFolder folder;
    std::unique_ptr<RunImages> images = std::make_unique<RunImages>();
};

TEST_F(SpecialFilesTest, DirectoryIsNotAnImage)
{
    std::filesystem::create_directory(folder.path("images.bin"));
    expectOpenFailure(folder.path("images.bin"), "Is a directory");
}

TEST_F(SpecialFilesTest, FifoDoesNotBlock)
{
    const std::string fifo = folder.path("pipe.hex");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A load blocked in opening the FIFO is released by a writer that comes
    // and goes (which ends its reading too).
    expectOpenFailure(fifo, "Not a regular file", [&] {
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    });
}

TEST_F(SpecialFilesTest, DevicesAreNotRead)
{
    for (const char* device : {"/dev/zero", "/dev/random", "/dev/urandom", "/dev/null"})
        if (std::filesystem::exists(device))
            expectOpenFailure(device, "Not a regular file");
}

// Names that exist but give no bytes: a file whose read fails (the process's
// own memory at address 0 answers EIO, even for root), links to nowhere or in
// a loop, a name below a plain file, an over-long name, and a file without
// read permission (not enforced for root, which then skips that one).
TEST_F(SpecialFilesTest, UnreadableFilesFailWithTheOpenMessage)
{
    const std::string plain = folder.write("plain.bin", std::vector<std::uint8_t>(64, 1));
    const std::string dangling = folder.path("dangling.bin");
    ASSERT_EQ(::symlink("/nonexistent/app.bin", dangling.c_str()), 0);
    const std::string loop = folder.path("loop.bin");
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    std::vector<std::pair<std::string, std::string>> cases{
        {"/proc/self/mem", "Input/output error"},
        {dangling, "No such file or directory"},
        {loop, "Too many levels of symbolic links"},
        {plain + "/below.bin", "Not a directory"},
        {folder.path(std::string(300, 'n')), "File name too long"},
    };

    const std::string locked = folder.write("locked.bin", std::vector<std::uint8_t>(64, 2));
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    if (::access(locked.c_str(), R_OK) != 0)
        cases.emplace_back(locked, "Permission denied");

    for (const auto& [path, reason] : cases)
        expectOpenFailure(path, reason);
}

TEST_F(SpecialFilesTest, HugeSparseFileIsMeasuredNotRead)
{
    // 5 GiB of holes: refused by size, and the length beyond 32 bits does not wrap around.
    const std::string path = folder.write("huge.bin", {});
    std::error_code error;
    std::filesystem::resize_file(path, std::uintmax_t{5} << 30, error);
    if (error)
        GTEST_SKIP() << "no sparse file here: " << error.message();

    RecordingObserver observer;
    EXPECT_FALSE(LoadAppImage(images->app, path, false, "0x00001100", observer));
    EXPECT_FALSE(LoadAppImage(images->app, path, true, "0x00001100", observer));
    EXPECT_FALSE(LoadNvdsImage(images->nvds, path, observer));
    EXPECT_FALSE(LoadDataImage(images->data, path, false, observer));
    const std::vector<std::string> expected{texts::kAppSizeOutOfRange, texts::kAppSizeOutOfRange,
                                            texts::kNvdsSizeOutOfRange, texts::kDataSizeOutOfRange};
    EXPECT_EQ(observer.messageTexts(), expected);
}

}  // namespace
}  // namespace halyard
