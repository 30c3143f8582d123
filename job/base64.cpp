// Base64 by Qt Core, decoded strictly: the bytes are accepted only when
// encoding them again gives the same text.
#include "job/base64.h"

#include <QByteArray>

namespace halyard::job {

std::string toBase64(std::span<const std::uint8_t> bytes)
{
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    return raw.toBase64().toStdString();
}

std::optional<std::vector<std::uint8_t>> fromBase64(const std::string& text)
{
    const QByteArray encoded(text.data(), static_cast<qsizetype>(text.size()));
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.toBase64() != encoded)
        return std::nullopt;
    return std::vector<std::uint8_t>(decoded.decoded.begin(), decoded.decoded.end());
}

}  // namespace halyard::job
