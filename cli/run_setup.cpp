// The run request as the command line sets the dialog's controls, and the
// facts a station shows first.
#include "cli/run_setup.h"

#include "job/login_name.h"
#include "images/ota_loader_location.h"
#include "production/board_record.h"
#include "protocol/target_facts.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QJsonValue>
#include <QSysInfo>

#include <filesystem>

namespace halyard::cli {

// Starts from a copy of o.run, so what is not set here stays as parsed. The crystal must already
// be right in it, since the baud row and the flash clock are looked up by it.
RunRequest makeRunRequest(const CliOptions& o, const std::string& programDir)
{
    RunRequest r = o.run;
    OperationOptions& run = r.options;
    // The dialog unticks Verify when no download box is ticked, and with the
    // application in SRAM.
    const bool anyDownload = run.downloadApp || run.downloadNvds || run.downloadData;
    // All three must hold: with downloadNvds ticked and the application in Flash, verify is on;
    // add noVerify, or clear every download box, and it is off.
    run.verify = !o.noVerify && anyDownload && run.appLocation == AppLocation::Flash;
    // A baud rate for which findBaudRow has no row becomes the crystal's default row, without a
    // message.
    r.baudRow = findBaudRow(r.crystal, o.baud).value_or(defaultBaudRow(r.crystal));
    r.flashClockText = o.flashClockText.value_or(defaultFlashClock(r.crystal));
    r.otaLoaderPath = o.otaLoaderPath.value_or(otaLoaderFile(programDir));
    return r;
}

std::string programDirectory()
{
    std::error_code error;
    // The link names the running file, so /opt/h/bin/halyard-cli gives /opt/h/bin, and no
    // application object is needed. The fallback below does need a QCoreApplication to exist.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        return self.parent_path().string();
    return QCoreApplication::applicationDirPath().toStdString();  // systems without /proc
}

// An empty station name counts as not given, and a host without a name becomes "station", so the
// result is never empty.
std::string stationNameOf(const CliOptions& options)
{
    if (!options.stationName.empty())
        return options.stationName;
    const std::string host = QSysInfo::machineHostName().toStdString();
    return host.empty() ? std::string("station") : host;
}

RunProvenance provenanceOf(const CliOptions& options)
{
    RunProvenance provenance;
    provenance.lot = options.lot.value_or("");
    // Only an absent option brings in the login name; an operator given as empty text stays empty.
    provenance.operatorName = options.operatorName ? *options.operatorName : job::loginName();
    provenance.toolVersion = kHalyardVersion;
    provenance.host = QSysInfo::machineHostName().toStdString();
    return provenance;
}

// The text lines come out whether or not json is set; the events follow them, the record's first,
// then one for each space in the order of facts.spaces.
void showStationFacts(OutputWriter& writer, const StationFacts& facts, bool json)
{
    writer.writeTexts({}, {recordInUseText(facts)});
    for (const IdentitySpaceFacts& space : facts.spaces)
        writer.writeTexts({}, {identitySpaceText(space)});
    if (!json)
        return;
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    QJsonObject record;
    record.insert(QStringLiteral("event"), QStringLiteral("record"));
    record.insert(QStringLiteral("record"), text(facts.record.displayText()));
    record.insert(QStringLiteral("kind"), facts.record.kind == RecordLocation::Kind::PostgreSql
                                              ? QStringLiteral("postgresql")
                                              : QStringLiteral("sqlite"));
    writer.writeJson(record);
    for (const IdentitySpaceFacts& space : facts.spaces) {
        const IdentityPool& pool = space.pool;
        QJsonObject o;
        o.insert(QStringLiteral("event"), QStringLiteral("identities"));
        o.insert(QStringLiteral("space"), text(pool.space));
        if (space.list) {
            // A list field's space: its file and what is left of it.
            o.insert(QStringLiteral("list"), text(space.listFile));
            // QJsonValue has no constructor for an unsigned 64-bit number, so the counts go in as
            // qint64.
            o.insert(QStringLiteral("size"), static_cast<qint64>(space.listSize));
            o.insert(QStringLiteral("given"), static_cast<qint64>(space.state.given));
            o.insert(QStringLiteral("givenInRange"), static_cast<qint64>(space.state.givenInRange));
            o.insert(QStringLiteral("kept"), static_cast<qint64>(space.state.kept));
            o.insert(QStringLiteral("left"), static_cast<qint64>(space.remaining()));
            writer.writeJson(o);
            // A list's event ends here, without the pool, first, last and highest keys, which
            // describe a range of values.
            continue;
        }
        o.insert(QStringLiteral("pool"), text(pool.key()));
        o.insert(QStringLiteral("first"), text(pool.valueText(pool.first)));
        o.insert(QStringLiteral("last"), text(pool.valueText(pool.last)));
        o.insert(QStringLiteral("given"), static_cast<qint64>(space.state.given));
        o.insert(QStringLiteral("givenInRange"), static_cast<qint64>(space.state.givenInRange));
        o.insert(QStringLiteral("left"), static_cast<qint64>(space.state.remaining(pool)));
        o.insert(QStringLiteral("kept"), static_cast<qint64>(space.state.kept));
        // The key is there even when state.highest is empty: QJsonValue() writes null.
        o.insert(QStringLiteral("highest"), space.state.highest ? QJsonValue(text(pool.valueText(*space.state.highest)))
                                                                : QJsonValue());
        writer.writeJson(o);
    }
}

// runStation gives the same status when a fixture stops with PoolExhausted, so a caller sees one
// code for both.
int exitStatusOf(const StationProblem& problem)
{
    return problem.check == StationProblem::Check::IdentityRange ? kExitPoolExhausted : kExitUsage;
}

}  // namespace halyard::cli
