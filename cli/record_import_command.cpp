// Importing an export into the record (record_import_command.h).
#include "cli/record_import_command.h"

#include "cli/board_file_reader.h"
#include "cli/outcome.h"
#include "record/sql_record_store.h"

#include <cstdio>
#include <filesystem>

namespace halyard::cli {

namespace {

// The bad lines of a file: the first ones as said, the count of them all.
class BadLines {
public:
    void add(std::uint64_t line, const std::string& problem)
    {
        if (m_count++ < kListedBadLines)
            m_listed += "line " + std::to_string(line) + ": " + problem + "\n";
    }
    bool any() const { return m_count != 0; }

    // On standard error, then the file's refusal.
    int refuse(const std::string& path) const
    {
        std::fputs(m_listed.c_str(), stderr);
        if (m_count > kListedBadLines)
            std::fprintf(stderr, "... and %zu more\n", m_count - kListedBadLines);
        std::fprintf(stderr, "halyard-cli: nothing imported from %s: %zu bad lines\n", path.c_str(), m_count);
        return kExitFailed;
    }

private:
    std::size_t m_count = 0;
    std::string m_listed;
};

int cannotRead(const std::string& path, const std::string& why)
{
    std::fprintf(stderr, "halyard-cli: cannot read %s: %s\n", path.c_str(), why.c_str());
    return kExitFailed;
}

// Reads the whole file for its bad lines only; false when it cannot be read.
bool scan(BoardFileReader& file, BadLines& bad)
{
    BoardRecord board;
    for (;;) {
        switch (file.next(board)) {
        case BoardFileReader::Next::Board:
            break;
        case BoardFileReader::Next::Bad:
            bad.add(file.line(), file.problem());
            break;
        case BoardFileReader::Next::End:
            return true;
        case BoardFileReader::Next::Failed:
            return false;
        }
    }
}

}  // namespace

int runRecordImport(const CliOptions& options)
{
    const std::string& path = options.recordArgument;
    const RecordLocation& location = options.record;

    // A record that is not there yet is made by the import: then a file (one
    // that can be read twice, not a pipe) is read through first, so that a
    // refused one leaves no record behind.
    std::error_code error;
    if (location.kind == RecordLocation::Kind::SqliteFile && !std::filesystem::exists(location.path, error) &&
        std::filesystem::is_regular_file(path, error)) {
        BoardFileReader first(path);
        BadLines bad;
        if (!first.open() || !scan(first, bad))
            return cannotRead(path, first.error());
        if (bad.any())
            return bad.refuse(path);
    }

    BoardFileReader file(path);
    if (!file.open())
        return cannotRead(path, file.error());

    std::string folderError;
    if (!prepareRecordFolder(location, folderError)) {
        std::fprintf(stderr, "halyard-cli: %s\n", folderError.c_str());
        return kExitFailed;
    }
    SqlRecordStore store(location);
    if (!store.open()) {
        std::fprintf(stderr, "halyard-cli: %s\n", recordOpenFailure(location, store.lastError()).c_str());
        return kExitFailed;
    }

    // Rows go to the store as they are read; once one is bad the rest are
    // only checked, and the store is told to write nothing.
    BadLines bad;
    bool readFailed = false;
    using Step = SqlRecordStore::ImportStep;
    const std::optional<std::uint64_t> imported = store.importBoards([&](BoardRecord& board) {
        for (;;) {
            switch (file.next(board)) {
            case BoardFileReader::Next::Board:
                if (!bad.any())
                    return Step::Board;
                break;
            case BoardFileReader::Next::Bad:
                bad.add(file.line(), file.problem());
                break;
            case BoardFileReader::Next::End:
                return bad.any() ? Step::Refuse : Step::End;
            case BoardFileReader::Next::Failed:
                readFailed = true;
                return Step::Refuse;
            }
        }
    });
    if (readFailed)
        return cannotRead(path, file.error());
    if (!imported && store.lastError().failed()) {
        std::fprintf(stderr, "halyard-cli: %s\n", recordErrorText(store.lastError()).c_str());
        return kExitFailed;
    }
    if (bad.any() || !imported)
        return bad.refuse(path);
    std::printf("imported %llu boards into %s\n", static_cast<unsigned long long>(*imported),
                location.displayText().c_str());
    return std::fflush(stdout) == 0 ? kExitOk : kExitFailed;
}

}  // namespace halyard::cli
