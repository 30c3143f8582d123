// What a job makes of a run: its images unpacked into a private folder (the
// image loaders read them there, under their original names, exactly as
// they read an operator's files), the run request with every option the job
// fixes, the identity definition, and what the record says of the job.
#pragma once

#include "job/job.h"
#include "job/job_trust.h"
#include "operation/run_request.h"
#include "production/board_field.h"
#include "production/identity_pool.h"
#include "production/provenance.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halyard::job {

// A folder only this user can read, removed with its files when destroyed.
class JobFiles {
public:
    // Nothing on failure (error says why).
    static std::unique_ptr<JobFiles> unpack(const Job& job, std::string& error);
    ~JobFiles();
    JobFiles(const JobFiles&) = delete;
    JobFiles& operator=(const JobFiles&) = delete;

    // The image's file, or "" when the job has none for the area.
    const std::string& path(ImageArea area) const { return m_paths[static_cast<std::size_t>(area)]; }
    const std::string& folder() const { return m_folder; }
    // The list field's file, or "" when the job has none for the field.
    std::string listPath(const std::string& field) const;

private:
    JobFiles() = default;
    std::string m_folder;
    std::array<std::string, kImageAreaCount> m_paths;
    std::vector<std::pair<std::string, std::string>> m_lists;  // field, path
};

// The request the job fixes: crystal, rate row, flash clock, the boxes, the
// files (each ticks its download box) and address fields. The port is the
// caller's. Nothing when the job's rate is not in its crystal's column
// (error says so).
std::optional<RunRequest> jobRunRequest(const Job& job, const JobFiles& files, std::string& error);

// The job's identity definition read as --identity and --identity-range
// are; nothing without one, or on error (error not empty then).
std::optional<IdentityPool> jobIdentity(const Job& job, std::string& error);

// The job's data fields, read as --field is, each list's values from the
// job's own copy of its file; nothing on error (error says why).
std::optional<std::vector<BoardField>> jobFields(const Job& job, const JobFiles& files, std::string& error);

// The job's part of the provenance: name, version, digest, and whether it
// was signed by a trusted key (and whose) after checkJob.
RunProvenance jobProvenance(const Job& job, const JobCheck& check);

}  // namespace halyard::job
