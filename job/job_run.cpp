// A job unpacked for a run: each image in a folder of its own area under a
// fresh private folder, named as its file was; the request and identity the
// job fixes.
#include "job/job_run.h"

#include "job/job_text.h"
#include "production/identity.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>

namespace halyard::job {

std::unique_ptr<JobFiles> JobFiles::unpack(const Job& job, std::string& error)
{
    for (const JobImage& image : job.images)
        if (const std::string reason = jobFileNameError(image.fileName); !reason.empty()) {
            error = std::string("the job's ") + imageAreaName(image.area) + " file name " + reason;
            return nullptr;
        }
    // QTemporaryDir makes the folder with a fresh name, readable by this user only.
    QTemporaryDir made(QDir::tempPath() + QStringLiteral("/halyard-job-XXXXXX"));
    if (!made.isValid()) {
        error = "cannot make a folder for the job's images: " + made.errorString().toStdString();
        return nullptr;
    }
    std::unique_ptr<JobFiles> files(new JobFiles);
    files->m_folder = made.path().toStdString();
    made.setAutoRemove(false);  // from here the JobFiles removes it
    for (const JobImage& image : job.images) {
        const QString areaFolder = made.path() + QLatin1Char('/') + QString::fromLatin1(imageAreaName(image.area));
        const QString path = areaFolder + QLatin1Char('/') + QString::fromStdString(image.fileName);
        QFile file(path);
        const bool written =
            QDir().mkdir(areaFolder) && file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
            file.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<qint64>(image.bytes.size())) ==
                static_cast<qint64>(image.bytes.size()) &&
            file.flush();
        if (!written) {
            error = path.toStdString() + ": " + file.errorString().toStdString();
            return nullptr;  // the destructor removes what was written
        }
        files->m_paths[static_cast<std::size_t>(image.area)] = path.toStdString();
    }
    return files;
}

JobFiles::~JobFiles()
{
    if (m_folder.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::optional<RunRequest> jobRunRequest(const Job& job, const JobFiles& files, std::string& error)
{
    const JobSettings& s = job.settings;
    const std::optional<std::size_t> row = findBaudRow(s.crystal, s.baud);
    if (!row) {
        error = "the job's rate " + std::to_string(s.baud) + " is not a rate of the " +
                std::to_string(crystalMhz(s.crystal)) + " MHz crystal";
        return std::nullopt;
    }
    RunRequest request;
    request.crystal = s.crystal;
    request.baudRow = *row;
    request.flashClockText = s.flashClock.empty() ? defaultFlashClock(s.crystal) : s.flashClock;
    OperationOptions& o = request.options;
    o.appLocation = s.location;
    o.downloadApp = job.image(ImageArea::App) != nullptr;
    o.downloadNvds = job.image(ImageArea::Nvds) != nullptr;
    o.downloadData = job.image(ImageArea::Data) != nullptr;
    o.verify = s.verify;
    o.flashLock = s.lock;
    o.ota = s.ota;
    o.fastBoot = s.fastBoot;
    request.appPath = files.path(ImageArea::App);
    request.nvdsPath = files.path(ImageArea::Nvds);
    request.dataPath = files.path(ImageArea::Data);
    request.otaLoaderPath = files.path(ImageArea::OtaLoader);
    request.appFlashAddressText = s.appAddress;
    request.dataAddressText = s.dataAddress;
    return request;
}

std::optional<IdentityPool> jobIdentity(const Job& job, std::string& error)
{
    error.clear();
    if (!job.identity)
        return std::nullopt;
    std::optional<IdentityPool> pool = parseIdentityPool(job.identity->where, job.identity->range, error);
    if (!pool)
        error = "the job's identity: " + error;
    return pool;
}

RunProvenance jobProvenance(const Job& job, const JobCheck& check)
{
    RunProvenance provenance;
    provenance.jobName = job.name;
    provenance.jobVersion = job.version;
    provenance.jobDigest = job.digest;
    provenance.jobSigned = check.ok();
    provenance.jobSigner = check.ok() ? check.signer : std::string{};
    return provenance;
}

}  // namespace halyard::job
