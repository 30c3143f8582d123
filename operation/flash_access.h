// Developer access to the flash over a connected bootloader: read a range,
// erase whole sectors, write pieces at any address without touching the
// bytes around them, and compare pieces with what the flash holds. The plans
// (which sectors, which groups, which differences) are plain functions; the
// exchanges go through IspCommands and report through the observer.
#pragma once

#include "operation/erase_plan.h"
#include "protocol/isp_commands.h"
#include "protocol/observer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace halyard {

// Bytes to write to (or compare with) the flash from address on.
struct FlashPiece {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
    std::uint64_t end() const { return std::uint64_t{address} + bytes.size(); }
};

// One sector a write touches: erased whole and written again. `partial`: the
// pieces cover only some of its bytes, so it is read first and its other
// bytes are written back.
struct SectorWork {
    std::uint32_t address = 0;
    bool partial = false;
    bool operator==(const SectorWork&) const = default;
};

// A run of differing bytes: where, how many, and the first few of each side.
struct FlashDifference {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::vector<std::uint8_t> expected;  // at most kDifferenceBytesShown
    std::vector<std::uint8_t> found;
    bool operator==(const FlashDifference&) const = default;
};
inline constexpr std::size_t kDifferenceBytesShown = 8;

// The first two pieces (by index, in the order given) that share a byte, or
// nullopt. Empty pieces share nothing.
std::optional<std::pair<std::size_t, std::size_t>> findOverlap(std::span<const FlashPiece> pieces);

// Every sector the pieces touch, lowest first, each marked partial when the
// pieces leave some of its bytes uncovered.
std::vector<SectorWork> writePlan(std::span<const FlashPiece> pieces);

// Groups of at most 15 sectors for count sectors from address (a multiple of
// the sector size).
std::vector<EraseGroup> eraseGroups(std::uint32_t address, std::uint32_t count);
// Groups for sectors (ascending): neighbours share a group, up to 15 each.
std::vector<EraseGroup> eraseGroups(const std::vector<SectorWork>& sectors);

// The runs of bytes where found differs from expected; expected[0] is at address.
std::vector<FlashDifference> differences(std::uint32_t address, std::span<const std::uint8_t> expected,
                                         std::span<const std::uint8_t> found);

// "0x00001234 3 bytes: expected 01 02 03, found 01 ff 03".
std::string describeDifference(const FlashDifference& difference);

// Where an erase range falls off the sector grid: empty when ADDR and SIZE are
// multiples of 4 KiB and SIZE is not 0, else the refusal naming the nearest
// aligned values.
std::string eraseAlignmentError(std::uint32_t address, std::uint32_t size);

class FlashAccess {
public:
    enum class Result { Ok, Failed, Cancelled };

    // isp: a connected bootloader.
    FlashAccess(IspCommands& isp, IObserver& observer, const std::atomic<bool>& cancelRequested);

    // Identification (the chip id chooses the erase address encoding) and
    // flash selected as the memory that ReadData and ProgramData reach.
    Result prepare();

    // size bytes from address into destination, page by page.
    Result read(std::uint32_t address, std::uint32_t size, std::uint8_t* destination);
    // count whole sectors from address (a multiple of the sector size).
    Result erase(std::uint32_t address, std::uint32_t count);
    // Every piece at its address; no byte outside the pieces changes. With
    // verify the touched sectors are read back and compared; a difference
    // fails the write, with the differences in `found`.
    Result write(std::span<const FlashPiece> pieces, bool verify, std::vector<FlashDifference>& found);
    // Reads every piece's range back; the differences in `found`.
    Result compare(std::span<const FlashPiece> pieces, std::vector<FlashDifference>& found);
    // The bootloader leaves for the application, as a programming run ends.
    bool reboot();

private:
    Result readRange(std::uint32_t address, std::uint32_t size, std::uint8_t* destination, std::uint64_t& done,
                     std::uint64_t total);
    Result programRange(std::uint32_t address, std::span<const std::uint8_t> bytes, std::uint64_t& done,
                        std::uint64_t total);
    // Each group with one EraseSectors; afterEach(sectors) after each that
    // succeeded. A failure is shown as a message.
    Result eraseEach(const std::vector<EraseGroup>& groups, const std::function<void(std::uint32_t)>& afterEach);
    bool cancelled() const { return m_cancel.load(std::memory_order_acquire); }
    void status(const std::string& text) { m_observer.setStatus(text); }

    IspCommands& m_isp;
    IObserver& m_observer;
    const std::atomic<bool>& m_cancel;
};

// "0x0001f000"
std::string hexAddress(std::uint32_t value);

}  // namespace halyard
