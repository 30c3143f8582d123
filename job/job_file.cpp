// The job file: written with the manifest in its canonical form (so the file
// shows the very bytes its digest is over), read by Qt's JSON parser with
// every key, type and size checked.
#include "job/job_file.h"

#include "job/base64.h"
#include "job/canonical_json.h"
#include "job/file_bytes.h"
#include "job/job_manifest.h"
#include "job/job_text.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <cmath>
#include <set>

namespace halyard::job {
namespace {

// A reason why the file is no job; thrown inside the reader only.
struct Malformed {
    // Holds no path; readJobFile puts the path and "not a job file" in front.
    std::string reason;
};

// A file of a later format version: not read any further.
struct LaterVersion {
    std::int64_t version;
};

// Never returns, so the code after a failed check can rely on the check: readImages uses *area
// straight after refusing an empty one, with no else.
[[noreturn]] void refuse(std::string reason)
{
    throw Malformed{std::move(reason)};
}

std::string keyText(const QString& key)
{
    return key.toStdString();
}

// The object's keys must be among known; those in required must be there.
void checkKeys(const QJsonObject& object, const std::string& where, std::initializer_list<const char*> required,
               std::initializer_list<const char*> optional = {})
{
    // Missing keys are reported before unknown ones. With "where" and "range" required, an object
    // holding "where" and "size" is refused for having no "range", and "size" is not reached.
    // Refusing unknown keys means a key added to the writer must be added to the reader's lists as
    // well.
    std::set<std::string> known;
    for (const char* key : required) {
        known.insert(key);
        if (!object.contains(QString::fromLatin1(key)))
            refuse(where + " has no \"" + key + "\"");
    }
    for (const char* key : optional)
        known.insert(key);
    for (const QString& key : object.keys())
        if (known.count(keyText(key)) == 0)
            refuse(where + " has an unknown key \"" + keyText(key) + "\"");
}

// A missing key reads as an undefined value, which is no object either, so absence and a wrong
// type end in the same refusal. The other readers by key below work alike. The key finds the
// value, while where is its full name for the message.
QJsonObject objectAt(const QJsonObject& parent, const char* key, const std::string& where)
{
    const QJsonValue value = parent.value(QString::fromLatin1(key));
    if (!value.isObject())
        refuse(where + " is not an object");
    return value.toObject();
}

QJsonArray arrayAt(const QJsonObject& parent, const char* key, const std::string& where)
{
    const QJsonValue value = parent.value(QString::fromLatin1(key));
    if (!value.isArray())
        refuse(where + " is not an array");
    return value.toArray();
}

// Strings read through here get the same jobTextError check that createJob applies to a draft's
// texts. The base64 of held files does not come this way; readHeldFile takes it directly.
std::string textAt(const QJsonObject& parent, const char* key, const std::string& where)
{
    const QJsonValue value = parent.value(QString::fromLatin1(key));
    if (!value.isString())
        refuse(where + " is not a string");
    const std::string text = value.toString().toStdString();
    if (const std::string error = jobTextError(text); !error.empty())
        refuse(where + " " + error);
    return text;
}

// The same for an element of an array, where an index takes the place of the key.
std::string textAt(const QJsonArray& parent, qsizetype index, const std::string& where)
{
    const QJsonValue value = parent.at(index);
    if (!value.isString())
        refuse(where + " is not a string");
    const std::string text = value.toString().toStdString();
    if (const std::string error = jobTextError(text); !error.empty())
        refuse(where + " " + error);
    return text;
}

// Takes JSON's true and false only; 0, 1 or "true" in quotes is refused, not converted.
bool flagAt(const QJsonObject& parent, const char* key, const std::string& where)
{
    const QJsonValue value = parent.value(QString::fromLatin1(key));
    if (!value.isBool())
        refuse(where + " is not true or false");
    return value.toBool();
}

std::int64_t numberAt(const QJsonObject& parent, const char* key, const std::string& where, std::int64_t lowest,
                      std::int64_t highest)
{
    const QJsonValue value = parent.value(QString::fromLatin1(key));
    // The fallback of -1 is itself a whole number, so it would pass the floor test; isDouble is
    // what refuses a value that is not a number.
    const double number = value.toDouble(-1.0);
    if (!value.isDouble() || std::floor(number) != number)
        refuse(where + " is not a whole number");
    if (number < static_cast<double>(lowest) || number > static_cast<double>(highest))
        refuse(where + " " + std::to_string(static_cast<long long>(number)) + " is not from " +
               std::to_string(lowest) + " to " + std::to_string(highest));
    // The number is whole and within the limits by now, so the conversion drops no fraction.
    return static_cast<std::int64_t>(number);
}

JobSettings readSettings(const QJsonObject& s)
{
    const std::string w = "manifest.settings";
    // All the keys are required, so the defaults in JobSettings never stand in for a setting the
    // file leaves out.
    checkKeys(s, w,
              {"crystal", "baud", "flash_clock", "location", "verify", "lock", "ota", "fast_boot", "app_address",
               "data_address"});
    JobSettings settings;
    const std::int64_t mhz = numberAt(s, "crystal", w + ".crystal", 16, 32);
    // The range check lets 17 to 31 through: a crystal of 20 passes numberAt and is refused here.
    // After this, anything other than 32 is 16, which the next line relies on.
    if (mhz != 16 && mhz != 32)
        refuse(w + ".crystal is " + std::to_string(mhz) + ", not 16 or 32");
    settings.crystal = mhz == 32 ? Crystal::Mhz32 : Crystal::Mhz16;
    // The upper limit of 100000000 fits in 32 bits, so the cast cannot cut the rate short.
    settings.baud = static_cast<std::uint32_t>(numberAt(s, "baud", w + ".baud", 1, 100000000));
    settings.flashClock = textAt(s, "flash_clock", w + ".flash_clock");
    const std::string location = textAt(s, "location", w + ".location");
    // With other words refused here, the test for "sram" below leaves "flash" as its only other
    // case.
    if (location != "flash" && location != "sram")
        refuse(w + ".location is \"" + location + "\", not flash or sram");
    settings.location = location == "sram" ? AppLocation::Sram : AppLocation::Flash;
    settings.verify = flagAt(s, "verify", w + ".verify");
    settings.lock = flagAt(s, "lock", w + ".lock");
    settings.ota = flagAt(s, "ota", w + ".ota");
    settings.fastBoot = flagAt(s, "fast_boot", w + ".fast_boot");
    // The addresses, like the flash clock, stay as text and are not parsed here; JobSettings holds
    // them as typed.
    settings.appAddress = textAt(s, "app_address", w + ".app_address");
    settings.dataAddress = textAt(s, "data_address", w + ".data_address");
    return settings;
}

// A file the job holds: its name, size and SHA-256 as the manifest's entry
// `w` gives them, and its bytes from `bytes` under `key` (`where` names that
// object: "images" or "lists").
struct HeldFile {
    std::string fileName;
    // The size the manifest states, not one measured from bytes; readHeldFile does not compare the
    // two.
    std::uint64_t size = 0;
    std::string sha256;
    std::vector<std::uint8_t> bytes;
};

// Joins the two halves of a held file: the description from the manifest's entry and the content
// from the top-level object. They are apart because the digest is over the manifest, which covers
// the content through its SHA-256. For the role "app", the entry gives the name, size and hash,
// and "images.app" gives the bytes.
HeldFile readHeldFile(const QJsonObject& entry, const std::string& w, const QJsonObject& bytes, const std::string& key,
                      const std::string& where)
{
    HeldFile file;
    file.fileName = textAt(entry, "file", w + ".file");
    if (const std::string error = jobFileNameError(file.fileName); !error.empty())
        refuse(w + ".file " + error);
    file.size = static_cast<std::uint64_t>(numberAt(entry, "size", w + ".size", 0, kMaxJobFileBytes));
    file.sha256 = textAt(entry, "sha256", w + ".sha256");
    if (!isSha256Text(file.sha256))
        refuse(w + ".sha256 is not 64 lower-case hexadecimal digits");
    const QJsonValue encoded = bytes.value(QString::fromStdString(key));
    // An undefined value means the key is absent, which gets its own message; any other value that
    // is not a string is named as being of the wrong type.
    if (!encoded.isString())
        refuse(encoded.isUndefined() ? where + " has no \"" + key + "\"" : where + "." + key + " is not a string");
    const std::optional<std::vector<std::uint8_t>> decoded = fromBase64(encoded.toString().toStdString());
    if (!decoded)
        refuse(where + "." + key + " is not base64");
    file.bytes = *decoded;
    return file;
}

// Matches the manifest's entries with the keys of bytes in both directions: readHeldFile refuses
// an entry without bytes, and the loop at the end refuses bytes without an entry. An empty list
// passes only with an empty object.
std::vector<JobImage> readImages(const QJsonArray& list, const QJsonObject& bytes)
{
    std::vector<JobImage> images;
    std::set<std::string> roles;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const std::string w = "manifest.images[" + std::to_string(i) + "]";
        if (!list[i].isObject())
            refuse(w + " is not an object");
        const QJsonObject entry = list[i].toObject();
        checkKeys(entry, w, {"role", "file", "size", "sha256"});
        JobImage image;
        const std::string role = textAt(entry, "role", w + ".role");
        const std::optional<ImageArea> area = imageAreaFromName(role);
        if (!area)
            refuse(w + ".role is \"" + role + "\", not app, nvds, data or ota");
        // A repeated role would put two images in one area, where Job allows one, and both would
        // be given the same bytes, since the role is the key. The set filled here also serves the
        // check after the loop.
        if (!roles.insert(role).second)
            refuse("manifest.images has the role " + role + " twice");
        image.area = *area;
        HeldFile file = readHeldFile(entry, w, bytes, role, "images");
        image.fileName = std::move(file.fileName);
        image.size = file.size;
        image.sha256 = std::move(file.sha256);
        image.bytes = std::move(file.bytes);
        images.push_back(std::move(image));
    }
    // The digest covers just what the manifest lists, so content under any other key would belong
    // to the file without being covered by it.
    for (const QString& key : bytes.keys())
        if (roles.count(keyText(key)) == 0)
            refuse("images has \"" + keyText(key) + "\", which the manifest does not list");
    // The file may list its roles in any order; Job promises the order of ImageArea.
    std::sort(images.begin(), images.end(), [](const JobImage& a, const JobImage& b) { return a.area < b.area; });
    return images;
}

// The data fields, each as --field takes it; a job that has the key has one at least.
std::vector<std::string> readFields(const QJsonArray& list)
{
    // Job::formatVersion works from whether fields is empty. A version 2 file with no fields would
    // become a job that counts as version 1 and is written back as such.
    if (list.isEmpty())
        refuse("manifest.fields is empty");
    std::vector<std::string> fields;
    for (qsizetype i = 0; i < list.size(); ++i)
        fields.push_back(textAt(list, i, "manifest.fields[" + std::to_string(i) + "]"));
    return fields;
}

// Pairs entries with bytes as readImages does, with the field's name as the key. The lists keep
// the file's order, since they follow the fields and have no area to sort by. No entries at all is
// fine, as a job's fields need not include a list.
std::vector<JobList> readLists(const QJsonArray& list, const QJsonObject& bytes)
{
    std::vector<JobList> lists;
    std::set<std::string> fields;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const std::string w = "manifest.lists[" + std::to_string(i) + "]";
        if (!list[i].isObject())
            refuse(w + " is not an object");
        const QJsonObject entry = list[i].toObject();
        checkKeys(entry, w, {"field", "file", "size", "sha256"});
        JobList l;
        l.field = textAt(entry, "field", w + ".field");
        // The name must be unique because it is the key to the bytes and what Job::list searches
        // by.
        if (!fields.insert(l.field).second)
            refuse("manifest.lists has the field " + l.field + " twice");
        HeldFile file = readHeldFile(entry, w, bytes, l.field, "lists");
        l.fileName = std::move(file.fileName);
        l.size = file.size;
        l.sha256 = std::move(file.sha256);
        l.bytes = std::move(file.bytes);
        lists.push_back(std::move(l));
    }
    for (const QString& key : bytes.keys())
        if (fields.count(keyText(key)) == 0)
            refuse("lists has \"" + keyText(key) + "\", which the manifest does not list");
    return lists;
}

