// libcrypto keeps no state of its own for a thread that hashed a board's
// bytes once the digest is back: a port's thread may end after the process
// has begun to exit, and what it held then would never be freed.
#include "job/sha256.h"

#include <openssl/crypto.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Blocks libcrypto holds now: counted by allocation functions installed
// before its first allocation in this process.
std::atomic<long> liveBlocks{0};

void* countedMalloc(size_t size, const char*, int)
{
    void* block = std::malloc(size);
    if (block)
        ++liveBlocks;
    return block;
}

void* countedRealloc(void* block, size_t size, const char*, int)
{
    void* moved = std::realloc(block, size);
    if (!block && moved)
        ++liveBlocks;
    return moved;
}

void countedFree(void* block, const char*, int)
{
    if (block)
        --liveBlocks;
    std::free(block);
}

const bool countingInstalled = CRYPTO_set_mem_functions(countedMalloc, countedRealloc, countedFree) == 1;

TEST(JobThreadState, AThreadThatHashedHoldsNothingInLibcryptoOnceTheDigestIsBack)
{
    ASSERT_TRUE(countingInstalled) << "libcrypto allocated before the test could count";
    const std::vector<std::uint8_t> bytes(4096, 0x5A);
    // The process's first digest, on a port's thread, as a station's first
    // board makes it: libcrypto fetches SHA-256 there and keeps it for all.
    long heldAtDigest = 0;
    halyard::Sha256 digest{};
    std::thread port([&] {
        digest = halyard::job::sha256(bytes);
        heldAtDigest = liveBlocks.load();
    });
    port.join();  // the thread has ended: what libcrypto kept for it is freed
    EXPECT_EQ(liveBlocks.load(), heldAtDigest) << "blocks libcrypto kept for the thread until it ended";
    EXPECT_EQ(digest, halyard::job::sha256(bytes));
}

}  // namespace
