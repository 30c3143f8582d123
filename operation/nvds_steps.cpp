// The NVDS image: its file read again, sector 0 erased, the pages written,
// then read back page by page and compared.
#include "operation/isp_operation.h"
#include "operation/run_messages.h"

#include <algorithm>

namespace halyard {

IspOperation::Step IspOperation::programNvds()
{
    const std::uint32_t t = now();
    NvdsImage& nvds = m_inputs.images->nvds;
    // The file is read and checked again before this step erases sector 0:
    // a file that went bad since Start ends the run here. (With the
    // application downloaded as well, its erase plan has already cleared the
    // NVDS sectors; the run still fails rather than write a bad image.)
    m_observer.forgetLast();
    if (!m_inputs.reloadNvds || !m_inputs.reloadNvds(nvds, m_observer)) {
        ExchangeFailure check;
        check.seen = LastSeen::FileFailed;
        check.note = "the NVDS file could not be read again";
        // The loader's own words on the file: which one, and why.
        if (const std::optional<Message>& shown = m_observer.last(); shown && !shown->detail.empty())
            check.note += " (" + shown->detail + ")";
        return failOnHost(FailureCause::Nvds, std::move(check));
    }

    if (!m_isp.setAddress(kNvdsAddress))
        return fail(FailureCause::Nvds);
    // Sector 0 is erased in a single attempt.
    if (!m_isp.exchange(IspCommand::EraseSectors, le32(1)))
        return fail(FailureCause::Nvds);

    if (!m_isp.selectMemory(true) || !m_isp.setAddress(kNvdsAddress))
        return fail(FailureCause::Nvds);
    std::uint32_t address = kNvdsAddress;
    const Step written = programPages(nvds.bytes.data(), nvds.length, address,
                                      {texts::kProgrammingNvdsPage, texts::kProgrammingNvdsRemainder},
                                      OnCancel::EndRun);
    if (written == Step::Failed)
        return fail(FailureCause::Nvds);
    if (written != Step::Ok)
        return written;
    duration(Field::NvdsProgramTime, m_report.nvdsProgramMs, now() - t);

    if (!m_inputs.options.verify)
        return Step::Ok;
    std::array<std::uint8_t, kNvdsImageCapacity> readBack{};
    const Step read = readBackNvds(readBack);
    if (read == Step::Failed)
        return fail(FailureCause::NvdsReadback);
    if (read != Step::Ok)
        return read;
    if (std::optional<ExchangeFailure> differs = readBackDifference(
            kNvdsAddress, {nvds.bytes.data(), nvds.length}, {readBack.data(), nvds.length})) {
        message(texts::kNvdsProgrammingFailed);
        return failOnHost(FailureCause::NvdsReadback, std::move(*differs));
    }
    m_report.proofs.set(ImageArea::Nvds, ProofMethod::ReadBack);
    return Step::Ok;
}

IspOperation::Step IspOperation::readBackNvds(std::array<std::uint8_t, kNvdsImageCapacity>& readBack)
{
    const std::uint32_t t = now();
    const std::uint32_t length = m_inputs.images->nvds.length;
    if (!m_isp.setAddress(kNvdsAddress))
        return Step::Failed;
    const std::uint32_t pages = length / kPageSize;
    const std::uint32_t rest = length % kPageSize;
    m_observer.progress(0, length);
    for (std::uint32_t p = 0; p <= pages; ++p) {
        const std::uint32_t count = p < pages ? kPageSize : rest;
        if (count == 0)
            break;
        if (cancelled())
            return Step::Cancelled;
        statusNumber(p < pages ? texts::kReadingNvdsPage : texts::kReadingNvdsRemainder, p < pages ? p + 1 : rest);
        const std::uint32_t address = kNvdsAddress + p * kPageSize;
        if (!m_isp.readPage(address, count, readBack.data() + p * kPageSize))
            return Step::Failed;
        m_observer.progress(p * kPageSize + count, length);
    }
    duration(Field::NvdsReadTime, m_report.nvdsReadMs, now() - t);
    return Step::Ok;
}

}  // namespace halyard
