// A released job: what a line may program, in one file an engineer makes,
// signs and hands to the line. Its name and version, every option a run
// takes, the images themselves with their SHA-256, the identity space a
// station gives from, the proof policy, and the signatures over its digest.
// The digest (SHA-256 of the canonical manifest, job_manifest.h) names the
// job; a signature is Ed25519 over the digest's 32 bytes.
#pragma once

#include "operation/operation_options.h"
#include "operation/run_proof.h"
#include "operation/run_request.h"
#include "protocol/baud_table.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halyard::job {

// The file's "format" and "format_version"; a reader refuses a later version.
// A job with data fields is written at version 2; one without stays at 1,
// byte for byte as before, so that earlier tools still read it.
inline constexpr const char* kJobFormatName = "halyard-job";
inline constexpr int kJobFormatVersion = 2;
inline constexpr int kJobFieldsFormatVersion = 2;

struct JobImage {
    ImageArea area = ImageArea::App;
    std::string fileName;             // the file's name when the job was made (no folder)
    std::vector<std::uint8_t> bytes;  // the file's bytes, as they were
    std::uint64_t size = 0;           // the file's size, as the manifest holds it
    std::string sha256;               // 64 lower-case hex digits, as the manifest holds it
};

// An image of the file's bytes, its size and SHA-256 taken from them.
JobImage makeJobImage(ImageArea area, std::string fileName, std::vector<std::uint8_t> bytes);

// The options of `program`, as the dialog's controls and the command line
// hold them (the address fields as typed).
struct JobSettings {
    Crystal crystal = Crystal::Mhz16;
    std::uint32_t baud = 115200;
    std::string flashClock;  // decimal Hz; empty: the crystal's default
    AppLocation location = AppLocation::Flash;
    bool verify = true;
    bool lock = false;
    bool ota = false;
    bool fastBoot = false;
    std::string appAddress = kStartupAppFlashAddressText;
    std::string dataAddress = kStartupDataAddressText;
    bool operator==(const JobSettings&) const = default;
};

// --identity and --identity-range as given.
struct JobIdentity {
    std::string where;
    std::string range;
    bool operator==(const JobIdentity&) const = default;
};

// A list field's file, as it was when the job was made: the values its
// boards are given, in the job, signed with the rest.
struct JobList {
    std::string field;                // the field's name
    std::string fileName;             // the file's name when the job was made (no folder)
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const JobList&) const = default;
};

// A list's file of the bytes, its size and SHA-256 taken from them.
JobList makeJobList(std::string field, std::string fileName, std::vector<std::uint8_t> bytes);

struct JobSignature {
    std::string algorithm = "ed25519";
    std::string publicKey;    // base64 of the raw 32-byte public key
    std::string fingerprint;  // SHA-256 of the raw public key, 64 hex digits
    std::string signature;    // base64 of the 64-byte signature over the digest's bytes
    bool operator==(const JobSignature&) const = default;
};

struct Job {
    std::string name;
    std::string version;
    JobSettings settings;
    std::vector<JobImage> images;  // at most one per area, in ImageArea order
    std::optional<JobIdentity> identity;
    // The data fields, each as --field takes it, in order, and the files of
    // its list fields, in the fields' order.
    std::vector<std::string> fields;
    std::vector<JobList> lists;
    Readback readback = Readback::Written;  // Written or All
    std::vector<JobSignature> signatures;
    // The digest the file states (64 hex digits); the reader checks it
    // against the manifest it reads (job_trust.h).
    std::string digest;

    const JobImage* image(ImageArea area) const;
    const JobList* list(const std::string& field) const;
    // The format version the job is written at.
    int formatVersion() const { return fields.empty() ? 1 : kJobFieldsFormatVersion; }
};

// The manifest's words for the settings: 16 or 32; "flash" or "sram".
int crystalMhz(Crystal crystal);
const char* locationName(AppLocation location);

}  // namespace halyard::job
