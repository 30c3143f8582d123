// Whether a job may run here: its content matches its digest (each image's
// bytes their SHA-256, the manifest the digest) and a signature over the
// digest verifies with a trusted Ed25519 public key. Trusted keys are the PEM
// files in /etc/halyard/trusted-keys/, $XDG_CONFIG_HOME/halyard/trusted-keys/
// (else ~/.config/halyard/trusted-keys/) and those given with --trust.
#pragma once

#include "job/job.h"

#include <optional>
#include <string>
#include <vector>

namespace halyard::job {

struct TrustedKey {
    std::string path;         // the PEM file it was read from
    std::string fingerprint;  // SHA-256 of the raw public key, 64 hex digits
    std::string publicKey;    // base64 of the raw 32-byte key
};

// /etc/halyard/trusted-keys, then $XDG_CONFIG_HOME/halyard/trusted-keys
// (else ~/.config/halyard/trusted-keys).
std::vector<std::string> trustedKeyFolders();

// The keys (the *.pem files, by name) of the two folders (a folder that is not there has none) and of
// the extra files; a file that is not an Ed25519 public key is skipped in a
// folder and an error when given as an extra (error says which, and nothing
// is returned then).
std::optional<std::vector<TrustedKey>> trustedKeys(const std::vector<std::string>& extraPemFiles,
                                                   std::string& error);

enum class JobVerdict {
    Trusted,    // content matches, a signature by a trusted key verifies
    Altered,    // an image or the manifest does not match the digest (or a signature does not verify)
    Unsigned,   // matches, but carries no signature
    Untrusted,  // matches and is signed, but by no trusted key
};

struct JobCheck {
    JobVerdict verdict = JobVerdict::Altered;
    std::string signer;  // Trusted: the fingerprint of the trusted key that signed it
    std::string text;    // for the operator: which check failed, or who signed it
    bool ok() const { return verdict == JobVerdict::Trusted; }
};

JobCheck checkJob(const Job& job, const std::vector<TrustedKey>& trusted);

// Per signature, whether its key is one of the trusted ones and it verifies.
bool signatureTrusted(const Job& job, const JobSignature& signature, const std::vector<TrustedKey>& trusted);

// Adds (or replaces, for the same key) a signature by the Ed25519 private key
// in keyPemFile over the job's digest. The job's digest must be its
// manifest's (a draft just made or read and checked).
bool signJob(Job& job, const std::string& keyPemFile, std::string& error);

}  // namespace halyard::job
