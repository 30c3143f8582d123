// A draft job: the texts checked, Start's checks run on the files without a
// port, the OTA loader, the identity and the data fields checked as a run
// would need them, then each file's bytes read once more, as they are, into
// the job.
#include "job/job_create.h"

#include "images/start_checks.h"
#include "job/file_bytes.h"
#include "job/job_file.h"
#include "job/job_manifest.h"
#include "job/job_text.h"
#include "production/board_field.h"
#include "production/identity.h"

#include <memory>

namespace halyard::job {
namespace {

// The first message Start's checks show: the reason a draft is refused.
class FirstMessage final : public IObserver {
public:
    // Keeps the first message that has any words and drops those after it, since error has room
    // for one reason. A text "bad image" with the detail "too long" is kept as "bad image: too
    // long".
    void showMessage(const Message& message) override
    {
        if (m_text.empty())
            m_text = message.detail.empty() ? message.text : message.text + ": " + message.detail;
    }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

// Gives the first reason found, or an empty string when the draft's texts will do. The five texts
// are checked for their form before the name and version are checked for being empty, so a
// malformed version is reported ahead of a missing name.
std::string textsError(const JobDraft& draft)
{
    const std::pair<const char*, const std::string*> texts[] = {
        {"the name", &draft.name},
        {"the version", &draft.version},
        {"the flash clock", &draft.request.flashClockText},
        {"the application address", &draft.request.appFlashAddressText},
        {"the data address", &draft.request.dataAddressText},
    };
    for (const auto& [what, text] : texts)
        if (const std::string error = jobTextError(*text); !error.empty())
            return std::string(what) + " " + error;
    if (draft.name.empty())
        return "a job needs a name";
    if (draft.version.empty())
        return "a job needs a version";
    if (draft.identity)
        for (const std::string* text : {&draft.identity->where, &draft.identity->range})
            if (const std::string error = jobTextError(*text); !error.empty())
                return "the identity " + error;
    for (const std::string& definition : draft.fields)
        if (const std::string error = jobTextError(definition); !error.empty())
            return "the field " + definition + " " + error;
    return {};
}

// Only the base name goes into the job: "/some/folder/app.bin" is stored as "app.bin", and the
// full path appears just in the error. The job is not touched unless both the read and the name
// check succeed.
bool addImage(Job& job, ImageArea area, const std::string& path, std::string& error)
{
    std::vector<std::uint8_t> bytes;
    if (!readFileBytes(path, kMaxJobFileBytes, bytes, error))
        return false;
    const std::string name = baseName(path);
    if (const std::string reason = jobFileNameError(name); !reason.empty()) {
        error = path + ": its name " + reason;
        return false;
    }
    job.images.push_back(makeJobImage(area, name, std::move(bytes)));
    return true;
}

// The fields read as a run reads them, their lists with them, and checked
// against the images as a station checks them before its first board; each
// list's file then taken into the job as it is.
bool addFields(Job& job, const std::vector<std::string>& definitions, const OperationOptions& options,
               const RunImages& images, std::string& error)
{
    // The fields are parsed into this local list for checking alone; the job keeps the definitions
    // as they were typed. A failure in the second loop can leave some lists already added to job,
    // so the caller must drop the job when this returns false.
    std::vector<BoardField> fields;
    for (const std::string& definition : definitions) {
        std::optional<BoardField> field = parseBoardField(definition, error);
        if (!field) {
            error = "--field " + error;
            return false;
        }
        // The list's values must be in the field before boardFieldsError runs, as that check is
        // given the parsed fields and has no other source for them.
        if (field->kind == FieldKind::List && !readFieldList(*field, error))
            return false;
        fields.push_back(std::move(*field));
    }
    // The assignment also clears error when the check finds nothing. The same form is used in
    // createJob.
    if (error = boardFieldsError(fields, options, images); !error.empty())
        return false;
    // Walking the fields in their given order is what puts job.lists in the fields' order, as Job
    // promises. Fields of other kinds have no file and are passed over.
    for (const BoardField& field : fields) {
        if (field.kind != FieldKind::List)
            continue;
        std::vector<std::uint8_t> bytes;
        if (!readFileBytes(field.listFile, kMaxJobFileBytes, bytes, error))
            return false;
        const std::string name = baseName(field.listFile);
        if (const std::string reason = jobFileNameError(name); !reason.empty()) {
            error = field.listFile + ": its name " + reason;
            return false;
        }
        job.lists.push_back(makeJobList(field.name, name, std::move(bytes)));
    }
    job.fields = definitions;
    return true;
}

}  // namespace

// Runs the checks from the cheapest to the ones that need files, and builds the job only when they
// have passed. Each return of nothing sets error first, and the partly filled job is a local that
// goes with it.
std::optional<Job> createJob(const JobDraft& draft, std::string& error)
{
    if (error = textsError(draft); !error.empty())
        return std::nullopt;
    const RunRequest& request = draft.request;
    const OperationOptions& boxes = request.options;
    // OTA by itself does not count: with only the OTA box set there is a loader but nothing to
    // program, and the draft is refused here.
    if (!boxes.downloadApp && !boxes.downloadNvds && !boxes.downloadData) {
        error = "nothing to program: a job needs an application, an NVDS or a data image";
        return std::nullopt;
    }
    if (draft.readback == Readback::None) {
        error = "a job's read-back policy is written or all";
        return std::nullopt;
    }

    auto images = std::make_unique<RunImages>();
    FirstMessage checks;
    // Must come before the OTA, identity and field checks: they use the options returned here and
    // the images this call loads.
    const std::optional<OperationOptions> options = PrepareRun(request, *images, PortTest{}, checks);
    if (!options) {
        error = checks.text();
        return std::nullopt;
    }
    // The loader's bytes are read here for the sake of the reason and then dropped; addImage reads
    // them again for the job. A missing or oversized file is thus reported with its path and
    // cause, and the general message below is left for a file that reads well but was not loaded.
    if (options->ota) {
        std::vector<std::uint8_t> loader;
        if (!readFileBytes(request.otaLoaderPath, kOtaLoaderMaxLength, loader, error)) {
            error = "the OTA loader " + error;
            return std::nullopt;
        }
        if (!images->otaLoader.loaded) {
            error = "the OTA loader " + request.otaLoaderPath + " cannot be used";
            return std::nullopt;
        }
    }
    if (draft.identity) {
        const std::optional<IdentityPool> pool =
            parseIdentityPool(draft.identity->where, draft.identity->range, error);
        if (!pool)
            return std::nullopt;
        // The pool must suit the prepared options and the loaded images, not just parse, so this
        // stands after PrepareRun.
        if (error = identityFitError(*pool, *options, *images); !error.empty())
            return std::nullopt;
    }

    Job job;
    job.name = draft.name;
    job.version = draft.version;
    JobSettings& s = job.settings;
    // The settings are copied from the request as the engineer gave it, not from the options
    // PrepareRun returned; those serve the checks only.
    s.crystal = request.crystal;
    // The request holds a row of the table while the job holds the rate itself, which depends on
    // the crystal too. The bound keeps a row past the table's end from being read; it gives 0
    // instead.
    s.baud = request.baudRow < kBaudRateTable.size() ? kBaudRateTable[request.baudRow].hostRate(request.crystal) : 0;
    s.flashClock = request.flashClockText;
    s.location = boxes.appLocation;
    s.verify = boxes.verify;
    s.lock = boxes.flashLock;
    s.ota = boxes.ota;
    s.fastBoot = boxes.fastBoot;
    s.appAddress = request.appFlashAddressText;
    s.dataAddress = request.dataAddressText;
    job.identity = draft.identity;
    job.readback = draft.readback;
    if (!addFields(job, draft.fields, *options, *images, error))
        return std::nullopt;

    // Rows are taken from top to bottom, so this order becomes the order of job.images, which must
    // be that of ImageArea. A new area needs its row in the right place.
    const std::pair<bool, std::pair<ImageArea, const std::string*>> files[] = {
        {boxes.downloadApp, {ImageArea::App, &request.appPath}},
        {boxes.downloadNvds, {ImageArea::Nvds, &request.nvdsPath}},
        {boxes.downloadData, {ImageArea::Data, &request.dataPath}},
        {boxes.ota, {ImageArea::OtaLoader, &request.otaLoaderPath}},
    };
    for (const auto& [given, file] : files)
        if (given && !addImage(job, file.first, *file.second, error))
            return std::nullopt;
    // Everything the manifest covers must be set by now, because the digest is not worked out
    // again. It also has to precede jobFileText, which writes job.digest as it finds it.
    job.digest = manifestDigest(job);
    // Each file was held to this same limit when read, but the whole may still pass it: base64
    // turns every 3 bytes into 4 characters, so 3,000,000 bytes of images take 4,000,000 in the
    // file, and several files add up.
    if (const std::size_t size = jobFileText(job).size(); size > kMaxJobFileBytes) {
        error = "the job would be " + std::to_string(size) + " bytes, more than the " +
                std::to_string(kMaxJobFileBytes) + " a job file may hold";
        return std::nullopt;
    }
    return job;
}

}  // namespace halyard::job
