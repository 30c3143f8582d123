// Fuzz target for the record's location (--record and the station window's
// record field): an SQLite path or a libpq connection URI. The first input
// byte picks a scheme to put in front of the rest (or none, or one with a
// known password), so that most inputs reach the URI reader. Checks: success
// exactly when there is no error; a path is taken as it is; the text that
// names the location reads back as the same location without its password;
// and the known password shows neither in that text nor in any error.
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

constexpr std::string_view kPassword = "Qx7-Secret-Zw9";

bool samePlace(const RecordLocation& a, const RecordLocation& b)
{
    return a.kind == b.kind && a.path == b.path && a.user == b.user && a.hosts == b.hosts &&
           a.database == b.database && a.parameters == b.parameters;
}

bool hasScheme(std::string_view text)
{
    for (const std::string_view scheme : {"postgresql://", "postgres://"})
        if (text.substr(0, scheme.size()) == scheme)
            return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static constexpr std::string_view kSchemes[] = {"",
                                                    "postgresql://",
                                                    "postgres://",
                                                    "postgresql://station@",
                                                    "postgresql://station:Qx7-Secret-Zw9@",
                                                    "postgresql://station@db/line?password=Qx7-Secret-Zw9&"};
    FuzzInput in(data, size);
    const std::string_view scheme = kSchemes[in.byte() % std::size(kSchemes)];
    const auto rest = in.rest();
    const std::string text = std::string(scheme) + std::string(rest.begin(), rest.end());
    // The known password is looked for only where the scheme gave it and the
    // input did not bring it as well.
    const bool secretOnce = scheme.find(kPassword) != std::string_view::npos &&
                            text.find(kPassword) == text.rfind(kPassword);

    RecordLocation location;
    std::string error;
    const bool ok = halyard::parseRecordLocation(text, location, error);
    FUZZ_CHECK(ok == error.empty());
    FUZZ_CHECK(!secretOnce || error.find(kPassword) == std::string::npos);

    if (!hasScheme(text)) {
        FUZZ_CHECK(ok);
        FUZZ_CHECK(location.kind == RecordLocation::Kind::SqliteFile);
        FUZZ_CHECK(location.path == (text.empty() ? halyard::defaultRecordPath() : text));
        FUZZ_CHECK(location.displayText() == location.path);
    } else if (ok) {
        FUZZ_CHECK(location.kind == RecordLocation::Kind::PostgreSql);
        const std::string shown = location.displayText();
        FUZZ_CHECK(!secretOnce || shown.find(kPassword) == std::string::npos);
        RecordLocation again;
        std::string againError;
        FUZZ_CHECK(halyard::parseRecordLocation(shown, again, againError));
        FUZZ_CHECK(samePlace(again, location));
        FUZZ_CHECK(again.password.empty());
        FUZZ_CHECK(again.displayText() == shown);
    } else {
        FUZZ_CHECK(error.rfind("the record \"", 0) == 0);
    }

    if (ok) {
        // The database's words, whatever they are, name this record.
        const std::string detail(reinterpret_cast<const char*>(data), size < 16 ? size : 16);
        const std::string failure =
            halyard::recordOpenFailure(location, halyard::RecordError(halyard::RecordError::Kind::Open, {}, detail));
        FUZZ_CHECK(failure.rfind("cannot ", 0) == 0);
        FUZZ_CHECK(failure.find(location.displayText()) != std::string::npos);
        FUZZ_CHECK(!secretOnce || failure.find(kPassword) == std::string::npos);
    }
    return 0;
}
