// A throwaway PostgreSQL server for the tests: initdb and pg_ctl in a
// temporary folder, listening on a free local port and on a Unix socket in
// that folder with trust authentication (a password asked of the roles the
// test names), stopped and removed again by the destructor. As root the
// server runs as the postgres user (it refuses to run as root). A cluster
// may also be a real streaming standby of another (makeStandby), promoted
// to primary when the test fails over to it.
#pragma once

#include <cstdint>
#include <string>

namespace halyard::test {

class PostgresCluster {
public:
    PostgresCluster();
    ~PostgresCluster();

    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // The folder of initdb and pg_ctl (the newest /usr/lib/postgresql/*/bin),
    // empty when PostgreSQL is not installed.
    static std::string binFolder();

    // Starts the server (again on its port, once it had one); false with
    // error() set when it does not come up.
    bool start();
    void stop();
    // Stops the server (as a crash would: immediate) and starts it again on
    // the same port, so that clients keep their address; false with error()
    // set when it does not come back.
    bool restart();
    bool running() const { return m_running; }
    const std::string& error() const { return m_error; }

    std::uint16_t port() const { return m_port; }
    // The folder of the server's Unix socket.
    const std::string& socketFolder() const { return m_folder; }
    // From now on the role must give its password over TCP (scram-sha-256);
    // false with error() set when the server does not take the rule.
    bool requirePassword(const std::string& role);

    // Makes this cluster a streaming standby of `primary` (pg_basebackup -R
    // from it) and starts it on a port of its own. Synchronous: the primary
    // waits for it on every commit (synchronous_standby_names naming it,
    // synchronous_commit on); the primary's next commits wait until it
    // streams. False with error() set.
    bool makeStandby(const PostgresCluster& primary, bool synchronous);
    // A standby becomes a primary (pg_ctl promote, waiting until it is).
    bool promote();
    // postgresql://postgres@127.0.0.1:PORT/postgres
    std::string url() const;

private:
    int run(const std::string& command) const;
    // The temporary folder, made (and given to postgres as root) once.
    bool makeFolder();
    // pg_ctl start on that port; true when the server is up.
    bool launch(std::uint16_t port);

    std::string m_bin;
    std::string m_folder;
    std::string m_runAs;  // "runuser -u postgres -- " as root
    std::uint16_t m_port = 0;
    bool m_initialised = false;
    bool m_running = false;
    std::string m_error;
};

// A local TCP port that nothing listens on right now.
std::uint16_t freeLocalPort();

}  // namespace halyard::test
