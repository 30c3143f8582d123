// The station soak's record: a primary PostgreSQL server and its synchronous
// streaming standby, with a TCP proxy in front of the primary, named to the
// station by one URI with both hosts (the proxy's port first, then the
// standby's) and target_session_attrs=read-write. The standby's replication
// connection goes straight to the primary. What the soak does to it: the
// proxy stalls the stations' traffic and resumes it, the primary is stopped
// (immediate) and started again on its port, and the line fails over: the
// primary stopped for good, the standby promoted and left without a
// synchronous standby of its own, as a DBA would.
#pragma once

#include "tests/record/postgres_cluster.h"
#include "tests/support/tcp_proxy.h"

#include <memory>
#include <optional>
#include <string>

namespace halyard::soak {

class SoakRecord {
public:
    // Starts both servers and the proxy; false with error() set.
    bool start();
    void stop();
    const std::string& error() const { return m_error; }

    // The station's --record: both hosts, the primary behind the proxy.
    std::string stationUrl() const;
    // The server that is the primary now, straight (no proxy): for the
    // export and the soak's own queries.
    std::string primaryUrl() const;
    // psql's answer (unaligned, tuples only) to one statement on the
    // primary now; nothing when it does not answer.
    std::optional<std::string> query(const std::string& sql) const;

    void stall() { m_proxy->stall(); }
    void resume() { m_proxy->resume(); }
    void stopPrimary() { m_primary.stop(); }
    // Started again on its port; false with error() set.
    bool startPrimary();
    // The primary stopped for good; the standby promoted and its
    // synchronous_standby_names cleared. False with error() set.
    bool failOver();
    bool failedOver() const { return m_failedOver; }
    std::string describe() const;

private:
    const test::PostgresCluster& primary() const { return m_failedOver ? m_standby : m_primary; }
    std::optional<std::string> psql(std::uint16_t port, const std::string& sql) const;
    // Until the primary's commits are confirmed by a streaming synchronous standby.
    bool waitForSynchronousStandby();

    test::PostgresCluster m_primary;
    test::PostgresCluster m_standby;
    std::unique_ptr<test::TcpProxy> m_proxy;
    bool m_failedOver = false;
    std::string m_error;
};

}  // namespace halyard::soak
