// Trust: the keys of the trusted-key folders and --trust, the job's content
// against its digest, and Ed25519 signatures over the digest's bytes.
#include "job/job_trust.h"

#include "job/base64.h"
#include "job/ed25519.h"
#include "job/file_bytes.h"
#include "job/job_manifest.h"
#include "job/job_text.h"
#include "job/sha256.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace halyard::job {
namespace {

constexpr std::size_t kMaxPemBytes = 64 * 1024;

std::optional<TrustedKey> readKeyFile(const std::string& path, std::string& error)
{
    std::vector<std::uint8_t> bytes;
    if (!readFileBytes(path, kMaxPemBytes, bytes, error))
        return std::nullopt;
    std::string reason;
    const std::optional<PublicKey> key = publicKeyFromPem(std::string(bytes.begin(), bytes.end()), reason);
    if (!key) {
        error = path + ": " + reason;
        return std::nullopt;
    }
    // The key is kept in base64 because isTrusted compares it as text with the key a signature
    // carries.
    return TrustedKey{path, keyFingerprint(*key), toBase64(*key)};
}

std::vector<std::uint8_t> digestBytes(const std::string& digestText)
{
    // Two digits make one byte, "1fa0" giving 0x1F and 0xA0, so a digest's 64 digits become the 32
    // bytes that are signed. The text must be hexadecimal, since std::stoi throws when it finds no
    // digit; both callers establish that first.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < digestText.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(digestText.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

bool signatureVerifies(const Job& job, const JobSignature& signature)
{
    const auto key = fromBase64(signature.publicKey);
    const auto bytes = fromBase64(signature.signature);
    // The sizes are checked before the copies below, which write into fixed arrays and would run
    // past their end with longer input. All these failures give the same answer as a wrong
    // signature: false.
    if (signature.algorithm != "ed25519" || !key || key->size() != 32 || !bytes || bytes->size() != 64 ||
        !isSha256Text(job.digest))
        return false;
    PublicKey publicKey{};
    Signature raw{};
    std::copy(key->begin(), key->end(), publicKey.begin());
    std::copy(bytes->begin(), bytes->end(), raw.begin());
    // The fingerprint is text from the job and the digest does not cover it. Recomputing it from
    // the key ensures that the signer checkJob reports is the key that verified.
    return keyFingerprint(publicKey) == signature.fingerprint &&
           verifySignature(publicKey, digestBytes(job.digest), raw);
}

namespace {

bool isTrusted(const JobSignature& signature, const std::vector<TrustedKey>& trusted)
{
    // The whole key is compared, not its fingerprint. A match alone proves nothing, as a public
    // key can be copied into any job; signatureTrusted therefore also verifies the signature.
    return std::any_of(trusted.begin(), trusted.end(),
                       [&](const TrustedKey& key) { return key.publicKey == signature.publicKey; });
}

// Empty when every image's and list's bytes and the manifest match, else which does not.
std::string contentMismatch(const Job& job)
{
    // The bytes are tied to the manifest here and the manifest to the digest below. Both links are
    // needed, because a signature covers the digest only.
    for (const JobImage& image : job.images)
        if (image.bytes.size() != image.size || sha256Text(sha256(image.bytes)) != image.sha256)
            return std::string("its ") + imageAreaName(image.area) + " image (" + image.fileName +
                   ") does not match the SHA-256 its manifest gives";
    for (const JobList& list : job.lists)
        if (list.bytes.size() != list.size || sha256Text(sha256(list.bytes)) != list.sha256)
            return "the list of its field " + list.field + " (" + list.fileName +
                   ") does not match the SHA-256 its manifest gives";
    if (manifestDigest(job) != job.digest)
        return "its manifest does not match its digest";
    return {};
}

}  // namespace

std::vector<std::string> trustedKeyFolders()
{
    std::vector<std::string> folders{"/etc/halyard/trusted-keys"};
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // An XDG_CONFIG_HOME that is unset, empty or relative is passed over in favour of HOME. With
    // neither usable, the /etc folder is the only one.
    if (config != nullptr && *config == '/')
        folders.push_back(std::string(config) + "/halyard/trusted-keys");
    else if (home != nullptr && *home != '\0')
        folders.push_back(std::string(home) + "/.config/halyard/trusted-keys");
    return folders;
}

std::optional<std::vector<TrustedKey>> trustedKeys(const std::vector<std::string>& extraPemFiles,
                                                   std::string& error)
{
    std::vector<TrustedKey> keys;
    for (const std::string& folder : trustedKeyFolders()) {
        std::error_code ignored;
        std::vector<std::string> files;
        // With the error code, a missing or unreadable folder gives an empty range instead of an
        // exception.
        for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
            if (entry.path().extension() == ".pem" && entry.is_regular_file(ignored))
                files.push_back(entry.path().string());
        // A directory is listed in no particular order; sorting makes the order of the keys the
        // same on each call.
        std::sort(files.begin(), files.end());
        for (const std::string& file : files) {
            // The reason is dropped on purpose and kept out of error, so one bad file in a folder
            // neither fails the call nor leaves a message behind.
            std::string skipped;
            if (std::optional<TrustedKey> key = readKeyFile(file, skipped))
                keys.push_back(std::move(*key));
        }
    }
    for (const std::string& file : extraPemFiles) {
        std::optional<TrustedKey> key = readKeyFile(file, error);
        if (!key)
            return std::nullopt;
        keys.push_back(std::move(*key));
    }
    return keys;
}

bool signatureTrusted(const Job& job, const JobSignature& signature, const std::vector<TrustedKey>& trusted)
{
    // The cheap text comparison comes first, so signatures by unknown keys cost no verification
    // here.
    return isTrusted(signature, trusted) && signatureVerifies(job, signature);
}

JobCheck checkJob(const Job& job, const std::vector<TrustedKey>& trusted)
{
    JobCheck check;
    // The content is checked before any signature: a signature can verify over the digest while an
    // image's bytes no longer fit it.
    if (const std::string mismatch = contentMismatch(job); !mismatch.empty()) {
        check.verdict = JobVerdict::Altered;
        check.text = "altered: " + mismatch;
        return check;
    }
    if (job.signatures.empty()) {
        check.verdict = JobVerdict::Unsigned;
        check.text = "unsigned: the job carries no signature";
        return check;
    }
    // One verifying signature by a trusted key settles the verdict, whatever the job's other
    // signatures are. The first such signature in the job's order is named as the signer.
    for (const JobSignature& signature : job.signatures)
        if (signatureTrusted(job, signature, trusted)) {
            check.verdict = JobVerdict::Trusted;
            check.signer = signature.fingerprint;
            check.text = "trusted: signed by " + signature.fingerprint;
            return check;
        }
    // Reached only when no trusted signature verified. A single signature that fails now makes the
    // job Altered, even beside others that verify; Untrusted is left for jobs whose signatures all
    // verify, but with unknown keys.
    for (const JobSignature& signature : job.signatures)
        if (!signatureVerifies(job, signature)) {
            check.verdict = JobVerdict::Altered;
            check.text = "altered: the signature of key " + signature.fingerprint + " does not verify";
            return check;
        }
    check.verdict = JobVerdict::Untrusted;
    check.text = "untrusted: signed by no trusted key (" + std::to_string(job.signatures.size()) +
                 (job.signatures.size() == 1 ? " signature" : " signatures") + ", none by a key trusted here)";
    return check;
}

bool signJob(Job& job, const std::string& keyPemFile, std::string& error)
{
    // A key is thus not put to a digest that the content does not match. A match also means
    // job.digest equals the computed digest, so digestBytes below gets proper hexadecimal text.
    if (const std::string mismatch = contentMismatch(job); !mismatch.empty()) {
        error = "not signed: " + mismatch;
        return false;
    }
    std::vector<std::uint8_t> pem;
    if (!readFileBytes(keyPemFile, kMaxPemBytes, pem, error))
        return false;
    Signature signature{};
    PublicKey publicKey{};
    std::string reason;
    // The public key comes out of the same call, so the signature stored below carries the key
    // that belongs to the private one. The job is untouched until this has succeeded.
    if (!signWithPem(std::string(pem.begin(), pem.end()), digestBytes(job.digest), signature, publicKey, reason)) {
        error = keyPemFile + ": " + reason;
        return false;
    }
    JobSignature added;
    added.publicKey = toBase64(publicKey);
    added.fingerprint = keyFingerprint(publicKey);
    added.signature = toBase64(signature);
    // A job holds one signature per key added here: signing again with the same key replaces the
    // old entry in place. The digest leaves signatures out, so adding one does not disturb those
    // of other keys.
    const auto same = std::find_if(job.signatures.begin(), job.signatures.end(),
                                   [&](const JobSignature& s) { return s.publicKey == added.publicKey; });
    if (same != job.signatures.end())
        *same = added;
    else
        job.signatures.push_back(added);
    return true;
}

}  // namespace halyard::job
