// The released job open in the dialog: read from its file, checked against
// the keys trusted here, its images unpacked into a private folder for as
// long as it stays open, and the run request and identity it fixes. The main
// window holds one JobSlot and the station window shares it, so a job opened
// in either window fixes the options of both until it is closed.
#pragma once

#include "job/job.h"
#include "job/job_run.h"
#include "job/job_trust.h"
#include "operation/run_request.h"
#include "production/board_field.h"
#include "production/identity_pool.h"
#include "production/provenance.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace halyard {

// The Open job dialog's filter.
inline constexpr const char* kJobFileFilter = "Halyard jobs (*.json)";
// How much of the digest the windows show.
inline constexpr std::size_t kShownDigestDigits = 12;

struct OpenJob {
    std::string path;  // the job file as opened
    job::Job job;
    job::JobCheck check;
    std::unique_ptr<job::JobFiles> files;  // removed with the job
    RunRequest request;                    // every option the job fixes; the port is left empty
    std::optional<IdentityPool> identity;  // the space a station gives from, when the job has one
    std::vector<BoardField> fields;        // the data fields, their lists read from the job's own copies

    std::string digestPrefix() const { return job.digest.substr(0, kShownDigestDigits); }
};

// Reads, checks and unpacks the job at path. Nothing when it is refused:
// unreadable, altered, unsigned or signed by no trusted key, or unusable;
// error then says which.
std::unique_ptr<OpenJob> openJobFile(const std::string& path, std::string& error);

// What the windows show of an open job: its name, version, digest prefix
// and signer on one line, its images (role, file, size) on the other.
QString jobTitleText(const OpenJob& job);
QString jobImagesText(const OpenJob& job);

class JobSlot final : public QObject {
    Q_OBJECT
public:
    explicit JobSlot(QObject* parent = nullptr) : QObject(parent) {}
    ~JobSlot() override;

    const OpenJob* job() const { return m_job.get(); }

    // Opens the job at path in place of the one open; when it is refused a
    // box over parent says why and nothing changes. False then, or while
    // busy() holds.
    bool open(const QString& path, QWidget* parent);
    // Closes the job (its unpacked files are removed); refused while busy().
    bool close(QWidget* parent);

    // While it holds (a run or a station under way) no job is opened or
    // closed: the run reads the job's files and its window's locks.
    void setBusy(std::function<bool()> busy) { m_busy = std::move(busy); }
    bool busy() const { return m_busy && m_busy(); }
    // True, with a box over parent saying so, while busy().
    bool refuseWhileBusy(QWidget* parent) const;

signals:
    // A job was opened or closed.
    void changed();

private:
    std::unique_ptr<OpenJob> m_job;
    std::function<bool()> m_busy;
};

}  // namespace halyard