// Checks form only: the algorithm's name, the lengths and the digits. Whether a signature holds
// for the digest, or a fingerprint belongs to its key, is not decided here. An empty array is
// accepted and gives an unsigned job, such as a fresh draft.
std::vector<JobSignature> readSignatures(const QJsonArray& list)
{
    std::vector<JobSignature> signatures;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const std::string w = "signatures[" + std::to_string(i) + "]";
        if (!list[i].isObject())
            refuse(w + " is not an object");
        const QJsonObject entry = list[i].toObject();
        checkKeys(entry, w, {"algorithm", "public_key", "fingerprint", "signature"});
        JobSignature signature;
        signature.algorithm = textAt(entry, "algorithm", w + ".algorithm");
        if (signature.algorithm != "ed25519")
            refuse(w + ".algorithm is \"" + signature.algorithm + "\", not ed25519");
        signature.publicKey = textAt(entry, "public_key", w + ".public_key");
        // Decoded just to test the length; the job keeps the base64 text. A 32-byte key takes 44
        // characters: 11 groups of 4, the last one padded.
        const auto key = fromBase64(signature.publicKey);
        if (!key || key->size() != 32)
            refuse(w + ".public_key is not the base64 of a 32-byte key");
        signature.fingerprint = textAt(entry, "fingerprint", w + ".fingerprint");
        if (!isSha256Text(signature.fingerprint))
            refuse(w + ".fingerprint is not 64 lower-case hexadecimal digits");
        signature.signature = textAt(entry, "signature", w + ".signature");
        // Again decoded for its length alone; 64 bytes take 88 characters.
        const auto bytes = fromBase64(signature.signature);
        if (!bytes || bytes->size() != 64)
            refuse(w + ".signature is not the base64 of a 64-byte signature");
        signatures.push_back(std::move(signature));
    }
    return signatures;
}

