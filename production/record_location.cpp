// Reads the record's location: an SQLite path or a libpq connection URI.
#include "production/record_location.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace halyard {

namespace {

constexpr std::string_view kUrlShape = "postgresql://[USER[:PASSWORD]@][HOST][:PORT][/DB][?KEY=VALUE&...]";

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX decoded as libpq does; false on a broken escape or %00.
bool percentDecode(std::string_view text, std::string& decoded)
{
    decoded.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0))
            return false;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// Every byte outside the unreserved ones and `keep` as %XX.
std::string percentEncode(std::string_view text, std::string_view keep)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved || (u >= 0x21 && u < 0x7f && keep.find(c) != std::string_view::npos)) {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

bool isSecretKey(std::string_view key)
{
    return key.ends_with("password");
}

// A parameter's name fit to repeat in a message: a name as libpq's are
// (letters and "_"), and not one that names a secret.
bool showable(std::string_view key)
{
    return !key.empty() && key.size() <= 40 && !isSecretKey(key) &&
           std::all_of(key.begin(), key.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// The text as an error may repeat it: whatever could be a password masked.
// Between the first ":" after the scheme and the last "@" may be
// USER:PASSWORD@ (a password holding an unencoded "/" or "@" included), and
// the value of any ...password= key. More is masked than needed rather than
// less.
std::string maskedText(std::string_view text, std::size_t schemeLength)
{
    std::string out(text);
    const std::size_t at = out.rfind('@');
    const std::size_t colon = out.find(':', schemeLength);
    if (at != std::string::npos && at >= schemeLength && colon != std::string::npos && colon < at)
        out.replace(colon + 1, at - colon - 1, "***");
    // Each "?KEY=VALUE" or "&KEY=VALUE" whose key names a password.
    for (std::size_t i = schemeLength; i < out.size(); ++i) {
        if (out[i] != '?' && out[i] != '&')
            continue;
        const std::size_t equals = out.find('=', i + 1);
        if (equals == std::string::npos)
            break;
        const std::size_t next = out.find_first_of("?&", i + 1);
        if (next != std::string::npos && next < equals)
            continue;
        std::string key;
        if (!percentDecode(std::string_view(out).substr(i + 1, equals - i - 1), key))
            key = out.substr(i + 1, equals - i - 1);
        if (!isSecretKey(key))
            continue;
        const std::size_t valueEnd = out.find('&', equals + 1);
        out.replace(equals + 1, (valueEnd == std::string::npos ? out.size() : valueEnd) - equals - 1, "***");
    }
    return out;
}

bool parsePort(std::string_view text, std::uint16_t& port)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value == 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// A list as libpq splits host= and port=: at every ",".
std::vector<std::string> splitList(std::string_view text)
{
    std::vector<std::string> items;
    for (;;) {
        const std::size_t comma = text.find(',');
        items.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos)
            return items;
        text.remove_prefix(comma + 1);
    }
}

// One HOST[:PORT] of the authority ("[IPv6]:PORT" too), decoded.
bool readHostAndPort(std::string_view entry, std::string& host, std::string& port, std::string& why)
{
    std::string_view name = entry;
    std::string_view number;
    if (startsWith(entry, "[")) {  // [IPv6]:port
        const std::size_t close = entry.find(']');
        if (close == std::string_view::npos) {
            why = "its host's \"[\" is not closed";
            return false;
        }
        name = entry.substr(1, close - 1);
        const std::string_view after = entry.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                why = "its host has text after \"]\"";
                return false;
            }
            number = after.substr(1);
            if (number.empty()) {
                why = "its port is empty";
                return false;
            }
        }
    } else if (const std::size_t colon = entry.rfind(':'); colon != std::string_view::npos) {
        name = entry.substr(0, colon);
        number = entry.substr(colon + 1);
        if (number.empty()) {
            why = "its port is empty";
            return false;
        }
    }
    // Brackets only enclose an IPv6 address.
    if (name.find_first_of("[]") != std::string_view::npos) {
        why = "its host holds a stray bracket";
        return false;
    }
    if (!percentDecode(name, host)) {
        why = "its host has a broken %-escape";
        return false;
    }
    std::uint16_t checked = 0;
    if (!number.empty() && !parsePort(number, checked)) {
        why = "its port is not a number from 1 to 65535";
        return false;
    }
    port = std::string(number);
    return true;
}

bool readHostSpecs(std::string_view authority, std::vector<std::string>& hosts, std::vector<std::string>& ports,
                   std::string& why)
{
    for (const std::string& entry : splitList(authority)) {
        std::string host;
        std::string port;
        if (!readHostAndPort(entry, host, port, why))
            return false;
        hosts.push_back(std::move(host));
        ports.push_back(std::move(port));
    }
    return true;
}

