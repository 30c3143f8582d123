// Opening a released job for the windows: the file read, its trust checked,
// its images unpacked and its run request made, each step's refusal worded
// once; and the slot both windows share.
#include "ui/job_slot.h"

#include "job/job_file.h"
#include "ui/message_box.h"

#include <QStringList>

namespace halyard {
namespace {

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

// Fills an OpenJob step by step. A failing step returns nullptr with its reason in error, and what
// was built so far is destroyed with the unique_ptr. checkJob comes before unpack, so a job
// refused there has no images unpacked.
std::unique_ptr<OpenJob> openJobFile(const std::string& path, std::string& error)
{
    error.clear();
    std::optional<job::Job> read = job::readJobFile(path, error);
    if (!read)
        return nullptr;
    const std::optional<std::vector<job::TrustedKey>> keys = job::trustedKeys({}, error);
    if (!keys)
        return nullptr;
    auto open = std::make_unique<OpenJob>();
    open->path = path;
    open->job = std::move(*read);
    open->check = job::checkJob(open->job, *keys);
    if (!open->check.ok()) {
        error = open->check.text;
        return nullptr;
    }
    open->files = job::JobFiles::unpack(open->job, error);
    if (!open->files)
        return nullptr;
    std::optional<RunRequest> request = job::jobRunRequest(open->job, *open->files, error);
    if (!request)
        return nullptr;
    open->request = std::move(*request);
    // The port is the operator's; the OTA loader is the job's own or none
    // (never the one that happens to lie beside the program).
    open->request.portName.clear();
    // An empty result has two meanings, and error tells them apart: no text means the job has no
    // identity space, text means that reading it failed.
    open->identity = job::jobIdentity(open->job, error);
    if (!open->identity && !error.empty())
        return nullptr;
    std::optional<std::vector<BoardField>> fields = job::jobFields(open->job, *open->files, error);
    if (!fields)
        return nullptr;
    open->fields = std::move(*fields);
    // After a success the caller finds error empty, whatever a step may have left in it.
    error.clear();
    return open;
}

QString jobTitleText(const OpenJob& open)
{
    QString signer;
    if (!open.check.signer.empty())
        signer = QStringLiteral("   signed by %1").arg(text(open.check.signer.substr(0, kShownDigestDigits)));
    // One arg call fills the four places in a single pass, so a percent sign in the job's name
    // isn't taken for a place marker. Without a signer the last place stays empty.
    return QStringLiteral("%1 %2   digest %3%4")
        .arg(text(open.job.name), text(open.job.version), text(open.digestPrefix()), signer);
}

QString jobImagesText(const OpenJob& open)
{
    QStringList images;
    for (const job::JobImage& image : open.job.images)
        images << QStringLiteral("%1: %2 (%3 bytes)")
                      .arg(QString::fromLatin1(imageAreaName(image.area)), text(image.fileName))
                      .arg(image.bytes.size());
    if (images.isEmpty())
        return QStringLiteral("no images");
    return images.join(QStringLiteral("   "));
}

JobSlot::~JobSlot() = default;

bool JobSlot::refuseWhileBusy(QWidget* parent) const
{
    if (!busy())
        return false;
    execMessageBox(Message{"A job is opened or closed only while nothing runs.", {}, MessageIcon::None}, parent);
    return true;
}

bool JobSlot::open(const QString& path, QWidget* parent)
{
    if (refuseWhileBusy(parent))
        return false;
    std::string error;
    std::unique_ptr<OpenJob> open = openJobFile(path.toStdString(), error);
    if (!open) {
        execMessageBox(Message{error, {}, MessageIcon::Error}, parent);
        return false;
    }
    // The new job is complete before m_job is touched, so a refusal above leaves the open one as
    // it was. This destroys the old OpenJob and its files: a pointer taken from job() earlier
    // dangles by the time changed is emitted, and receivers must fetch it again.
    m_job = std::move(open);
    emit changed();
    return true;
}

bool JobSlot::close(QWidget* parent)
{
    // With nothing open this succeeds even while busy, and changed isn't emitted.
    if (!m_job)
        return true;
    if (refuseWhileBusy(parent))
        return false;
    m_job.reset();
    emit changed();
    return true;
}

}  // namespace halyard
