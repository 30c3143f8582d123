// The table of the board record's columns (board_columns.h).
#include "production/board_columns.h"

#include "production/record_export.h"

#include <array>
#include <optional>

namespace halyard {

namespace {

// Holds one table that ties each column of the board record to functions moving its value out of
// and into a BoardRecord. The templates supply those functions for groups of alike fields, with a
// pointer to member choosing the field, and single lambdas serve the rest. Values travel as
// FieldValue, where null stands for a fact the board does not have. Loading relies on the table's
// order, because an image's file column creates the ImageFacts that its later columns fill. The
// identity key functions at the end map unsigned values to signed ones that sort alike.
constexpr unsigned kIdDigits = 8;  // version, chip id, flash id: 32 bits
constexpr unsigned kCrc16Digits = 4;

using V = FieldValue;

// For columns declared NOT NULL: an empty string stays an empty text here, where textOrNull would
// turn it into a null that the schema refuses.
V text(const std::string& value)
{
    return V::of(value);
}

// A null FieldValue carries an empty text, so a loader that simply copies v.text gets the empty
// string back and needs no test for null.
V textOrNull(const std::string& value)
{
    return value.empty() ? V::null() : V::of(value);
}

// Widening to 64 bits keeps large unsigned values positive: a flash id of 0xffffffff is held as
// 4294967295, not -1, which is why such columns are BIGINT.
template <typename T>
V number(const std::optional<T>& value)
{
    return value ? V::of(static_cast<std::int64_t>(*value)) : V::null();
}

// Used for what the exports show; the record itself keeps the plain number from number().
V hexOrNull(const std::optional<std::uint32_t>& value, unsigned digits)
{
    return value ? V::of(hexText(*value, digits)) : V::null();
}

// The reverse of number() for 32-bit fields: 4294967295 becomes 0xffffffff again, and a null
// becomes an empty optional rather than 0.
std::optional<std::uint32_t> u32(const V& value)
{
    if (value.isNull())
        return std::nullopt;
    return static_cast<std::uint32_t>(value.integer);
}

// The width counts bytes and each takes two hex digits, so a width of 8 asks for 16 digits.
// Without an identity the text is empty, which the column's textOrNull stores as null.
std::string identityText(const BoardRecord& r)
{
    return r.identity ? hexText(*r.identity, 2 * r.identityWidth) : std::string();
}

// The three columns of an image (file, size, CRC-16): a row without the
// file has no image.
template <std::optional<ImageFacts> BoardRecord::*image>
struct ImageColumns {
    // The file name decides whether a row has an image at all. An image with an empty name is
    // stored as null here, and on loading its size, CRC and hashes are then passed over.
    static V file(const BoardRecord& r) { return textOrNull((r.*image) ? (r.*image)->fileName : std::string()); }
    static void loadFile(BoardRecord& r, const V& v)
    {
        // Creates the image with size and CRC at 0, for the loaders of the later columns to fill.
        // A null leaves the member as it was, so the record passed in should start without an
        // image.
        if (!v.isNull())
            r.*image = ImageFacts{v.text, 0, 0};
    }
    // An image of size 0 is stored as 0; null is kept for no image.
    static V size(const BoardRecord& r) { return number((r.*image) ? std::optional((r.*image)->size) : std::nullopt); }
    static void loadSize(BoardRecord& r, const V& v)
    {
        // Both tests are needed: without an image there is nothing to write to, and a null must
        // not overwrite the value loadFile set. The other loaders of this template follow the same
        // pattern.
        if (r.*image && !v.isNull())
            (r.*image)->size = static_cast<std::uint32_t>(v.integer);
    }
    static V crc(const BoardRecord& r)
    {
        // The 16-bit CRC is put in a 32-bit optional so that both branches have one type and
        // number() can take it.
        return number((r.*image) ? std::optional<std::uint32_t>((r.*image)->crc16) : std::nullopt);
    }
    static void loadCrc(BoardRecord& r, const V& v)
    {
        // The cast undoes the widening done in crc(), so a stored 65535 comes back as 0xffff.
        if (r.*image && !v.isNull())
            (r.*image)->crc16 = static_cast<std::uint16_t>(v.integer);
    }
    // The record stores the CRC as a number through crc(), while the exports get this hex text; a
    // change to the format here leaves stored rows untouched.
    static V showCrc(const BoardRecord& r)
    {
        return (r.*image) ? V::of(hexText((r.*image)->crc16, kCrc16Digits)) : V::null();
    }
    // Version 4: the SHA-256 of the file and of the bytes the board got, and
    // how the run proved them (null when unknown or not proved).
    static V fileSha(const BoardRecord& r) { return textOrNull((r.*image) ? (r.*image)->fileSha256 : std::string()); }
    static void loadFileSha(BoardRecord& r, const V& v)
    {
        // A null, as in a row from before the column was added, leaves the hash empty, which
        // fileSha would store as null again.
        if (r.*image && !v.isNull())
            (r.*image)->fileSha256 = v.text;
    }
    static V writtenSha(const BoardRecord& r)
    {
        return textOrNull((r.*image) ? (r.*image)->writtenSha256 : std::string());
    }
    static void loadWrittenSha(BoardRecord& r, const V& v)
    {
        if (r.*image && !v.isNull())
            (r.*image)->writtenSha256 = v.text;
    }
    static V proof(const BoardRecord& r)
    {
        // The name of ProofMethod::None is "", so an image nobody proved is stored as null, just
        // like a row without the image.
        return textOrNull((r.*image) ? std::string(proofMethodName((r.*image)->proof)) : std::string());
    }
    static void loadProof(BoardRecord& r, const V& v)
    {
        // A name this program does not know counts as no proof, so a row is never shown as proven
        // by a method that cannot be told.
        if (r.*image && !v.isNull())
            (r.*image)->proof = proofMethodFromName(v.text).value_or(ProofMethod::None);
    }
};

using App = ImageColumns<&BoardRecord::app>;
using Nvds = ImageColumns<&BoardRecord::nvds>;
using Data = ImageColumns<&BoardRecord::data>;
using Ota = ImageColumns<&BoardRecord::ota>;

// A text of the board's provenance (provenance.h), null when empty.
template <std::string RunProvenance::*field>
struct ProvenanceText {
    static V store(const BoardRecord& r) { return textOrNull(r.provenance.*field); }
    // Takes null without a test, since its text is empty; unlike the image loaders, this also
    // clears a value already in the record.
    static void load(BoardRecord& r, const V& v) { r.provenance.*field = v.text; }
};

// A duration in milliseconds, kept as a number.
template <std::optional<std::uint32_t> BoardRecord::*field>
struct Milliseconds {
    // A measured 0 ms is stored as 0 and stays distinct from null, a step that was not timed.
    static V store(const BoardRecord& r) { return number(r.*field); }
    static void load(BoardRecord& r, const V& v) { r.*field = u32(v); }
};

// A 32-bit id of the chip, kept as a number and shown in hex.
template <std::optional<std::uint32_t> BoardRecord::*field>
struct ChipFact {
    // Stored as a number and not as the hex text, so show() can change its format without touching
    // the record.
    static V store(const BoardRecord& r) { return number(r.*field); }
    static void load(BoardRecord& r, const V& v) { r.*field = u32(v); }
    static V show(const BoardRecord& r) { return hexOrNull(r.*field, kIdDigits); }
};

// Each row gives SQL name, SQL type, schema version, identity flag, CSV name, JSON name, then
// store, load and show. Pointers left off the end are null, and without show the exports use the
// stored value. The seconds row has no SQL name, store or load, so it must have show: shown()
// would otherwise call a null store. The loader of identity_key does nothing because the identity
// text already restores the value. The lambdas capture nothing, which lets them become plain
// function pointers in a constexpr array.
constexpr std::array kColumns{
    BoardColumn{"station", "TEXT NOT NULL", 1, false, "station", "station",
                [](const BoardRecord& r) { return text(r.station); },
                [](BoardRecord& r, const V& v) { r.station = v.text; }},
    BoardColumn{"port", "TEXT NOT NULL", 1, false, "port", "port", [](const BoardRecord& r) { return text(r.port); },
                [](BoardRecord& r, const V& v) { r.port = v.text; }},
    BoardColumn{"board", "BIGINT NOT NULL", 1, false, "board", "board",
                [](const BoardRecord& r) { return V::of(static_cast<std::int64_t>(r.board)); },
                [](BoardRecord& r, const V& v) { r.board = static_cast<std::uint32_t>(v.integer); }},
    BoardColumn{"started_utc", "TEXT NOT NULL", 1, false, "started_utc", "started_utc",
                [](const BoardRecord& r) { return text(r.startedUtc); },
                [](BoardRecord& r, const V& v) { r.startedUtc = v.text; }},
    BoardColumn{"ended_utc", "TEXT", 1, false, "ended_utc", "ended_utc",
                [](const BoardRecord& r) { return textOrNull(r.endedUtc); },
                [](BoardRecord& r, const V& v) { r.endedUtc = v.text; }},
    BoardColumn{"result", "TEXT NOT NULL", 1, false, "result", "result",
                [](const BoardRecord& r) { return V::of(std::string(boardResultName(r.result))); },
                [](BoardRecord& r, const V& v) {
                    // An unknown result name is read as Interrupted, so a row that cannot be
                    // understood does not pass for a good board.
                    r.result = boardResultFromName(v.text).value_or(BoardResult::Interrupted);
                }},
    BoardColumn{"message", "TEXT NOT NULL DEFAULT ''", 1, false, "message", "message",
                [](const BoardRecord& r) { return text(r.message); },
                [](BoardRecord& r, const V& v) { r.message = v.text; }},
    BoardColumn{"identity", "TEXT", 1, true, "identity", "identity",
                [](const BoardRecord& r) { return textOrNull(identityText(r)); },
                [](BoardRecord& r, const V& v) {
                    // The text gives the value only; how many digits it was written with is
                    // restored from identity_width, two rows on.
                    if (!v.isNull())
                        r.identity = parseHexText(v.text);
                }},
    BoardColumn{"identity_pool", "TEXT", 1, true, "", "identity_pool",
                [](const BoardRecord& r) { return textOrNull(r.identityPool); },
                [](BoardRecord& r, const V& v) { r.identityPool = v.text; }},
    BoardColumn{"identity_width", "INTEGER", 1, true, "", "",
                [](const BoardRecord& r) {
                    // identityWidth is a plain number that holds something even without an
                    // identity, so the identity has to be asked, or a board without one would be
                    // given a width.
                    return r.identity ? V::of(static_cast<std::int64_t>(r.identityWidth)) : V::null();
                },
                [](BoardRecord& r, const V& v) {
                    // With a null the record keeps the width it started with.
                    if (!v.isNull())
                        r.identityWidth = static_cast<unsigned>(v.integer);
                }},
    BoardColumn{"bootloader_version", "BIGINT", 1, false, "version", "version",
                ChipFact<&BoardRecord::bootloaderVersion>::store, ChipFact<&BoardRecord::bootloaderVersion>::load,
                ChipFact<&BoardRecord::bootloaderVersion>::show},
    BoardColumn{"chip_id", "BIGINT", 1, false, "chip_id", "chip_id", ChipFact<&BoardRecord::chipId>::store,
                ChipFact<&BoardRecord::chipId>::load, ChipFact<&BoardRecord::chipId>::show},
    BoardColumn{"flash_id", "BIGINT", 1, false, "flash_id", "flash_id", ChipFact<&BoardRecord::flashId>::store,
                ChipFact<&BoardRecord::flashId>::load, ChipFact<&BoardRecord::flashId>::show},
    BoardColumn{"app_file", "TEXT", 1, false, "app_file", "app_file", App::file, App::loadFile},
    BoardColumn{"app_size", "BIGINT", 1, false, "", "app_size", App::size, App::loadSize},
    BoardColumn{"app_crc16", "INTEGER", 1, false, "app_crc16", "app_crc16", App::crc, App::loadCrc, App::showCrc},
    BoardColumn{"nvds_file", "TEXT", 1, false, "nvds_file", "nvds_file", Nvds::file, Nvds::loadFile},
    BoardColumn{"nvds_size", "BIGINT", 1, false, "", "nvds_size", Nvds::size, Nvds::loadSize},
    BoardColumn{"nvds_crc16", "INTEGER", 1, false, "nvds_crc16", "nvds_crc16", Nvds::crc, Nvds::loadCrc,
                Nvds::showCrc},
    BoardColumn{"data_file", "TEXT", 1, false, "data_file", "data_file", Data::file, Data::loadFile},
    BoardColumn{"data_size", "BIGINT", 1, false, "", "data_size", Data::size, Data::loadSize},
    BoardColumn{"data_crc16", "INTEGER", 1, false, "data_crc16", "data_crc16", Data::crc, Data::loadCrc,
                Data::showCrc},
    BoardColumn{"", "", 1, false, "seconds", "", nullptr, nullptr,
                [](const BoardRecord& r) { return textOrNull(recordSeconds(r)); }},
    BoardColumn{"erase_ms", "BIGINT", 1, false, "", "erase_ms", Milliseconds<&BoardRecord::eraseMs>::store,
                Milliseconds<&BoardRecord::eraseMs>::load},
    BoardColumn{"program_ms", "BIGINT", 1, false, "", "program_ms", Milliseconds<&BoardRecord::programMs>::store,
                Milliseconds<&BoardRecord::programMs>::load},
    BoardColumn{"verify_ms", "BIGINT", 1, false, "", "verify_ms", Milliseconds<&BoardRecord::verifyMs>::store,
                Milliseconds<&BoardRecord::verifyMs>::load},
    BoardColumn{"total_ms", "BIGINT", 1, false, "", "total_ms", Milliseconds<&BoardRecord::totalMs>::store,
                Milliseconds<&BoardRecord::totalMs>::load},
    // Version 2: the step a failed run ended at (its code; null when none),
    // and the identity's space.
    BoardColumn{"cause", "TEXT", 2, false, "cause", "cause",
                [](const BoardRecord& r) { return textOrNull(failureCauseCode(r.cause)); },
                [](BoardRecord& r, const V& v) { r.cause = failureCauseFromCode(v.text).value_or(FailureCause::None); }},
    BoardColumn{"identity_space", "TEXT", 2, true, "identity_space", "identity_space",
                [](const BoardRecord& r) { return textOrNull(r.identitySpace); },
                [](BoardRecord& r, const V& v) { r.identitySpace = v.text; }},
    // The identity as a number that sorts (identityKey), for finding the
    // rows that hold a value; the text above is the one people read.
    BoardColumn{"identity_key", "BIGINT", 2, true, "", "",
                [](const BoardRecord& r) { return r.identity ? V::of(identityKey(*r.identity)) : V::null(); },
                [](BoardRecord&, const V&) {}},
    // Version 4: what proves what each board holds. Per image the SHA-256
    // of its file and of the bytes the board got, and the proof; the OTA
    // loader as the other images; the proof's read-back time; where the
    // board comes from: the job (null without one; signed 1 or 0), lot,
    // operator, tool and host.
    BoardColumn{"app_sha256", "TEXT", 4, false, "app_sha256", "app_sha256", App::fileSha, App::loadFileSha},
    BoardColumn{"app_written_sha256", "TEXT", 4, false, "app_written_sha256", "app_written_sha256", App::writtenSha,
                App::loadWrittenSha},
    BoardColumn{"app_proof", "TEXT", 4, false, "app_proof", "app_proof", App::proof, App::loadProof},
    BoardColumn{"nvds_sha256", "TEXT", 4, false, "nvds_sha256", "nvds_sha256", Nvds::fileSha, Nvds::loadFileSha},
    BoardColumn{"nvds_written_sha256", "TEXT", 4, false, "nvds_written_sha256", "nvds_written_sha256",
                Nvds::writtenSha, Nvds::loadWrittenSha},
    BoardColumn{"nvds_proof", "TEXT", 4, false, "nvds_proof", "nvds_proof", Nvds::proof, Nvds::loadProof},
    BoardColumn{"data_sha256", "TEXT", 4, false, "data_sha256", "data_sha256", Data::fileSha, Data::loadFileSha},
    BoardColumn{"data_written_sha256", "TEXT", 4, false, "data_written_sha256", "data_written_sha256",
                Data::writtenSha, Data::loadWrittenSha},
    BoardColumn{"data_proof", "TEXT", 4, false, "data_proof", "data_proof", Data::proof, Data::loadProof},
    BoardColumn{"ota_file", "TEXT", 4, false, "ota_file", "ota_file", Ota::file, Ota::loadFile},
    BoardColumn{"ota_size", "BIGINT", 4, false, "", "ota_size", Ota::size, Ota::loadSize},
    BoardColumn{"ota_crc16", "INTEGER", 4, false, "ota_crc16", "ota_crc16", Ota::crc, Ota::loadCrc, Ota::showCrc},
    BoardColumn{"ota_sha256", "TEXT", 4, false, "ota_sha256", "ota_sha256", Ota::fileSha, Ota::loadFileSha},
    BoardColumn{"ota_written_sha256", "TEXT", 4, false, "ota_written_sha256", "ota_written_sha256", Ota::writtenSha,
                Ota::loadWrittenSha},
    BoardColumn{"ota_proof", "TEXT", 4, false, "ota_proof", "ota_proof", Ota::proof, Ota::loadProof},
    BoardColumn{"readback_ms", "BIGINT", 4, false, "", "readback_ms", Milliseconds<&BoardRecord::readbackMs>::store,
                Milliseconds<&BoardRecord::readbackMs>::load},
    BoardColumn{"job_name", "TEXT", 4, false, "job_name", "job_name", ProvenanceText<&RunProvenance::jobName>::store,
                ProvenanceText<&RunProvenance::jobName>::load},
    BoardColumn{"job_version", "TEXT", 4, false, "job_version", "job_version",
                ProvenanceText<&RunProvenance::jobVersion>::store, ProvenanceText<&RunProvenance::jobVersion>::load},
    // "none" for a board programmed without a job (every board of a version
    // before jobs was).
    BoardColumn{"job_digest", "TEXT", 4, false, "job_digest", "job_digest",
                [](const BoardRecord& r) {
                    // A row written without a job holds kNoJobText rather than null, and the
                    // loader turns that word back into an empty digest. A null also loads as an
                    // empty digest, because its text is empty.
                    return r.provenance.hasJob() ? V::of(r.provenance.jobDigest) : V::of(std::string(kNoJobText));
                },
                [](BoardRecord& r, const V& v) { r.provenance.jobDigest = v.text == kNoJobText ? std::string() : v.text; }},
    // Comes after the digest: a row without a job has no signature to tell.
    BoardColumn{"job_signed", "INTEGER", 4, false, "job_signed", "job_signed",
                [](const BoardRecord& r) {
                    // Three states are stored: null without a job, 0 for an unsigned job and 1 for
                    // a signed one. Loading folds null and 0 into false, so only the digest tells
                    // whether there was a job.
                    return r.provenance.hasJob() ? V::of(std::int64_t{r.provenance.jobSigned ? 1 : 0}) : V::null();
                },
                [](BoardRecord& r, const V& v) { r.provenance.jobSigned = !v.isNull() && v.integer == 1; }},
    BoardColumn{"job_signer", "TEXT", 4, false, "job_signer", "job_signer",
                ProvenanceText<&RunProvenance::jobSigner>::store, ProvenanceText<&RunProvenance::jobSigner>::load},
    BoardColumn{"lot", "TEXT", 4, false, "lot", "lot", ProvenanceText<&RunProvenance::lot>::store,
                ProvenanceText<&RunProvenance::lot>::load},
    BoardColumn{"operator", "TEXT", 4, false, "operator", "operator",
                ProvenanceText<&RunProvenance::operatorName>::store,
                ProvenanceText<&RunProvenance::operatorName>::load},
    BoardColumn{"tool_version", "TEXT", 4, false, "tool_version", "tool_version",
                ProvenanceText<&RunProvenance::toolVersion>::store, ProvenanceText<&RunProvenance::toolVersion>::load},
    BoardColumn{"host", "TEXT", 4, false, "host", "host", ProvenanceText<&RunProvenance::host>::store,
                ProvenanceText<&RunProvenance::host>::load},
};

}  // namespace

// The span looks into a constant array with static lifetime, so callers may keep it and the
// pointers in its rows for as long as the program runs.
std::span<const BoardColumn> boardColumns()
{
    return kColumns;
}

// A plain cast would make values from 2^63 up negative and sort them before the small ones.
// Flipping the top bit first shifts the whole range: 0 becomes -2^63, 5 becomes -2^63 + 5, 2^63
// becomes 0 and 2^64 - 1 becomes 2^63 - 1. Stored rows hold these keys, so the mapping cannot
// change without rewriting them.
std::int64_t identityKey(std::uint64_t value)
{
    return static_cast<std::int64_t>(value ^ (1ULL << 63));
}

// Flipping the same bit twice restores it, so this exactly undoes identityKey: key -1 has all bits
// set, and clearing the top one gives 2^63 - 1. The cast comes before the flip so that the work is
// done on unsigned bits.
std::uint64_t identityFromKey(std::int64_t key)
{
    return static_cast<std::uint64_t>(key) ^ (1ULL << 63);
}

}  // namespace halyard