// libpq's pairing: one port for each host, or one port for them all (an
// empty one is libpq's default); a port with no host names the default host.
bool pairHosts(const std::vector<std::string>& hostList, const std::vector<std::string>& portList,
               std::vector<RecordHost>& hosts, std::string& why)
{
    hosts.clear();
    if (hostList.empty() && portList.empty())
        return true;
    const std::vector<std::string> names = hostList.empty() ? std::vector<std::string>{""} : hostList;
    if (portList.size() > 1 && portList.size() != names.size()) {
        why = "it gives " + std::to_string(portList.size()) + " ports for " + std::to_string(names.size()) +
              (names.size() == 1 ? " host" : " hosts");
        return false;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].find(',') != std::string::npos) {
            why = "a host's name holds a \",\"";
            return false;
        }
        // Several hosts go to libpq as connect options, which Qt separates by ";".
        if (names.size() > 1 && names[i].find(';') != std::string::npos) {
            why = "a host's name holds a \";\"";
            return false;
        }
        RecordHost host{names[i], 0};
        const std::string& port = portList.empty() ? std::string() : portList[portList.size() == 1 ? 0 : i];
        if (!port.empty() && !parsePort(port, host.port)) {
            why = "its port is not a number from 1 to 65535";
            return false;
        }
        hosts.push_back(std::move(host));
    }
    // "?host=" alone names libpq's default, as no host at all does.
    if (hosts.size() == 1 && hosts[0] == RecordHost{})
        hosts.clear();
    return true;
}

// Reads the URI after its scheme into `location`; on failure `why` says what
// is wrong without repeating any part of the text.
bool parseUri(std::string_view rest, RecordLocation& location, std::string& why)
{
    // libpq ends its text at a NUL; any control character is written %XX.
    const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
    if (std::any_of(rest.begin(), rest.end(), control)) {
        why = "it holds a control character (write it %XX)";
        return false;
    }
    // libpq's split: USER[:PASSWORD]@ when an "@" comes before the first "/".
    const std::size_t authorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view tail = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    if (const std::size_t at = rest.find_first_of("@/"); at != std::string_view::npos && rest[at] == '@') {
        const std::string_view userInfo = rest.substr(0, at);
        const std::size_t colon = userInfo.find(':');
        if (!percentDecode(userInfo.substr(0, colon), location.user)) {
            why = "its user has a broken %-escape";
            return false;
        }
        if (colon != std::string_view::npos && !percentDecode(userInfo.substr(colon + 1), location.password)) {
            why = "its password has a broken %-escape";
            return false;
        }
        const std::string_view afterAt = rest.substr(at + 1);
        const std::size_t end = afterAt.find_first_of("/?");
        authority = afterAt.substr(0, end);
        tail = end == std::string_view::npos ? std::string_view{} : afterAt.substr(end);
    }

    // HOST[:PORT] after HOST[:PORT], separated by ","; libpq pairs the list
    // of hosts with the list of ports (?host= and ?port= replace either).
    std::vector<std::string> hostList;
    std::vector<std::string> portList;
    if (!authority.empty() && !readHostSpecs(authority, hostList, portList, why))
        return false;
    std::string_view path = tail.substr(0, tail.find('?'));
    std::string_view query = tail.size() > path.size() ? tail.substr(path.size() + 1) : std::string_view{};
    if (!path.empty()) {
        path.remove_prefix(1);  // the "/"
        if (path.find('/') != std::string_view::npos) {
            why = "its database name holds a \"/\" (write it %2F)";
            return false;
        }
        if (!percentDecode(path, location.database)) {
            why = "its database name has a broken %-escape";
            return false;
        }
    }

    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty())
            continue;
        const std::size_t equals = pair.find('=');
        std::string key;
        std::string value;
        if (!percentDecode(pair.substr(0, equals), key)) {
            why = "a parameter's name has a broken %-escape";
            return false;
        }
        if (equals == std::string_view::npos) {
            // The "KEY" of a bare "?KEY" may be a password given by mistake.
            why = showable(key) ? "its parameter \"" + key + "\" has no \"=VALUE\"" : "a parameter has no \"=VALUE\"";
            return false;
        }
        if (!percentDecode(pair.substr(equals + 1), value)) {
            why = showable(key) ? "the value of its parameter \"" + key + "\" has a broken %-escape"
                                : "a parameter's value has a broken %-escape";
            return false;
        }
        if (key == "host") {
            hostList = splitList(value);
        } else if (key == "port") {
            portList = splitList(value);
        } else if (key == "dbname") {
            location.database = value;
        } else if (key == "user") {
            location.user = value;
        } else if (key == "password") {
            location.password = value;
        } else {
            const auto& known = recordUriParameters();
            if (std::find(known.begin(), known.end(), key) == known.end()) {
                why = showable(key) ? "its parameter \"" + key + "\" is not one libpq takes here"
                                    : "a parameter is not one libpq takes here";
                return false;
            }
            // Qt hands these to libpq as KEY=VALUE separated by ";".
            if (value.find(';') != std::string::npos) {
                why = "the value of its parameter \"" + key + "\" holds a \";\"";
                return false;
            }
            auto same = std::find_if(location.parameters.begin(), location.parameters.end(),
                                     [&](const auto& p) { return p.first == key; });
            if (same != location.parameters.end())
                same->second = value;
            else
                location.parameters.emplace_back(key, value);
        }
    }
    return pairHosts(hostList, portList, location.hosts, why);
}

}  // namespace

