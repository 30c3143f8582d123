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
    if (!m_inputs.reloadNvds || !m_inputs.reloadNvds(nvds))
        return Step::Failed;

    if (!m_isp.setAddress(kNvdsAddress))
        return Step::Failed;
    // Sector 0 is erased in a single attempt.
    if (!m_isp.exchange(IspCommand::EraseSectors, le32(1)))
        return Step::Failed;

    if (!m_isp.selectMemory(true) || !m_isp.setAddress(kNvdsAddress))
        return Step::Failed;
    std::uint32_t address = kNvdsAddress;
    const Step written = programPages(nvds.bytes.data(), nvds.length, address,
                                      {texts::kProgrammingNvdsPage, texts::kProgrammingNvdsRemainder},
                                      OnCancel::EndRun);
    if (written != Step::Ok)
        return written;
    field(Field::NvdsProgramTime, now() - t);

    if (!m_inputs.options.verify)
        return Step::Ok;
    std::array<std::uint8_t, kNvdsImageCapacity> readBack{};
    const Step read = readBackNvds(readBack);
    if (read != Step::Ok)
        return read;
    if (!std::equal(nvds.bytes.begin(), nvds.bytes.begin() + nvds.length, readBack.begin())) {
        message(texts::kNvdsProgrammingFailed);
        return Step::Failed;
    }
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
    field(Field::NvdsReadTime, now() - t);
    return Step::Ok;
}

}  // namespace halyard