// Goes from the outside in and stops at the first thing wrong, by throwing; a job is returned only
// when the whole document has been read. The helpers it calls throw too, so it must run inside
// readJobFile's try.
Job readDocument(const QJsonObject& top)
{
    // The format and its version first: a later version may differ in anything else.
    if (!top.value(QStringLiteral("format")).isString() ||
        top.value(QStringLiteral("format")).toString().toStdString() != kJobFormatName)
        refuse(std::string("its \"format\" is not \"") + kJobFormatName + "\"");
    const std::int64_t version = numberAt(top, "format_version", "format_version", 1, 1000000);
    // Thrown ahead of the key checks, which would call a later version's new keys unknown and the
    // file malformed. Version 3 is reported as coming from a later halyard; 1000001 fails the
    // range above and counts as malformed.
    if (version > kJobFormatVersion)
        throw LaterVersion{version};
    // The version fixes the key sets exactly. At version 2 "lists" and the manifest's "fields" and
    // "lists" must be there, even if no field is a list; at version 1 the same keys are refused as
    // unknown.
    const bool withFields = version >= kJobFieldsFormatVersion;
    if (withFields)
        checkKeys(top, "the file", {"format", "format_version", "manifest", "digest", "images", "lists", "signatures"});
    else
        checkKeys(top, "the file", {"format", "format_version", "manifest", "digest", "images", "signatures"});

    Job job;
    const QJsonObject manifest = objectAt(top, "manifest", "manifest");
    if (withFields)
        checkKeys(manifest, "manifest",
                  {"format_version", "name", "version", "settings", "images", "readback", "fields", "lists"},
                  {"identity"});
    else
        checkKeys(manifest, "manifest", {"format_version", "name", "version", "settings", "images", "readback"},
                  {"identity"});
    // The version stands in the file twice, and only the manifest's copy is under the digest. The
    // outer one has already chosen which keys to expect, so the two must agree.
    if (numberAt(manifest, "format_version", "manifest.format_version", 1, 1000000) != version)
        refuse("manifest.format_version is not the file's format_version");
    job.name = textAt(manifest, "name", "manifest.name");
    job.version = textAt(manifest, "version", "manifest.version");
    job.settings = readSettings(objectAt(manifest, "settings", "manifest.settings"));
    job.images = readImages(arrayAt(manifest, "images", "manifest.images"), objectAt(top, "images", "images"));
    const std::string readback = textAt(manifest, "readback", "manifest.readback");
    const std::optional<Readback> policy = readbackFromName(readback);
    // Readback::None is refused although it is a value of the type; createJob refuses it for a
    // draft as well.
    if (!policy || *policy == Readback::None)
        refuse("manifest.readback is \"" + readback + "\", not written or all");
    job.readback = *policy;
    // Without the key, identity stays unset, which differs from an identity whose texts are empty.
    if (manifest.contains(QStringLiteral("identity"))) {
        const QJsonObject identity = objectAt(manifest, "identity", "manifest.identity");
        checkKeys(identity, "manifest.identity", {"where", "range"});
        job.identity = JobIdentity{textAt(identity, "where", "manifest.identity.where"),
                                   textAt(identity, "range", "manifest.identity.range")};
    }
    // For version 1 both stay empty, so formatVersion gives 1 again and the job is written back in
    // the form it was read in.
    if (withFields) {
        job.fields = readFields(arrayAt(manifest, "fields", "manifest.fields"));
        job.lists = readLists(arrayAt(manifest, "lists", "manifest.lists"), objectAt(top, "lists", "lists"));
    }
    // Taken as the file states it and checked only for its form; it is not compared with the
    // manifest at this point.
    job.digest = textAt(top, "digest", "digest");
    if (!isSha256Text(job.digest))
        refuse("digest is not 64 lower-case hexadecimal digits");
    job.signatures = readSignatures(arrayAt(top, "signatures", "signatures"));
    return job;
}

