// The OTA layout's steps: the header at 0x2000 with its marker, and the OTA
// loader written where the application would otherwise start.
#include "protocol/crc16.h"
#include "operation/isp_operation.h"
#include "operation/run_messages.h"


namespace halyard {

std::array<std::uint8_t, 16> otaHeader(const AppImage& app)
{
    std::array<std::uint8_t, 16> header{};
    const std::uint32_t fields[4] = {kFastBootMagic, kOtaAppAddress, app.length, app.crc};
    for (int i = 0; i < 4; ++i) {
        const auto b = le32(fields[i]);
        std::copy(b.begin(), b.end(), header.begin() + 4 * i);
    }
    return header;
}

bool IspOperation::writeOtaHeader()
{
    const auto header = otaHeader(m_inputs.images->app);
    const std::uint16_t headerCrc = crc16(header.data(), header.size());
    if (!m_isp.completedCommand(IspCommand::SetImageAddress, kOtaHeaderAddress) ||
        !m_isp.completedCommand(IspCommand::SetImageLength, static_cast<std::uint32_t>(header.size())) ||
        !m_isp.completedCommand(IspCommand::SetImageCrc, headerCrc) ||
        !m_isp.completedCommand(IspCommand::SetRamAddress, kAppRamAddress))
        return false;
    if (!m_isp.setAddress(kOtaHeaderAddress))
        return false;
    if (programChunk(header.data(), static_cast<std::uint32_t>(header.size()), kOtaHeaderAddress) != Step::Ok)
        return false;
    if (m_inputs.options.verify && !verifyImage())
        return false;

    // The marker's sector, erased with the address sent once.
    if (!m_isp.setAddress(kOtaMarkerAddress))
        return false;
    if (!m_isp.repeatStreamed(IspCommand::EraseSectors, le32(1), commandInfo(IspCommand::EraseSectors).attempts))
        return false;
    return writeOtaMarker();
}

bool IspOperation::writeOtaMarker()
{
    if (!m_isp.setAddress(kOtaMarkerAddress))
        return false;
    // Repeated without the address again.
    return m_isp.repeatStreamed(IspCommand::ProgramData, kOtaMarker, commandInfo(IspCommand::ProgramData).attempts);
}

bool IspOperation::writeOtaLoaderArea()
{
    // The loader is checked against the target again whether or not the
    // operator asked for verification.
    return m_isp.eraseSectors(kOtaMarkerAddress, 1) && writeOtaMarker() && writeOtaLoader() && verifyImage();
}

bool IspOperation::writeOtaLoader()
{
    // Loaded with the other images at Start; a loader that could not be used
    // ends a plain run here, after the application is already in place (a
    // station and a job's run refuse it before they begin). Which file, and
    // why, is the message's detail.
    const OtaLoaderImage& loader = m_inputs.images->otaLoader;
    if (!loader.loaded) {
        const std::string why = loader.problem();
        m_observer.showMessage({texts::kOpenOtaLoaderFailed, why, MessageIcon::Error});
        ExchangeFailure check;
        check.seen = LastSeen::FileFailed;
        check.note = why.empty() ? "the OTA loader could not be read when the run began (missing, not a regular file "
                                   "or too long)"
                                 : "the OTA loader could not be used: " + why;
        m_hostCheck = std::move(check);
        return false;
    }
    const std::uint32_t length = loader.length;
    const std::uint16_t crc = crc16(loader.bytes.data(), length);
    const std::uint32_t resetAddress = readLe32(&loader.bytes[4]) & ~1u;

    if (!m_isp.setFlashClock(m_inputs.flashClockText, m_inputs.connection.crystal))
        return false;
    status(texts::kWritingFlashCommands);
    if (!m_isp.setFlashCommands() || !m_isp.completedCommand(IspCommand::SetRamAddress, kOtaLoaderRamAddress) ||
        !m_isp.completedCommand(IspCommand::SetResetAddress, resetAddress))
        return false;
    std::uint32_t address = 0;
    if (flash()) {
        if (!m_isp.completedCommand(IspCommand::SetImageAddress, kOtaLoaderAddress))
            return false;
        address = kOtaLoaderAddress;
    }
    if (!m_isp.setAddress(address) || !m_isp.setAddress(address))
        return false;
    if (!m_isp.completedCommand(IspCommand::SetImageLength, length) ||
        !m_isp.completedCommand(IspCommand::SetImageCrc, crc))
        return false;
    return programPages(loader.bytes.data(), length, address, {}, OnCancel::None) == Step::Ok;
}

}  // namespace halyard
