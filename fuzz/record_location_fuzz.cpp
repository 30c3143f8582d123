// Fuzz target for the record's location (--record and the station window's
// record field): an SQLite path or postgresql://USER@HOST[:PORT]/DB. The
// first input byte picks a scheme to put in front of the rest (or none), so
// that most inputs reach the URL reader. Checks: success exactly when there
// is no error; a path is taken as it is; a URL's parts are what the shape
// allows (no password, no "/" or "@" in the user, a host without brackets,
// a port above 0, a database without "/?#"); the text that names the
// location reads back as the same location; and a password in a refused URL
// never shows in the error.
#include "fuzz/fuzz_input.h"
#include "production/record_location.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

using halyard::RecordLocation;
using halyard::fuzz::FuzzInput;

namespace {

constexpr std::string_view kPasswordError =
    "the record URL may not carry a password: give it in PGPASSWORD or ~/.pgpass";

bool sameLocation(const RecordLocation& a, const RecordLocation& b)
{
    return a.kind == b.kind && a.path == b.path && a.user == b.user && a.host == b.host && a.port == b.port &&
           a.database == b.database;
}

// The text after the scheme, when it has one.
bool afterScheme(std::string_view text, std::string_view& rest)
{
    for (const std::string_view scheme : {"postgresql://", "postgres://"}) {
        if (text.substr(0, scheme.size()) == scheme) {
            rest = text.substr(scheme.size());
            return true;
        }
    }
    return false;
}

// USER:PASSWORD@ at the front of the URL: a ":" before the first "@", with no
// "/" (the start of the database) before that "@".
bool carriesPassword(std::string_view rest)
{
    const std::size_t at = rest.find('@');
    if (at == std::string_view::npos || rest.substr(0, at).find('/') != std::string_view::npos)
        return false;
    return rest.substr(0, at).find(':') != std::string_view::npos;
}

void checkUrl(const RecordLocation& location)
{
    FUZZ_CHECK(location.kind == RecordLocation::Kind::PostgreSql);
    FUZZ_CHECK(location.path.empty());
    FUZZ_CHECK(!location.user.empty());
    FUZZ_CHECK(location.user.find_first_of(":@/") == std::string::npos);
    FUZZ_CHECK(!location.host.empty());
    FUZZ_CHECK(location.host.find_first_of("/[]") == std::string::npos);
    FUZZ_CHECK(location.port != 0);
    FUZZ_CHECK(!location.database.empty());
    FUZZ_CHECK(location.database.find_first_of("/?#") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static constexpr std::string_view kSchemes[] = {"", "postgresql://", "postgres://", "postgresql://station@"};
    FuzzInput in(data, size);
    const std::string_view scheme = kSchemes[in.byte() % std::size(kSchemes)];
    const auto rest = in.rest();
    const std::string text = std::string(scheme) + std::string(rest.begin(), rest.end());

    RecordLocation location;
    std::string error;
    const bool ok = halyard::parseRecordLocation(text, location, error);
    FUZZ_CHECK(ok == error.empty());

    std::string_view url;
    if (!afterScheme(text, url)) {
        FUZZ_CHECK(ok);
        FUZZ_CHECK(location.kind == RecordLocation::Kind::SqliteFile);
        FUZZ_CHECK(location.path == (text.empty() ? halyard::defaultRecordPath() : text));
        FUZZ_CHECK(location.displayText() == location.path);
    } else if (ok) {
        checkUrl(location);
        const std::string shown = location.displayText();
        RecordLocation again;
        std::string againError;
        FUZZ_CHECK(halyard::parseRecordLocation(shown, again, againError));
        FUZZ_CHECK(sameLocation(again, location));
        FUZZ_CHECK(again.displayText() == shown);
    } else if (carriesPassword(url)) {
        FUZZ_CHECK(error == kPasswordError);
    } else {
        FUZZ_CHECK(error == "the record \"" + text + "\" is not of the form postgresql://USER@HOST[:PORT]/DB");
    }

    if (ok) {
        // The database's words, whatever they are, name this record.
        const std::string detail(reinterpret_cast<const char*>(data), size < 16 ? size : 16);
        const std::string failure =
            halyard::recordOpenFailure(location, halyard::RecordError(halyard::RecordError::Kind::Open, {}, detail));
        FUZZ_CHECK(failure.rfind("cannot ", 0) == 0);
        FUZZ_CHECK(failure.find(location.displayText()) != std::string::npos);
    }
    return 0;
}