// With no signatures this is an empty array, so the key is still written, as readDocument requires
// it.
CanonicalValue signaturesValue(const std::vector<JobSignature>& signatures)
{
    CanonicalValue::Array list;
    for (const JobSignature& s : signatures)
        list.emplace_back(CanonicalValue::Object{{"algorithm", s.algorithm},
                                                 {"public_key", s.publicKey},
                                                 {"fingerprint", s.fingerprint},
                                                 {"signature", s.signature}});
    return list;
}

}  // namespace

std::optional<Job> readJobFile(const std::string& path, std::string& error)
{
    std::vector<std::uint8_t> bytes;
    if (!readFileBytes(path, kMaxJobFileBytes, bytes, error))
        return std::nullopt;
    QJsonParseError parseError{};
    // The offset reported for a parse error counts bytes of the file, since the parser is given
    // the bytes just as they were read.
    const QJsonDocument document = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = path + ": not a job file: not JSON (" + parseError.errorString().toStdString() + " at byte " +
                std::to_string(parseError.offset) + ")";
        return std::nullopt;
    }
    // Valid JSON can have an array at the top, which parses without error but has no keys to read.
    if (!document.isObject()) {
        error = path + ": not a job file: not a JSON object";
        return std::nullopt;
    }
    // The readers' two exceptions end here and become error texts, with the path added. Both
    // handlers fall through to the return below. A new exception type thrown by the readers needs
    // its own handler, or it would leave this function.
    try {
        return readDocument(document.object());
    } catch (const LaterVersion& later) {
        error = path + ": a job of format version " + std::to_string(later.version) +
                ", made by a later halyard; this one reads format versions 1 to " + std::to_string(kJobFormatVersion) +
                " only";
    } catch (const Malformed& malformed) {
        error = path + ": not a job file: " + malformed.reason;
    }
    return std::nullopt;
}

