// Reads the record's location: an SQLite path or a PostgreSQL URL.
#include "production/record_location.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace halyard {

namespace {

constexpr std::string_view kUrlShape = "postgresql://USER@HOST[:PORT]/DB";

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool badUrl(std::string_view text, std::string& error)
{
    error = "the record \"" + std::string(text) + "\" is not of the form " + std::string(kUrlShape);
    return false;
}

}  // namespace

std::string RecordLocation::displayText() const
{
    if (kind == Kind::SqliteFile)
        return path;
    const bool ipv6 = host.find(':') != std::string::npos;
    return "postgresql://" + user + "@" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/" +
           database;
}

std::string defaultRecordPath(const char* xdgDataHome, const char* home)
{
    namespace fs = std::filesystem;
    fs::path data;
    // A relative XDG_DATA_HOME is to be ignored, as the XDG rules say.
    if (xdgDataHome && *xdgDataHome && fs::path(xdgDataHome).is_absolute())
        data = xdgDataHome;
    else if (home && *home)
        data = fs::path(home) / ".local" / "share";
    else
        return kFallbackRecordFile;
    return (data / kDefaultRecordFolder / kDefaultRecordName).string();
}

std::string defaultRecordPath()
{
    // std::getenv: this runs before any thread is started or while none
    // changes the environment.
    const char* home = std::getenv("HOME");
#ifdef _WIN32
    if (!home || !*home)
        home = std::getenv("USERPROFILE");
#endif
    return defaultRecordPath(std::getenv("XDG_DATA_HOME"), home);
}

bool prepareRecordFolder(const RecordLocation& location, std::string& error)
{
    namespace fs = std::filesystem;
    error.clear();
    if (location.kind != RecordLocation::Kind::SqliteFile || location.path != defaultRecordPath())
        return true;
    const fs::path folder = fs::path(location.path).parent_path();
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec))
        return true;
    // Only the new folder of the record is the owner's alone; the folders
    // above it (~/.local/share) get the usual permissions.
    const fs::path parent = folder.parent_path();
    const auto cannot = [&](const fs::path& which) {
        error = "cannot open the record " + location.path + ": its folder " + which.string() +
                " cannot be made: " + ec.message();
        return false;
    };
    if (!parent.empty() && !fs::is_directory(parent, ec) && !fs::create_directories(parent, ec) && ec)
        return cannot(parent);
    if (!fs::create_directory(folder, ec) && ec)
        return cannot(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);  // as far as the system has them
    return true;
}

bool parseRecordLocation(std::string_view text, RecordLocation& location, std::string& error)
{
    location = RecordLocation{};
    error.clear();
    std::string_view rest;
    if (startsWith(text, "postgresql://"))
        rest = text.substr(13);
    else if (startsWith(text, "postgres://"))
        rest = text.substr(11);
    else {
        location.path = text.empty() ? defaultRecordPath() : std::string(text);
        return true;
    }
    location.kind = RecordLocation::Kind::PostgreSql;

    const std::size_t at = rest.find('@');
    const std::size_t slash = rest.find('/');
    // USER:PASSWORD@ is refused before the rest of the shape is looked at:
    // the error for a malformed URL repeats the URL, and so would show the
    // password.
    if (at != std::string_view::npos && (slash == std::string_view::npos || at < slash) &&
        rest.substr(0, at).find(':') != std::string_view::npos) {
        error = "the record URL may not carry a password: give it in PGPASSWORD or ~/.pgpass";
        return false;
    }
    if (at == std::string_view::npos || slash == std::string_view::npos || at > slash)
        return badUrl(text, error);
    const std::string_view user = rest.substr(0, at);
    std::string_view hostPort = rest.substr(at + 1, slash - at - 1);
    const std::string_view database = rest.substr(slash + 1);
    if (user.empty() || database.empty() || database.find_first_of("/?#") != std::string_view::npos)
        return badUrl(text, error);

    std::string_view host = hostPort;
    std::string_view port;
    if (startsWith(hostPort, "[")) {  // [IPv6]:port
        const std::size_t close = hostPort.find(']');
        if (close == std::string_view::npos)
            return badUrl(text, error);
        host = hostPort.substr(1, close - 1);
        const std::string_view after = hostPort.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return badUrl(text, error);
            port = after.substr(1);
        }
    } else if (const std::size_t colon = hostPort.rfind(':'); colon != std::string_view::npos) {
        host = hostPort.substr(0, colon);
        port = hostPort.substr(colon + 1);
    }
    // Brackets only enclose an IPv6 address; a host holding one would be
    // named (displayText) by a text that does not read back as that host.
    if (host.empty() || host.find_first_of("[]") != std::string_view::npos)
        return badUrl(text, error);
    if (!port.empty() || hostPort.ends_with(":")) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value == 0 || value > 65535)
            return badUrl(text, error);
        location.port = static_cast<std::uint16_t>(value);
    }
    location.user = user;
    location.host = host;
    location.database = database;
    return true;
}

std::string recordOpenFailure(const RecordLocation& location, const RecordError& error)
{
    if (!error.failed())
        return "cannot open the record " + location.displayText();
    RecordError named = error;
    if (named.record.empty())
        named.record = location.displayText();
    return recordErrorText(named);
}

}  // namespace halyard