const std::vector<std::string_view>& recordUriParameters()
{
    // libpq's own keys (PostgreSQL 15's client), but for replication,
    // which makes a connection that runs no SQL, sslpassword, a secret
    // nothing here needs, and the obsolete requiressl.
    static const std::vector<std::string_view> keys = {
        "service", "passfile", "sslmode", "connect_timeout", "target_session_attrs", "application_name",
        "fallback_application_name", "hostaddr", "options", "client_encoding", "keepalives", "keepalives_idle",
        "keepalives_interval", "keepalives_count", "tcp_user_timeout", "channel_binding", "gssencmode",
        "sslcompression", "sslcert", "sslkey", "sslrootcert", "sslcrl", "sslcrldir", "sslsni", "requirepeer",
        "ssl_min_protocol_version", "ssl_max_protocol_version", "krbsrvname", "gsslib"};
    return keys;
}

std::string RecordLocation::parameter(std::string_view key) const
{
    for (const auto& [name, value] : parameters)
        if (name == key)
            return value;
    return {};
}

std::string RecordLocation::displayText() const
{
    if (kind == Kind::SqliteFile)
        return path;
    std::string text = "postgresql://";
    if (!user.empty())
        text += percentEncode(user, "!$&'()*+,;=") + "@";
    std::vector<std::pair<std::string, std::string>> query;
    const auto isSocket = [](const RecordHost& h) { return startsWith(h.host, "/") || startsWith(h.host, "@"); };
    const auto portText = [](const RecordHost& h) { return h.port != 0 ? std::to_string(h.port) : std::string(); };
    if (hosts.size() == 1 && isSocket(hosts[0])) {
        // A socket folder reads better as ?host=/run/postgresql than
        // encoded in the authority.
        query.emplace_back("host", hosts[0].host);
        if (hosts[0].port != 0)
            text += ":" + portText(hosts[0]);
    } else if (std::any_of(hosts.begin(), hosts.end(), isSocket)) {
        // Several, a socket among them: both lists in the query.
        std::string names;
        std::string ports;
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            names += (i ? "," : "") + hosts[i].host;
            ports += (i ? "," : "") + portText(hosts[i]);
        }
        query.emplace_back("host", names);
        if (std::any_of(hosts.begin(), hosts.end(), [](const RecordHost& h) { return h.port != 0; }))
            query.emplace_back("port", ports);
    } else {
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            const RecordHost& h = hosts[i];
            text += i ? "," : "";
            if (h.host.find(':') != std::string::npos)
                text += "[" + percentEncode(h.host, ":") + "]";
            else
                text += percentEncode(h.host, "!$&'()*+;=");
            if (h.port != 0)
                text += ":" + portText(h);
        }
    }
    if (!database.empty())
        text += "/" + percentEncode(database, "!$&'()*+,;=:@");
    query.insert(query.end(), parameters.begin(), parameters.end());
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (database.empty() && i == 0)
            text += "/";
        text += (i == 0 ? "?" : "&") + percentEncode(query[i].first, "") + "=" +
                percentEncode(query[i].second, "!$'()*+,;:@/");
    }
    return text;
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
    std::size_t schemeLength = 0;
    if (startsWith(text, "postgresql://"))
        schemeLength = 13;
    else if (startsWith(text, "postgres://"))
        schemeLength = 11;
    else {
        location.path = text.empty() ? defaultRecordPath() : std::string(text);
        return true;
    }
    location.kind = RecordLocation::Kind::PostgreSql;
    std::string why;
    if (parseUri(text.substr(schemeLength), location, why))
        return true;
    // The text repeated with whatever could be a password masked, and the
    // reason naming a part, never its value.
    error = "the record \"" + maskedText(text, schemeLength) + "\" is not of the form " + std::string(kUrlShape) +
            ": " + why;
    location = RecordLocation{};
    location.kind = RecordLocation::Kind::PostgreSql;
    return false;
}

std::string recordOpenFailure(const RecordLocation& location, const RecordError& error)
{
    if (!error.failed())
        return "cannot open the record " + location.displayText();
    RecordError named = error;
    if (named.record.empty())
        named.record = location.displayText();
    // A server that does not answer (yet) is an open that failed, as the
    // operator sees it; the kind still tells that it may pass.
    if (named.kind == RecordError::Kind::Unavailable)
        named.kind = RecordError::Kind::Open;
    return recordErrorText(named);
}

std::string maskedRecordText(std::string_view text)
{
    if (startsWith(text, "postgresql://"))
        return maskedText(text, 13);
    if (startsWith(text, "postgres://"))
        return maskedText(text, 11);
    return std::string(text);  // a file's path holds no password
}

}  // namespace halyard
