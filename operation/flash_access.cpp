// Reading, erasing, writing and comparing flash ranges for the developer
// commands.
#include "operation/flash_access.h"

#include "operation/run_messages.h"
#include "protocol/target_facts.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace halyard {
namespace {

// Two lowercase digits and the terminator fit in the four characters, so 0x0a gives "0a".
std::string hexByte(std::uint8_t b)
{
    char text[4];
    std::snprintf(text, sizeof text, "%02x", static_cast<unsigned>(b));
    return text;
}

// The separator goes in only once text holds something, so there is no leading or trailing space,
// and an empty vector gives an empty string.
std::string bytesText(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    for (const std::uint8_t b : bytes)
        text += (text.empty() ? "" : " ") + hexByte(b);
    return text;
}

// Joins both notations for the operator: 4096 becomes "0x00001000 (4096)".
std::string withDecimal(std::uint64_t value)
{
    return hexAddress(static_cast<std::uint32_t>(value)) + " (" + std::to_string(value) + ")";
}

}  // namespace

// Pads to eight digits so that addresses line up in messages; "0x", the digits and the terminator
// take 11 of the 16 characters.
std::string hexAddress(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

// Tests every pair once, with the lower index first. The result is therefore the pair with the
// lowest first index, and among those the lowest second one.
std::optional<std::pair<std::size_t, std::size_t>> findOverlap(std::span<const FlashPiece> pieces)
{
    for (std::size_t i = 0; i < pieces.size(); ++i)
        for (std::size_t j = i + 1; j < pieces.size(); ++j) {
            const FlashPiece& a = pieces[i];
            const FlashPiece& b = pieces[j];
            // An empty piece inside another one would pass the range test below: one at 0x1800
            // starts before the end of 0x1000..0x2000 and ends after its start. It has to be
            // skipped by hand.
            if (a.bytes.empty() || b.bytes.empty())
                continue;
            // The ranges are half open, so a piece ending at 0x2000 does not overlap one starting
            // at 0x2000. end() is 64 bits wide and does not wrap for a piece that reaches the top
            // of the address space.
            if (a.address < b.end() && b.address < a.end())
                return std::pair{i, j};
        }
    return std::nullopt;
}

// Adds up how many bytes of each sector the pieces fill and marks a sector partial when the sum
// stays below the sector size. Overlapping pieces would count shared bytes twice and could make a
// partial sector look full; write() would then not read it, and its other bytes would be lost.
// Check with findOverlap first.
std::vector<SectorWork> writePlan(std::span<const FlashPiece> pieces)
{
    // Bytes covered per touched sector (the pieces do not overlap).
    std::map<std::uint32_t, std::uint32_t> covered;
    for (const FlashPiece& piece : pieces) {
        std::uint64_t at = piece.address;
        while (at < piece.end()) {
            // Cuts the piece at sector borders. With 0x300 bytes at 0x1F00, the first round books
            // 0x100 bytes to sector 0x1000 and the second 0x200 bytes to sector 0x2000.
            const std::uint64_t sector = at / kSectorSize * kSectorSize;
            const std::uint64_t until = std::min<std::uint64_t>(sector + kSectorSize, piece.end());
            covered[static_cast<std::uint32_t>(sector)] += static_cast<std::uint32_t>(until - at);
            at = until;
        }
    }
    std::vector<SectorWork> plan;
    // The map iterates by ascending address, which is the order that eraseGroups needs to join
    // neighbours.
    for (const auto& [sector, bytes] : covered)
        plan.push_back({sector, bytes < kSectorSize});
    return plan;
}

// Cuts a contiguous range into the largest groups one erase command may take. With a limit of 15,
// 20 sectors from 0x1000 become 15 at 0x1000 and 5 at 0x10000. A count of 0 gives no groups.
std::vector<EraseGroup> eraseGroups(std::uint32_t address, std::uint32_t count)
{
    std::vector<EraseGroup> groups;
    while (count > 0) {
        const std::uint32_t n = std::min(count, kMaxSectorsPerErase);
        groups.push_back({address, n});
        address += n * kSectorSize;
        count -= n;
    }
    return groups;
}

// Joins each sector to the last group when it follows on directly. Sectors 0x1000, 0x2000 and
// 0x5000 give a group of two at 0x1000 and a group of one at 0x5000. Only the last group is looked
// at, so unsorted input would yield more groups than needed.
std::vector<EraseGroup> eraseGroups(const std::vector<SectorWork>& sectors)
{
    std::vector<EraseGroup> groups;
    for (const SectorWork& s : sectors) {
        if (!groups.empty()) {
            EraseGroup& last = groups.back();
            // A full group is left alone and the next sector opens a new one, even when it is
            // adjacent. The sum is taken in 64 bits so that a group ending at the top of the
            // address space cannot match address 0.
            if (last.count < kMaxSectorsPerErase &&
                std::uint64_t{last.address} + std::uint64_t{last.count} * kSectorSize == s.address) {
                ++last.count;
                continue;
            }
        }
        groups.push_back({s.address, 1});
    }
    return groups;
}

// Compares only the length both spans have in common; a longer tail on either side is not reported
// as a difference.
std::vector<FlashDifference> differences(std::uint32_t address, std::span<const std::uint8_t> expected,
                                         std::span<const std::uint8_t> found)
{
    std::vector<FlashDifference> out;
    const std::size_t n = std::min(expected.size(), found.size());
    std::size_t i = 0;
    while (i < n) {
        if (expected[i] == found[i]) {
            ++i;
            continue;
        }
        // j moves to the end of the run, so adjacent differing bytes make one entry and a single
        // equal byte splits them into two.
        std::size_t j = i;
        while (j < n && expected[j] != found[j])
            ++j;
        FlashDifference d;
        d.address = address + static_cast<std::uint32_t>(i);
        d.length = static_cast<std::uint32_t>(j - i);
        // length keeps the full size of the run, while at most kDifferenceBytesShown bytes of each
        // side are copied, so a completely different sector stays a small entry.
        const std::size_t shown = std::min(j - i, kDifferenceBytesShown);
        d.expected.assign(expected.begin() + static_cast<std::ptrdiff_t>(i),
                          expected.begin() + static_cast<std::ptrdiff_t>(i + shown));
        d.found.assign(found.begin() + static_cast<std::ptrdiff_t>(i),
                       found.begin() + static_cast<std::ptrdiff_t>(i + shown));
        out.push_back(std::move(d));
        // Byte j is either equal or the end of the data, so the search can go on from there.
        i = j;
    }
    return out;
}

std::string describeDifference(const FlashDifference& d)
{
    // The stored bytes are fewer than length only when differences() cut the run; the dots show
    // that on both sides, since both are cut at the same count.
    const std::string more = d.length > d.expected.size() ? " ..." : "";
    return hexAddress(d.address) + " " + std::to_string(d.length) + (d.length == 1 ? " byte" : " bytes") +
           ": expected " + bytesText(d.expected) + more + ", found " + bytesText(d.found) + more;
}

// Collects the reasons for address and size separately, so that one message tells the operator
// everything to correct. An empty string means the range may be erased as given.
std::string eraseAlignmentError(std::uint32_t address, std::uint32_t size)
{
    std::vector<std::string> reasons;
    if (address % kSectorSize != 0) {
        // For 0x1234 the neighbours are 0x1000 and 0x2000. In the topmost sector the upper
        // neighbour does not fit in 32 bits, and only the lower one is named.
        const std::uint64_t down = address / kSectorSize * kSectorSize;
        reasons.push_back("address " + hexAddress(address) +
                          " is not a multiple of 4 KiB; the nearest aligned addresses are " + hexAddress(static_cast<std::uint32_t>(down)) +
                          (down + kSectorSize <= 0xFFFFFFFFull ? " and " + hexAddress(static_cast<std::uint32_t>(down + kSectorSize)) : ""));
    }
    if (size == 0) {
        reasons.push_back("size 0 erases nothing; the smallest size is " + withDecimal(kSectorSize));
    } else if (size % kSectorSize != 0) {
        // A size below one sector rounds down to 0, which would erase nothing, so only the upper
        // value is offered: 100 names 4096 alone, 5000 names 4096 and 8192.
        const std::uint64_t down = size / kSectorSize * kSectorSize;
        const std::uint64_t up = down + kSectorSize;
        std::string nearest = down == 0 ? "the nearest aligned size is " + withDecimal(up)
                                        : "the nearest aligned sizes are " + withDecimal(down) + " and " + withDecimal(up);
        reasons.push_back("size " + withDecimal(size) + " is not a multiple of 4 KiB; " + nearest);
    }
    if (reasons.empty())
        return {};
    std::string text = "erase: " + reasons.front();
    for (std::size_t i = 1; i < reasons.size(); ++i)
        text += "; " + reasons[i];
    // A size of 0 touches no sector, so there is no range to suggest.
    if (size != 0) {
        // The whole sectors the range touches, for the operator to type.
        const std::uint64_t first = address / kSectorSize * kSectorSize;
        // Rounds the end up and the start down. For 0x1000 bytes at 0x1234 the range ends at
        // 0x2234, which rounds up to 0x3000; from 0x1000 that makes a size of 0x2000, two sectors
        // for one sector's worth of bytes.
        const std::uint64_t end = (std::uint64_t{address} + size + kSectorSize - 1) / kSectorSize * kSectorSize;
        text += " (every sector the range touches: erase " + hexAddress(static_cast<std::uint32_t>(first)) + " " +
                hexAddress(static_cast<std::uint32_t>(end - first)) + ")";
    }
    return text;
}

// Keeps references only: the commands, the observer and the cancel flag must outlive this object.
FlashAccess::FlashAccess(IspCommands& isp, IObserver& observer, const std::atomic<bool>& cancelRequested)
    : m_isp(isp), m_observer(observer), m_cancel(cancelRequested)
{
}

// Has to succeed before the other operations, as it identifies the target and selects the flash.
// It stops at the first step that fails and shows that step's message.
FlashAccess::Result FlashAccess::prepare()
{
    const auto fail = [this](const char* text) {
        m_observer.showMessage({text, {}, MessageIcon::Error});
        return Result::Failed;
    };
    // The read calls report failure in their return value: anything from kReadFailed upwards is an
    // error, not an identification.
    if (m_isp.readVersion() >= kReadFailed)
        return fail(texts::kReadVersionFailed);
    if (m_isp.readChipId() >= kReadFailed)
        return fail(texts::kReadChipIdFailed);
    if (m_isp.readFlashId() >= kReadFailed)
        return fail(texts::kReadFlashIdFailed);
    if (!m_isp.selectMemory(true))
        return fail("Selecting the flash failed");
    return Result::Ok;
}

// Sets the address once and then reads page after page. destination must have room for size bytes.
// done belongs to the caller and keeps growing over several calls, so that one progress bar can
// span many ranges.
FlashAccess::Result FlashAccess::readRange(std::uint32_t address, std::uint32_t size, std::uint8_t* destination,
                                           std::uint64_t& done, std::uint64_t total)
{
    if (!m_isp.setAddress(address)) {
        m_observer.showMessage({"Setting the address " + hexAddress(address) + " failed", {}, MessageIcon::Error});
        return Result::Failed;
    }
    for (std::uint32_t offset = 0; offset < size; offset += kPageSize) {
        // Cancelling takes effect between pages; the bytes read until then stay in destination.
        if (cancelled())
            return Result::Cancelled;
        // The last page is shortened to what is left, so nothing is written past the end of
        // destination.
        const std::uint32_t count = std::min(kPageSize, size - offset);
        if (!m_isp.readPage(address + offset, count, destination + offset)) {
            m_observer.showMessage({"Reading " + std::to_string(count) + " bytes at " + hexAddress(address + offset) +
                                        " failed",
                                    {},
                                    MessageIcon::Error});
            return Result::Failed;
        }
        done += count;
        m_observer.progress(done, total);
    }
    return Result::Ok;
}

// Relies on the range having been erased beforehand, since a page of 0xFF is skipped and not sent.
FlashAccess::Result FlashAccess::programRange(std::uint32_t address, std::span<const std::uint8_t> bytes,
                                              std::uint64_t& done, std::uint64_t total)
{
    // Erased pages stay as they are: only pages holding something else are sent.
    std::optional<std::uint32_t> targetAddress;  // where the target's address stands
    for (std::uint32_t offset = 0; offset < bytes.size(); offset += kPageSize) {
        if (cancelled())
            return Result::Cancelled;
        const std::uint32_t count = std::min<std::uint32_t>(kPageSize, static_cast<std::uint32_t>(bytes.size()) - offset);
        const auto page = bytes.subspan(offset, count);
        const std::uint32_t at = address + offset;
        if (std::all_of(page.begin(), page.end(), [](std::uint8_t b) { return b == 0xFF; })) {
            // Skipped bytes count as done, so that the next progress report includes them.
            done += count;
            continue;
        }
        // targetAddress is empty at first, so the first page sent sets the address. After that it
        // is set again only behind a skipped page, because consecutive pages find the target
        // already in place.
        if (targetAddress != at && !m_isp.setAddress(at)) {
            m_observer.showMessage({"Setting the address " + hexAddress(at) + " failed", {}, MessageIcon::Error});
            return Result::Failed;
        }
        if (!m_isp.programPage(at, page)) {
            m_observer.showMessage(
                {"Writing " + std::to_string(count) + " bytes at " + hexAddress(at) + " failed", {}, MessageIcon::Error});
            return Result::Failed;
        }
        targetAddress = at + count;
        done += count;
        m_observer.progress(done, total);
    }
    return Result::Ok;
}

FlashAccess::Result FlashAccess::read(std::uint32_t address, std::uint32_t size, std::uint8_t* destination)
{
    status("Reading " + std::to_string(size) + " bytes from " + hexAddress(address) + "...");
    std::uint64_t done = 0;
    m_observer.progress(0, size);
    return readRange(address, size, destination, done, size);
}

// Progress is counted in sectors here, not in bytes, and advances by a whole group at a time.
FlashAccess::Result FlashAccess::erase(std::uint32_t address, std::uint32_t count)
{
    status("Erasing " + std::to_string(count) + (count == 1 ? " sector" : " sectors") + " from " +
           hexAddress(address) + "...");
    std::uint64_t done = 0;
    m_observer.progress(0, count);
    return eraseEach(eraseGroups(address, count), [&](std::uint32_t sectors) {
        done += sectors;
        m_observer.progress(done, count);
    });
}

// Checks for a cancel before each group, so a command already sent is completed. Groups erased
// before a cancel or failure stay erased.
FlashAccess::Result FlashAccess::eraseEach(const std::vector<EraseGroup>& groups,
                                           const std::function<void(std::uint32_t)>& afterEach)
{
    for (const EraseGroup& g : groups) {
        if (cancelled())
            return Result::Cancelled;
        if (!m_isp.eraseSectors(g.address, g.count)) {
            m_observer.showMessage({"Erasing " + std::to_string(g.count) + " sectors at " + hexAddress(g.address) +
                                        " failed",
                                    {},
                                    MessageIcon::Error});
            return Result::Failed;
        }
        afterEach(g.count);
    }
    return Result::Ok;
}

// Works in a fixed order: read the partly covered sectors, lay the pieces over them in memory,
// erase, program, then verify if asked. Everything the erase removes but must survive has to be in
// memory before the first erase. The pieces must not overlap.
FlashAccess::Result FlashAccess::write(std::span<const FlashPiece> pieces, bool verify,
                                       std::vector<FlashDifference>& found)
{
    found.clear();
    // With no pieces, or only empty ones, nothing is sent to the target.
    const std::vector<SectorWork> plan = writePlan(pieces);
    if (plan.empty())
        return Result::Ok;

    // What every touched sector holds once written: its old bytes where the
    // pieces leave them, erased bytes elsewhere, then the pieces on top.
    std::map<std::uint32_t, std::vector<std::uint8_t>> sectors;
    const auto partial = static_cast<std::uint32_t>(
        std::count_if(plan.begin(), plan.end(), [](const SectorWork& s) { return s.partial; }));
    if (partial > 0)
        status("Reading " + std::to_string(partial) + (partial == 1 ? " sector" : " sectors") +
               " the files cover in part...");
    std::uint64_t done = 0;
    m_observer.progress(0, std::uint64_t{partial} * kSectorSize);
    for (const SectorWork& s : plan) {
        std::vector<std::uint8_t>& bytes = sectors[s.address];
        // Starting from 0xFF gives the buffer its full size; a fully covered sector needs no read
        // because the pieces replace each of its bytes.
        bytes.assign(kSectorSize, 0xFF);
        if (s.partial) {
            const Result r = readRange(s.address, kSectorSize, bytes.data(), done, std::uint64_t{partial} * kSectorSize);
            if (r != Result::Ok)
                return r;
        }
    }
    // Must follow the reads, which would otherwise overwrite the new bytes with the old ones.
    for (const FlashPiece& piece : pieces)
        for (std::size_t i = 0; i < piece.bytes.size(); ++i) {
            const std::uint64_t at = std::uint64_t{piece.address} + i;
            const auto sector = static_cast<std::uint32_t>(at / kSectorSize * kSectorSize);
            // For address 0x1F05 this is index 0xF05 of sector 0x1000. The plan lists every
            // touched sector, so the lookup finds a full-size buffer and adds no entry.
            sectors[sector][static_cast<std::size_t>(at - sector)] = piece.bytes[i];
        }

    status("Erasing " + std::to_string(plan.size()) + (plan.size() == 1 ? " sector" : " sectors") + "...");
    // No progress is reported while erasing, hence the empty callback.
    if (const Result erased = eraseEach(eraseGroups(plan), [](std::uint32_t) {}); erased != Result::Ok)
        return erased;

    // Counts whole sectors, not the pieces' bytes, because whole sectors are programmed and also
    // read back.
    const std::uint64_t total = std::uint64_t{kSectorSize} * plan.size();
    status("Writing " + std::to_string(plan.size()) + (plan.size() == 1 ? " sector" : " sectors") + "...");
    done = 0;
    m_observer.progress(0, total);
    for (const auto& [address, bytes] : sectors) {
        const Result r = programRange(address, bytes, done, total);
        if (r != Result::Ok)
            return r;
    }
    if (!verify)
        return Result::Ok;

    // Every byte of the touched sectors is checked: the pieces and the bytes
    // written back around them.
    status(texts::kVerifying);
    done = 0;
    m_observer.progress(0, total);
    std::vector<std::uint8_t> readBack(kSectorSize);
    // Reading whole sectors also checks the 0xFF pages that programRange left out. The one buffer
    // is reused, as each successful read fills it completely.
    for (const auto& [address, bytes] : sectors) {
        const Result r = readRange(address, kSectorSize, readBack.data(), done, total);
        if (r != Result::Ok)
            return r;
        for (FlashDifference& d : differences(address, bytes, readBack))
            found.push_back(std::move(d));
    }
    // Differences give Failed without a message here; the caller learns of them from found.
    return found.empty() ? Result::Ok : Result::Failed;
}

// Unlike write() with verify, differences still give Ok: the result only tells whether reading
// worked, so the caller must look at found as well.
FlashAccess::Result FlashAccess::compare(std::span<const FlashPiece> pieces, std::vector<FlashDifference>& found)
{
    found.clear();
    std::uint64_t total = 0;
    for (const FlashPiece& piece : pieces)
        total += piece.bytes.size();
    status("Reading back " + std::to_string(total) + " bytes...");
    std::uint64_t done = 0;
    m_observer.progress(0, total);
    for (const FlashPiece& piece : pieces) {
        std::vector<std::uint8_t> readBack(piece.bytes.size());
        const Result r =
            readRange(piece.address, static_cast<std::uint32_t>(readBack.size()), readBack.data(), done, total);
        if (r != Result::Ok)
            return r;
        for (FlashDifference& d : differences(piece.address, piece.bytes, readBack))
            found.push_back(std::move(d));
    }
    return Result::Ok;
}

// True only when the exchange succeeded; prepare() is not needed to have selected the flash for
// it.
bool FlashAccess::reboot()
{
    return m_isp.exchange(IspCommand::Reboot);
}

}  // namespace halyard
