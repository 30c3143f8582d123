// The data image: its sectors erased one by one, then its pages.
#include "operation/isp_operation.h"
#include "operation/run_messages.h"

namespace halyard {

// Erases the image's sectors from the data address, then selects the memory, sets the address and
// lets programPages send the pages; a refused call before that returns Step::Failed, with earlier
// erases not undone.
IspOperation::Step IspOperation::programDataImage()
{
    const DataImage& data = m_inputs.images->data;
    const std::uint32_t dataAddress = m_inputs.options.dataAddress;
    // Rounds up, so a partly filled last sector is erased too: kSectorSize + 1 bytes give 2, zero
    // bytes give 0.
    const std::uint32_t sectors = (data.length + kSectorSize - 1) / kSectorSize;
    for (std::uint32_t i = 0; i < sectors; ++i)
        if (!m_isp.eraseSectors(dataAddress + i * kSectorSize, 1))
            return Step::Failed;
    if (!m_isp.selectMemory(true) || !m_isp.setAddress(dataAddress))
        return Step::Failed;
    std::uint32_t address = dataAddress;
    return programPages(data.bytes.data(), data.length, address,
                        {texts::kProgrammingDataPage, texts::kProgrammingDataRemainder}, OnCancel::FailStep);
}

}  // namespace halyard
