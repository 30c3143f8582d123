// The OTA layout's steps: the header at 0x2000 with its marker, and the OTA
// loader written where the application would otherwise start.
#include "protocol/crc16.h"
#include "operation/isp_operation.h"
#include "operation/run_messages.h"

#include <cstdio>
#include <fstream>
#include <sys/stat.h>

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
    const auto oneSector = le32(1);
    if (!withAttempts(commandInfo(IspCommand::EraseSectors).attempts,
                      [&] { return m_isp.exchange(IspCommand::EraseSectors, oneSector); }))
        return false;
    return writeOtaMarker();
}

bool IspOperation::writeOtaMarker()
{
    if (!m_isp.setAddress(kOtaMarkerAddress))
        return false;
    // Repeated without the address again.
    return withAttempts(commandInfo(IspCommand::ProgramData).attempts,
                        [&] { return m_isp.exchange(IspCommand::ProgramData, kOtaMarker); })
        .succeeded;
}

bool IspOperation::writeOtaLoaderArea()
{
    // The loader is checked against the target again whether or not the
    // operator asked for verification.
    return m_isp.eraseSectors(kOtaMarkerAddress, 1) && writeOtaMarker() && writeOtaLoader() && verifyImage();
}

namespace {

// Reads the OTA loader into the zero-filled buffer; false when it cannot be
// used (missing, not a regular file, or too long to fit before the header).
bool readOtaLoader(const std::string& path, std::array<std::uint8_t, kOtaLoaderCapacity>& buffer,
                   std::uint32_t& length)
{
    buffer.fill(0);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (in.bad() || got > kOtaLoaderMaxLength)
        return false;
    length = static_cast<std::uint32_t>(got);
    return true;
}

}  // namespace

bool IspOperation::writeOtaLoader()
{
    std::array<std::uint8_t, kOtaLoaderCapacity> loader{};
    std::uint32_t length = 0;
    if (!readOtaLoader(m_inputs.otaLoaderPath, loader, length)) {
        message(texts::kOpenOtaLoaderFailed, MessageIcon::Error);
        return false;
    }
    const std::uint16_t crc = crc16(loader.data(), length);
    const std::uint32_t resetAddress = readLe32(&loader[4]) & ~1u;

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
    return programPages(loader.data(), length, address, {}, OnCancel::None) == Step::Ok;
}

}  // namespace halyard
