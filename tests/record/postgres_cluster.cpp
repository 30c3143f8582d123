// Starts and stops a throwaway PostgreSQL server for the record tests.
#include "tests/record/postgres_cluster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace halyard::test {

namespace fs = std::filesystem;

// Runs a private PostgreSQL server through shell calls to initdb, pg_ctl and pg_basebackup, on one
// temporary folder that holds its data, socket and logs. start() makes folder and data once, then
// launches on a port; makeStandby() fills the data from a running primary instead. Both leave
// m_initialised, m_port and m_running for restart() and stop() to go by, and failures put their
// reason in m_error. A free port is found by binding a loopback socket to port 0 and reading back
// the kernel's choice; it is released again before the server binds it.
std::uint16_t freeLocalPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

std::string PostgresCluster::binFolder()
{
    std::vector<fs::path> folders;
    std::error_code error;
    // With an error_code the iterator of a missing folder is simply empty instead of throwing, so
    // a machine without PostgreSQL gets the empty result.
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", error))
        if (fs::exists(entry.path() / "bin" / "initdb") && fs::exists(entry.path() / "bin" / "pg_ctl"))
            folders.push_back(entry.path() / "bin");
    if (folders.empty())
        return {};
    // The newest version: compare the numbers, not the text (9 < 15).
    return std::max_element(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
               // The parent of bin is the version folder: /usr/lib/postgresql/15/bin compares as
               // 15.
               return std::atoi(a.parent_path().filename().c_str()) < std::atoi(b.parent_path().filename().c_str());
           })->string();
}

PostgresCluster::PostgresCluster()
    : m_bin(binFolder())
{
}

PostgresCluster::~PostgresCluster()
{
    // The server must be down before the folder it writes to is removed.
    stop();
    if (!m_folder.empty()) {
        std::error_code error;
        fs::remove_all(m_folder, error);
    }
}

std::string PostgresCluster::url() const
{
    return "postgresql://postgres@127.0.0.1:" + std::to_string(m_port) + "/postgres";
}

int PostgresCluster::run(const std::string& command) const
{
    // The prefix m_runAs is empty unless the tests run as root. It covers only the command: the
    // redirection is done by the calling shell, under the caller's own user.
    const std::string line = m_runAs + command + " >>" + m_folder + "/log 2>&1";
    return std::system(line.c_str());
}

bool PostgresCluster::start()
{
    if (m_bin.empty()) {
        m_error = "PostgreSQL is not installed (no /usr/lib/postgresql/*/bin/initdb)";
        return false;
    }
    if (!makeFolder())
        return false;
    // initdb refuses a data folder that already has content, so a later start() goes straight to
    // the launch and finds the earlier databases again.
    if (!m_initialised) {
        if (run(m_bin + "/initdb -D " + m_folder + "/data -A trust -U postgres -E UTF8 --no-sync") != 0) {
            m_error = "initdb failed; see " + m_folder + "/log";
            return false;
        }
        m_initialised = true;
    }
    // A server started again takes its port again, so that its clients find
    // it. A port that was free a moment ago may be taken by the time the
    // server binds it: try another.
    for (int attempt = 0; attempt < 3 && !m_running; ++attempt) {
        // The first attempt keeps a port from an earlier run; from the second on a new one is
        // drawn, so clients holding the old address no longer reach the server.
        if (attempt > 0 || m_port == 0)
            m_port = freeLocalPort();
        m_running = launch(m_port);
    }
    if (!m_running)
        m_error = "pg_ctl start failed; see " + m_folder + "/server.log";
    return m_running;
}

bool PostgresCluster::makeFolder()
{
    if (!m_folder.empty())
        return true;
    // mkdtemp writes the chosen name over the X's in place, hence the writable string, which
    // afterwards holds the real path.
    std::string pattern = (fs::temp_directory_path() / "halyard-pg-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        m_error = "cannot make a temporary folder";
        return false;
    }
    // Set before the change of owner, so that the destructor removes the folder even if that step
    // fails.
    m_folder = pattern;
    if (::geteuid() == 0) {
        // The server refuses to run as root: the folder goes to postgres.
        const passwd* user = ::getpwnam("postgres");
        if (!user || ::chown(m_folder.c_str(), user->pw_uid, user->pw_gid) != 0) {
            m_error = "running as root, and there is no postgres user to run the server as";
            return false;
        }
        m_runAs = "runuser -u postgres -- ";
    }
    return true;
}

