// A job unpacked for a run: each image in a folder of its own area, each
// list in one of its field's, under a fresh private folder, named as its
// file was; the request, identity and fields the job fixes.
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
    // The names are checked before the folder is made, so a refused name leaves nothing on disk.
    // Each name is appended to a folder path below, where one like "../x" would lead out of that
    // folder.
    for (const JobImage& image : job.images)
        if (const std::string reason = jobFileNameError(image.fileName); !reason.empty()) {
            error = std::string("the job's ") + imageAreaName(image.area) + " file name " + reason;
            return nullptr;
        }
    for (const JobList& list : job.lists)
        if (const std::string reason = jobFileNameError(list.fileName); !reason.empty()) {
            error = "the job's list of " + list.field + ": its file name " + reason;
            return nullptr;
        }
    // QTemporaryDir makes the folder with a fresh name, readable by this user only.
    QTemporaryDir made(QDir::tempPath() + QStringLiteral("/halyard-job-XXXXXX"));
    if (!made.isValid()) {
        error = "cannot make a folder for the job's images: " + made.errorString().toStdString();
        return nullptr;
    }
    // The constructor is private, so std::make_unique could not call it. The folder is handed over
    // in this order: the JobFiles knows the path before the QTemporaryDir stops removing it, so
    // one of the two is in charge of it at each step. After that, a return of nullptr destroys the
    // JobFiles and the folder with it.
    std::unique_ptr<JobFiles> files(new JobFiles);
    files->m_folder = made.path().toStdString();
    made.setAutoRemove(false);  // from here the JobFiles removes it
    // Each file in a folder of its own: an image's named after its area, a
    // list's after its field under lists/.
    auto write = [&](const QString& folder, const std::string& name, const std::vector<std::uint8_t>& bytes,
                     std::string& written) {
        const QString path = folder + QLatin1Char('/') + QString::fromStdString(name);
        QFile file(path);
        // mkpath also succeeds when the folder is already there. NewOnly makes open fail on an
        // existing file, so two images of the same area with the same file name end in an error
        // instead of one overwriting the other. QFile buffers what it writes, so a full disk may
        // show only in flush, which is why it counts towards success.
        const bool done = QDir().mkpath(folder) && file.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
                          file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
                              static_cast<qint64>(bytes.size()) &&
                          file.flush();
        if (!done) {
            error = path.toStdString() + ": " + file.errorString().toStdString();
            return false;
        }
        written = path.toStdString();
        return true;
    };
    for (const JobImage& image : job.images) {
        const QString areaFolder = made.path() + QLatin1Char('/') + QString::fromLatin1(imageAreaName(image.area));
        // The path lands in the slot of the image's area; the slots of areas without an image stay
        // "", which is what path() then returns.
        if (!write(areaFolder, image.fileName, image.bytes, files->m_paths[static_cast<std::size_t>(image.area)]))
            return nullptr;  // the destructor removes what was written
    }
    for (const JobList& list : job.lists) {
        std::string path;
        // The extra lists/ level keeps the fields' folders apart from the areas' folders, so a
        // field that is named like an area does not share its folder.
        if (!write(made.path() + QStringLiteral("/lists/") + QString::fromStdString(list.field), list.fileName,
                   list.bytes, path))
            return nullptr;
        files->m_lists.emplace_back(list.field, std::move(path));
    }
    return files;
}

JobFiles::~JobFiles()
{
    if (m_folder.empty())
        return;
    // The overload with an error code is used because an exception leaving a destructor would end
    // the program; a folder that cannot be removed is left behind silently.
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::string JobFiles::listPath(const std::string& field) const
{
    // The first entry for the field wins. The empty result is how jobFields finds out that a list
    // is missing.
    for (const auto& [name, path] : m_lists)
        if (name == field)
            return path;
    return {};
}

std::optional<RunRequest> jobRunRequest(const Job& job, const JobFiles& files, std::string& error)
{
    const JobSettings& s = job.settings;
    // The job holds the rate as a number, the request as a row of the rate table. The row is
    // looked up for the job's own crystal, so a rate that another crystal offers can still be
    // refused here.
    const std::optional<std::size_t> row = findBaudRow(s.crystal, s.baud);
    if (!row) {
        error = "the job's rate " + std::to_string(s.baud) + " is not a rate of the " +
                std::to_string(crystalMhz(s.crystal)) + " MHz crystal";
        return std::nullopt;
    }
    RunRequest request;
    request.crystal = s.crystal;
    request.baudRow = *row;
    // An empty flash clock in the job means the default of its crystal, which is filled in here.
    request.flashClockText = s.flashClock.empty() ? defaultFlashClock(s.crystal) : s.flashClock;
    OperationOptions& o = request.options;
    o.appLocation = s.location;
    // The download boxes are not settings of the job: each follows from whether the job has an
    // image for that area. The OTA loader has no box here; only its path is passed on, and o.ota
    // comes from the settings.
    o.downloadApp = job.image(ImageArea::App) != nullptr;
    o.downloadNvds = job.image(ImageArea::Nvds) != nullptr;
    o.downloadData = job.image(ImageArea::Data) != nullptr;
    o.verify = s.verify;
    o.flashLock = s.lock;
    o.ota = s.ota;
    o.fastBoot = s.fastBoot;
    // These paths lie in the folder that files removes on destruction, so files must live until
    // the run has finished reading them. An area without an image gives "".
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
    // An empty result with an empty error means the job has no identity, so text left over from an
    // earlier call would make that look like a failure.
    error.clear();
    if (!job.identity)
        return std::nullopt;
    std::optional<IdentityPool> pool = parseIdentityPool(job.identity->where, job.identity->range, error);
    if (!pool)
        error = "the job's identity: " + error;
    return pool;
}

std::optional<std::vector<BoardField>> jobFields(const Job& job, const JobFiles& files, std::string& error)
{
    error.clear();
    std::vector<BoardField> fields;
    // A job without fields gives an empty vector, which is a success; nullopt is kept for errors.
    // The first bad field ends the loop, and the fields read before it are dropped.
    for (const std::string& definition : job.fields) {
        std::optional<BoardField> field = parseBoardField(definition, error);
        if (!field) {
            error = "the job's field " + error;
            return std::nullopt;
        }
        if (field->kind == FieldKind::List) {
            // Whatever file the definition named is replaced by the unpacked copy. This must come
            // before readFieldList, so that the values come from the job and not from a file of
            // the same name on this machine.
            field->listFile = files.listPath(field->name);
            if (field->listFile.empty()) {
                error = "the job has no list for its field " + field->name;
                return std::nullopt;
            }
            if (!readFieldList(*field, error)) {
                error = "the job's list of " + field->name + ": " + error;
                return std::nullopt;
            }
        }
        fields.push_back(std::move(*field));
    }
    return fields;
}

RunProvenance jobProvenance(const Job& job, const JobCheck& check)
{
    RunProvenance provenance;
    provenance.jobName = job.name;
    provenance.jobVersion = job.version;
    provenance.jobDigest = job.digest;
    // This says more than that a signature is present: a job signed only by keys that are not
    // trusted here is recorded as not signed, with an empty signer.
    provenance.jobSigned = check.ok();
    provenance.jobSigner = check.ok() ? check.signer : std::string{};
    return provenance;
}

}  // namespace halyard::job
