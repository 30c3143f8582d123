// The table of `record find` (record_find.h).
#include "production/record_find.h"

#include "production/identity_pool.h"
#include "production/text_table.h"

#include <charconv>

namespace halyard {

namespace {

std::string orDash(const std::string& text)
{
    return text.empty() ? "-" : text;
}

// The file name and its CRC as four hex digits, two for each byte of the 16 bits.
std::string imageCell(const std::optional<ImageFacts>& image)
{
    return image ? image->fileName + " " + hexText(image->crc16, 4) : "-";
}

// The bytes a value is written in when no board row says: the width of the
// definition that gave it ("area:0xOFF:WIDTH:0xFIRST-0xLAST"), else as few
// as hold the value.
unsigned widthOf(const FoundIdentity& found)
{
    const std::string& pool = found.pool;
    // Each search passes on npos when the one before found nothing. Adding 1 to npos would wrap to
    // 0 and start again from the beginning of the text.
    const std::size_t first = pool.find(':');
    const std::size_t second = first == std::string::npos ? first : pool.find(':', first + 1);
    const std::size_t third = second == std::string::npos ? second : pool.find(':', second + 1);
    if (third != std::string::npos) {
        unsigned width = 0;
        // Reads the text between the second and third colon, so "area:0x100:6:0x01-0xff" gives 6.
        // The whole part must be a number within the allowed widths: "6x" stops before the third
        // colon and falls through to the width taken from the value.
        const auto [end, ec] = std::from_chars(pool.data() + second + 1, pool.data() + third, width);
        if (ec == std::errc{} && end == pool.data() + third && width >= kMinIdentityWidth &&
            width <= kMaxIdentityWidth)
            return width;
    }
    // Counts up until nothing of the value is left above the width: 0x1234 leaves 0x12 after 8
    // bits and 0 after 16, so it takes 2 bytes. Zero takes 1. The limit is tested before the
    // shift, which therefore stays below 8 * kMaxIdentityWidth bits.
    unsigned width = 1;
    while (width < kMaxIdentityWidth && (found.value >> (8 * width)) != 0)
        ++width;
    return width;
}

// Writes a single "-" line for a missing image, otherwise three lines: the facts, then the two
// digests indented below them.
void imageLines(std::string& out, const char* name, const std::optional<ImageFacts>& image)
{
    out += std::string("  ") + name + ": ";
    if (!image) {
        out += "-\n";
        return;
    }
    // A proof method whose name is empty is shown as "-", like other values that are not there.
    const char* proof = proofMethodName(image->proof);
    out += image->fileName + ", " + std::to_string(image->size) + " bytes, CRC-16 " + hexText(image->crc16, 4) +
           ", proof " + (*proof ? proof : "-") + "\n";
    out += "    file SHA-256: " + orDash(image->fileSha256) + "\n";
    out += "    written SHA-256: " + orDash(image->writtenSha256) + "\n";
}

// The board's data fields, one line each: "  NAME: VALUE (new|kept)".
void fieldLines(std::string& out, const BoardRecord& board)
{
    for (const BoardFieldValue& field : board.fields) {
        out += "  " + field.field + ": " + field.value;
        // A field that is neither new nor kept gets no note after its value.
        if (field.given == BoardFieldValue::Given::New)
            out += " (new)";
        else if (field.given == BoardFieldValue::Given::Kept)
            out += " (kept)";
        out += "\n";
    }
}

// Declared ahead because boardDetails calls it; foundFieldDetails shares it, so both kinds of
// search print the same lines per board.
void provenanceLines(std::string& out, const BoardRecord& board);

void boardDetails(std::string& out, const FoundIdentity& identity, const BoardRecord& board)
{
    // The width stored with the row comes first, and 0 means it has none. Two hex digits go to
    // each byte: 0x2a in a width of 6 is written with 12 digits. foundIdentityTable picks the
    // width the same way, so table and block show the same value.
    const unsigned width = board.identityWidth != 0 ? board.identityWidth : widthOf(identity);
    out += "\nboard " + std::to_string(board.board) + " (id " + std::to_string(board.id) + ", " + identity.space +
           " " + hexText(identity.value, 2 * width) + "):\n";
    provenanceLines(out, board);
}

void provenanceLines(std::string& out, const BoardRecord& board)
{
    const RunProvenance& p = board.provenance;
    // Digest and signature lines appear only with a job. Without one a single line says so, and
    // the lines from the lot on follow in both cases.
    if (p.hasJob()) {
        out += "  job: " + orDash(p.jobName) + " " + orDash(p.jobVersion) + "\n";
        out += "  job digest: " + p.jobDigest + "\n";
        out += std::string("  job signed: ") + (p.jobSigned ? "yes, by " + orDash(p.jobSigner) : "no") + "\n";
    } else {
        out += std::string("  job: ") + kNoJobText + "\n";
    }
    out += "  lot: " + orDash(p.lot) + "\n";
    out += "  operator: " + orDash(p.operatorName) + "\n";
    out += "  tool version: " + orDash(p.toolVersion) + "\n";
    out += "  host: " + orDash(p.host) + "\n";
    imageLines(out, "app", board.app);
    imageLines(out, "nvds", board.nvds);
    imageLines(out, "data", board.data);
    imageLines(out, "ota", board.ota);
    // An absent read-back time prints "-", while a measured 0 prints "0 ms".
    out += "  read-back: " + (board.readbackMs ? std::to_string(*board.readbackMs) + " ms" : std::string("-")) + "\n";
    fieldLines(out, board);
}

}  // namespace

// Goes through identities and boards in the order foundIdentityTable does, so the blocks follow
// its rows. A board listed under two identities gets a block for each, and an identity without
// boards adds nothing.
std::string foundBoardDetails(const std::vector<FoundIdentity>& found)
{
    std::string out;
    for (const FoundIdentity& identity : found)
        for (const BoardRecord& board : identity.boards)
            boardDetails(out, identity, board);
    return out;
}

std::string foundIdentityTable(const std::vector<FoundIdentity>& found)
{
    std::vector<std::vector<std::string>> rows{{"space", "value", "state", "id", "station", "port", "board", "result",
                                                "cause", "started_utc", "ended_utc", "app", "nvds", "data"}};
    for (const FoundIdentity& identity : found) {
        // The state belongs to the identity, not to a board, so all its rows repeat it.
        const std::string state = orDash(identity.state);
        for (const BoardRecord& board : identity.boards) {
            const unsigned width = board.identityWidth != 0 ? board.identityWidth : widthOf(identity);
            rows.push_back({identity.space, hexText(identity.value, 2 * width), state, std::to_string(board.id),
                            board.station, board.port, std::to_string(board.board), boardResultName(board.result),
                            board.cause == FailureCause::None ? "-" : failureCauseCode(board.cause),
                            board.startedUtc, orDash(board.endedUtc), imageCell(board.app), imageCell(board.nvds),
                            imageCell(board.data)});
        }
        // The space holds the value but no board row names it, so one row shows the state. An
        // identity with neither boards nor state adds no row.
        if (identity.boards.empty() && !identity.state.empty()) {
            // No board row can give the width here, so it comes from the pool's definition or the
            // value itself.
            std::vector<std::string> row{identity.space, hexText(identity.value, 2 * widthOf(identity)), state};
            // Fills the cells after space, value and state with "-" up to the heading's length: 3
            // given and 11 filled make 14.
            row.resize(rows.front().size(), "-");
            rows.push_back(std::move(row));
        }
    }
    // Only the heading is there, so nothing was found; an empty text keeps a bare heading from
    // being printed.
    if (rows.size() == 1)
        return {};
    return alignedTable(rows, rows.front().size());
}

// Compares the whole value exactly. A board with two fields holding it gets two rows, and boards
// without a match add none.
std::string foundFieldTable(const std::string& value, const std::vector<BoardRecord>& boards)
{
    std::vector<std::vector<std::string>> rows{{"field", "value", "given", "id", "station", "port", "board", "result",
                                                "cause", "started_utc", "ended_utc", "app", "nvds", "data"}};
    for (const BoardRecord& board : boards)
        for (const BoardFieldValue& field : board.fields)
            if (field.value == value) {
                const std::string given = field.given == BoardFieldValue::Given::New    ? "new"
                                          : field.given == BoardFieldValue::Given::Kept ? "kept"
                                                                                        : "-";
                // The cells must stay in the heading's order, and there must be as many of them.
                // From the id on they match those of foundIdentityTable.
                rows.push_back({field.field, field.value, given, std::to_string(board.id), board.station, board.port,
                                std::to_string(board.board), boardResultName(board.result),
                                board.cause == FailureCause::None ? "-" : failureCauseCode(board.cause),
                                board.startedUtc, orDash(board.endedUtc), imageCell(board.app), imageCell(board.nvds),
                                imageCell(board.data)});
            }
    if (rows.size() == 1)
        return {};
    return alignedTable(rows, rows.front().size());
}

// Takes no value and does not filter: each board passed in gets one block, even if foundFieldTable
// shows it in several rows or in none. The block lists all the board's data fields, not just the
// matching one.
std::string foundFieldDetails(const std::vector<BoardRecord>& boards)
{
    std::string out;
    for (const BoardRecord& board : boards) {
        out += "\nboard " + std::to_string(board.board) + " (id " + std::to_string(board.id) + "):\n";
        provenanceLines(out, board);
    }
    return out;
}

}  // namespace halyard