// Also used by createJob to measure a job's size, so the text must be the very one writeJobFile
// stores. The keys written have to match what readDocument expects for the same version.
std::string jobFileText(const Job& job)
{
    CanonicalValue::Object images;
    for (const JobImage& image : job.images)
        images.emplace(imageAreaName(image.area), toBase64(image.bytes));
    // One top-level key a line, the manifest exactly in its canonical form.
    std::string text = "{\n";
    text += canonicalString("format") + ":" + canonicalString(kJobFormatName) + ",\n";
    text += canonicalString("format_version") + ":" + std::to_string(job.formatVersion()) + ",\n";
    text += canonicalString("manifest") + ":" + canonicalManifest(job) + ",\n";
    // Written as the job holds it, not worked out here. Whoever changes something the manifest
    // covers must set job.digest anew before writing.
    text += canonicalString("digest") + ":" + canonicalString(job.digest) + ",\n";
    text += canonicalString("images") + ":" + CanonicalValue(std::move(images)).text() + ",\n";
    // The same test of the version as the reader's: a job with fields gets the "lists" key even
    // when no field is a list, and then its object is empty.
    if (job.formatVersion() >= kJobFieldsFormatVersion) {
        CanonicalValue::Object lists;
        for (const JobList& list : job.lists)
            lists.emplace(list.field, toBase64(list.bytes));
        text += canonicalString("lists") + ":" + CanonicalValue(std::move(lists)).text() + ",\n";
    }
    // The last key, so no comma follows it, as JSON allows none there. A new key belongs above
    // this line.
    text += canonicalString("signatures") + ":" + signaturesValue(job.signatures).text() + "\n";
    text += "}\n";
    return text;
}

bool writeJobFile(const Job& job, const std::string& path, std::string& error)
{
    const std::string text = jobFileText(job);
    // QSaveFile writes to a temporary file and puts it in place at commit, so a failure on the way
    // leaves a file already at path as it was.
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) {
        error = path + ": " + file.errorString().toStdString();
        return false;
    }
    // A short write counts as a failure too, not just an error result. The error text is fetched
    // before the writing is cancelled.
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        error = path + ": " + file.errorString().toStdString();
        file.cancelWriting();
        return false;
    }
    // Until this succeeds nothing has appeared at path. Errors can show up as late as this, so its
    // result decides whether the job was written.
    if (!file.commit()) {
        error = path + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

}  // namespace halyard::job