bool PostgresCluster::makeStandby(const PostgresCluster& primary, bool synchronous)
{
    if (m_bin.empty() || !primary.running()) {
        m_error = "no primary to copy";
        return false;
    }
    if (!makeFolder())
        return false;
    // The same name goes into the standby's application_name and the primary's
    // synchronous_standby_names; the primary recognises the standby by this match.
    const std::string name = "halyard_standby_" + std::to_string(::getpid());
    if (run(m_bin + "/pg_basebackup -h 127.0.0.1 -p " + std::to_string(primary.port()) + " -U postgres -D " +
            m_folder + "/data -R -X stream --no-sync") != 0) {
        m_error = "pg_basebackup failed; see " + m_folder + "/log";
        return false;
    }
    m_initialised = true;
    {
        // The standby names itself, so that the primary can wait for it.
        std::ofstream conf(m_folder + "/data/postgresql.auto.conf", std::ios::app);
        // pg_basebackup -R has already written a primary_conninfo to this file. The last entry for
        // a setting wins, so the appended line replaces it.
        conf << "primary_conninfo = 'host=127.0.0.1 port=" << primary.port() << " user=postgres application_name="
             << name << "'\n";
    }
    for (int attempt = 0; attempt < 3 && !m_running; ++attempt) {
        m_port = freeLocalPort();
        m_running = launch(m_port);
    }
    if (!m_running) {
        m_error = "the standby did not start; see " + m_folder + "/server.log";
        return false;
    }
    // Done only once the standby runs, since from the reload on the primary's commits wait for it.
    // The inner block closes the file, so the reload reads both settings in full.
    if (synchronous) {
        std::ofstream conf(primary.m_folder + "/data/postgresql.auto.conf", std::ios::app);
        conf << "synchronous_standby_names = '" << name << "'\nsynchronous_commit = on\n";
    }
    if (synchronous && primary.run(m_bin + "/pg_ctl -D " + primary.m_folder + "/data reload") != 0) {
        m_error = "pg_ctl reload of the primary failed";
        return false;
    }
    return true;
}

bool PostgresCluster::promote()
{
    if (run(m_bin + "/pg_ctl -D " + m_folder + "/data -w -t 30 promote") != 0) {
        m_error = "pg_ctl promote failed; see " + m_folder + "/server.log";
        return false;
    }
    return true;
}

bool PostgresCluster::launch(std::uint16_t port)
{
    // The socket goes into the temporary folder, and -F turns fsync off, which is acceptable for
    // data that is thrown away.
    const std::string options =
        "-p " + std::to_string(port) + " -k " + m_folder + " -c listen_addresses=127.0.0.1 -F";
    // With -w pg_ctl returns only when the server is up or 30 seconds have passed, so exit code 0
    // means that clients can connect.
    return run(m_bin + "/pg_ctl -D " + m_folder + "/data -l " + m_folder + "/server.log -w -t 30 -o '" + options +
               "' start") == 0;
}

bool PostgresCluster::restart()
{
    if (!m_initialised || m_port == 0)
        return start();
    stop();
    m_running = launch(m_port);
    if (!m_running)
        m_error = "pg_ctl start on port " + std::to_string(m_port) + " failed; see " + m_folder + "/server.log";
    return m_running;
}

bool PostgresCluster::requirePassword(const std::string& role)
{
    // The first matching line of pg_hba.conf wins: the rule goes first.
    const std::string hba = m_folder + "/data/pg_hba.conf";
    // The old rules are read completely before the file is truncated below; each block closes its
    // stream before the next step needs the file.
    std::stringstream rules;
    {
        std::ifstream in(hba);
        rules << in.rdbuf();
    }
    {
        std::ofstream out(hba, std::ios::trunc);
        out << "host all " << role << " 127.0.0.1/32 scram-sha-256\n" << rules.str();
        if (!out) {
            m_error = "cannot write " + hba;
            return false;
        }
    }
    if (run(m_bin + "/pg_ctl -D " + m_folder + "/data reload") != 0) {
        m_error = "pg_ctl reload failed; see " + m_folder + "/log";
        return false;
    }
    return true;
}

void PostgresCluster::stop()
{
    // Makes a second stop harmless, as when the destructor follows a test that stopped the server
    // itself.
    if (!m_running)
        return;
    // An immediate stop skips the shutdown checkpoint, so the next start first recovers from the
    // write-ahead log.
    run(m_bin + "/pg_ctl -D " + m_folder + "/data -m immediate -w stop");
    m_running = false;
}

}  // namespace halyard::test
