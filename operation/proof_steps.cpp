// The proof of a run: before the target is started, every image the run
// wrote that no check has proven yet is read back page by page (ReadData, as
// the NVDS read-back does) and compared with the bytes the board was given.
// What is read depends on the policy: Written reads the data image always,
// the application when the target did not verify it and the NVDS when verify
// did not read it back; All reads the application and the OTA header, marker
// and loader as well. A plain run (None) reads nothing here.
#include "operation/flash_access.h"
#include "operation/isp_operation.h"
#include "operation/run_messages.h"

#include <algorithm>
#include <cstdio>

namespace halyard {

std::optional<ExchangeFailure> readBackDifference(std::uint32_t address, std::span<const std::uint8_t> expected,
                                                  std::span<const std::uint8_t> found)
{
    const std::vector<FlashDifference> runs = differences(address, expected, found);
    if (runs.empty())
        return std::nullopt;
    const FlashDifference& first = runs.front();
    ExchangeFailure check;
    check.command = IspCommand::ReadData;
    check.seen = LastSeen::Differs;
    check.address = first.address;
    check.offset = first.address - address;
    check.expected = first.expected;
    check.found = first.found;
    return check;
}

IspOperation::Step IspOperation::readBackAndCompare(const char* label, std::uint32_t address,
                                                    const std::uint8_t* expected, std::uint32_t length)
{
    if (!m_isp.setAddress(address))
        return Step::Failed;
    std::array<std::uint8_t, kPageSize> page{};
    const std::uint32_t pages = length / kPageSize;
    const std::uint32_t rest = length % kPageSize;
    m_observer.progress(0, length);
    for (std::uint32_t p = 0; p <= pages; ++p) {
        const std::uint32_t count = p < pages ? kPageSize : rest;
        if (count == 0)
            break;
        if (cancelled())
            return Step::Cancelled;
        char text[160];
        std::snprintf(text, sizeof text, p < pages ? texts::kReadingBackPage : texts::kReadingBackRemainder, label,
                      static_cast<int>(p < pages ? p + 1 : rest));
        status(text);
        const std::uint32_t at = address + p * kPageSize;
        if (!m_isp.readPage(at, count, page.data()))
            return Step::Failed;
        if (std::optional<ExchangeFailure> differs =
                readBackDifference(at, {expected + p * kPageSize, count}, {page.data(), count})) {
            m_hostCheck = std::move(differs);
            return Step::Failed;
        }
        m_observer.progress(p * kPageSize + count, length);
    }
    return Step::Ok;
}

IspOperation::Step IspOperation::proveWritten()
{
    if (m_inputs.readback == Readback::None)
        return Step::Ok;
    const OperationOptions& o = m_inputs.options;
    const RunImages& images = *m_inputs.images;
    const bool all = m_inputs.readback == Readback::All;
    const bool appInFlash = o.downloadApp && flash();
    const std::array<std::uint8_t, 16> header = otaHeader(images.app);

    // What is read, in this order; an area is proven once all its ranges are.
    struct Range {
        ImageArea area;
        FailureCause cause;
        const char* label;
        std::uint32_t address;
        const std::uint8_t* bytes;
        std::uint32_t length;
    };
    std::array<Range, 6> ranges{};
    std::size_t count = 0;
    const auto add = [&](const Range& range) { ranges[count++] = range; };
    // The application in SRAM cannot be read back (the bootloader reads the
    // flash): it stays proven by nothing but the run's own exchanges.
    if (appInFlash && (all || !o.verify))
        add({ImageArea::App, FailureCause::Verify, texts::kReadBackApp, o.appAddress, images.app.bytes.data(),
             images.app.length});
    if (appInFlash && o.ota && all) {
        add({ImageArea::OtaLoader, FailureCause::Ota, texts::kReadBackOtaMarker, kOtaMarkerAddress, kOtaMarker.data(),
             static_cast<std::uint32_t>(kOtaMarker.size())});
        add({ImageArea::OtaLoader, FailureCause::Ota, texts::kReadBackOtaLoader, kOtaLoaderAddress,
             images.otaLoader.bytes.data(), images.otaLoader.length});
        add({ImageArea::OtaLoader, FailureCause::Ota, texts::kReadBackOtaHeader, kOtaHeaderAddress,
             header.data(), static_cast<std::uint32_t>(header.size())});
    }
    if (o.downloadData && flash())
        add({ImageArea::Data, FailureCause::Data, texts::kReadBackData, o.dataAddress, images.data.bytes.data(),
             images.data.length});
    if (o.downloadNvds && !o.verify)
        add({ImageArea::Nvds, FailureCause::NvdsReadback, texts::kReadBackNvds, kNvdsAddress,
             images.nvds.bytes.data(), images.nvds.length});
    if (count == 0)
        return Step::Ok;

    const std::uint32_t t = now();
    for (std::size_t i = 0; i < count; ++i) {
        const Range& r = ranges[i];
        const Step read = readBackAndCompare(r.label, r.address, r.bytes, r.length);
        if (read == Step::Cancelled)
            return read;
        if (read == Step::Failed) {
            // The same words as the area's own step shows when it fails.
            if (r.area == ImageArea::Data)
                message(texts::kDataDownloadFailed);
            else if (r.area == ImageArea::Nvds && m_hostCheck)
                message(texts::kNvdsProgrammingFailed);
            return fail(r.cause);
        }
        const bool lastOfArea = i + 1 == count || ranges[i + 1].area != r.area;
        if (lastOfArea)
            m_report.proofs.set(r.area, ProofMethod::ReadBack);
    }
    m_report.proofs.readbackMs = now() - t;
    return Step::Ok;
}

bool IspOperation::everyWrittenAreaProven() const
{
    const OperationOptions& o = m_inputs.options;
    const RunProofs& proofs = m_report.proofs;
    const bool appInFlash = o.downloadApp && flash();
    return (!appInFlash || proofs.of(ImageArea::App) != ProofMethod::None) &&
           (!(appInFlash && o.ota) || proofs.of(ImageArea::OtaLoader) != ProofMethod::None) &&
           (!(o.downloadData && flash()) || proofs.of(ImageArea::Data) != ProofMethod::None) &&
           (!o.downloadNvds || proofs.of(ImageArea::Nvds) != ProofMethod::None);
}

}  // namespace halyard
