// Image files of the benchmark's full run.
#include "bench/bench_images.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

namespace halyard::bench {
namespace {

// Creates a scratch folder and fills three image files with pseudo-random bytes, giving up at the
// first file that fails.
bool writeFile(const std::string& path, std::uint32_t size, std::mt19937& random)
{
    std::vector<char> bytes(size);
    for (char& b : bytes)
        b = static_cast<char>(random() & 0xFF);
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return out.good();
}

}  // namespace

BenchImages writeBenchImages()
{
    // mkdtemp replaces the six X's in place, so the string must be writable; afterwards it holds
    // the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "halyard-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return {};
    BenchImages images{pattern, pattern + "/app.bin", pattern + "/nvds.bin", pattern + "/data.bin"};
    // One generator with a fixed seed serves all three files, so their contents depend on the
    // order of writing.
    std::mt19937 random(40);
    if (!writeFile(images.app, kAppBytes, random) || !writeFile(images.nvds, kNvdsBytes, random) ||
        !writeFile(images.data, kDataBytes, random))
        return {};
    return images;
}

}  // namespace halyard::bench
