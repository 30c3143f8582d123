// Building the JSON events; QJsonDocument does the escaping.
#include "cli/json_events.h"

namespace halyard::cli {
namespace {

// fromStdString reads the bytes as UTF-8, so status, detail and field texts have to reach this
// helper in that encoding to come out unchanged.
QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

// The two keys shared by the port's events are set here and the builders below add their own. The
// kind goes through QLatin1String, so it has to stay plain Latin-1 text.
QJsonObject event(const QString& port, const char* kind)
{
    QJsonObject object;
    object.insert(QStringLiteral("port"), port);
    object.insert(QStringLiteral("event"), QLatin1String(kind));
    return object;
}

QJsonObject recordWaitEvent(const std::optional<QString>& port, const RecordError* waiting)
{
    QJsonObject o;
    // event() writes a port key whatever it is given, so the case without a port builds its object
    // by hand and leaves the key out.
    if (port)
        o = event(*port, "record");
    else
        o.insert(QStringLiteral("event"), QStringLiteral("record"));
    o.insert(QStringLiteral("state"), waiting ? QStringLiteral("waiting") : QStringLiteral("back"));
    if (waiting)
        o.insert(QStringLiteral("reason"), QString::fromStdString(recordErrorText(*waiting)));
    return o;
}

// These strings are what scripts match on, so renaming one changes the output format. A new Field
// needs its case here or it is reported as "unknown".
const char* fieldName(Field field)
{
    switch (field) {
    case Field::BootloaderVersion:
        return "bootloaderVersion";
    case Field::ChipId:
        return "chipId";
    case Field::FlashId:
        return "flashId";
    case Field::FlashVendor:
        return "flashVendor";
    case Field::EraseTime:
        return "eraseTime";
    case Field::ProgramTime:
        return "programTime";
    case Field::VerifyTime:
        return "verifyTime";
    case Field::NvdsProgramTime:
        return "nvdsProgramTime";
    case Field::NvdsReadTime:
        return "nvdsReadTime";
    case Field::PassCount:
        return "passCount";
    case Field::FailedCount:
        return "failedCount";
    case Field::ResetAddress:
        return "resetAddress";
    }
    return "unknown";
}

QJsonObject statusEvent(const QString& port, const std::string& statusText)
{
    QJsonObject o = event(port, "status");
    o.insert(QStringLiteral("text"), text(statusText));
    return o;
}

QJsonObject messageEvent(const QString& port, const Message& message)
{
    QJsonObject o = event(port, "message");
    o.insert(QStringLiteral("text"), text(message.text));
    o.insert(QStringLiteral("detail"), text(message.detail));
    // An icon other than Error is written as "none".
    o.insert(QStringLiteral("icon"), QLatin1String(message.icon == MessageIcon::Error ? "error" : "none"));
    return o;
}

QJsonObject fieldEvent(const QString& port, Field field, const std::string& value)
{
    QJsonObject o = event(port, "field");
    o.insert(QStringLiteral("name"), QLatin1String(fieldName(field)));
    o.insert(QStringLiteral("value"), text(value));
    return o;
}

QJsonObject progressEvent(const QString& port, std::uint64_t done, std::uint64_t total)
{
    // Image sizes stay far below 2^53, so the numbers are exact in JSON.
    QJsonObject o = event(port, "progress");
    // QJsonValue has no constructor for an unsigned 64-bit number, and passing one as it is would
    // be ambiguous. The cast picks the 64-bit integer overload.
    o.insert(QStringLiteral("done"), static_cast<qint64>(done));
    o.insert(QStringLiteral("total"), static_cast<qint64>(total));
    return o;
}

QJsonObject resultEvent(const QString& port, CliOutcome outcome)
{
    // Name and exit number come from one lookup, so the two keys describe the same outcome.
    const OutcomeInfo info = outcomeInfo(outcome);
    QJsonObject o = event(port, "result");
    o.insert(QStringLiteral("outcome"), QLatin1String(info.name));
    o.insert(QStringLiteral("exit"), info.exitCode);
    return o;
}

}  // namespace halyard::cli
