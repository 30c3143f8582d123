// The station soak's primary, synchronous standby and proxy (soak_record.h).
#include "bench/soak_record.h"

#include "bench/soak_support.h"

#include <cstdlib>

namespace halyard::soak {

using test::PostgresCluster;

// Brings up a replicated PostgreSQL pair and steers it through a failover, asking the servers
// everything by running the psql program. The proxy is made last, once a synchronous standby is
// confirmed, and the station's URI and the description read its port, so they need a start that
// got that far. One flag, set during failover, decides which server later queries and the primary
// URI go to. Steps that can fail return false and leave the reason in the shared error text.
bool SoakRecord::start()
{
    if (!m_primary.start()) {
        m_error = "the primary: " + m_primary.error();
        return false;
    }
    if (!m_standby.makeStandby(m_primary, true)) {
        m_error = "the standby: " + m_standby.error();
        return false;
    }
    if (!waitForSynchronousStandby())
        return false;
    m_proxy = std::make_unique<test::TcpProxy>("127.0.0.1", m_primary.port());
    if (!m_proxy->start()) {
        m_error = "the proxy cannot listen";
        return false;
    }
    return true;
}

void SoakRecord::stop()
{
    // A start that failed early never made the proxy, so it may be null here.
    if (m_proxy)
        m_proxy->stop();
    m_standby.stop();
    m_primary.stop();
}

bool SoakRecord::waitForSynchronousStandby()
{
    // At most 300 tries with 100 ms pauses: about 30 s plus the time psql itself takes.
    for (int i = 0; i < 300; ++i) {
        const auto streaming = psql(m_primary.port(), "SELECT COUNT(*) FROM pg_stat_replication"
                                                      " WHERE state = 'streaming' AND sync_state = 'sync'");
        if (streaming && std::atoi(streaming->c_str()) == 1)
            return true;
        sleepMs(100);
    }
    m_error = "the standby does not stream synchronously";
    return false;
}

std::string SoakRecord::stationUrl() const
{
    return "postgresql://postgres@127.0.0.1:" + std::to_string(m_proxy->port()) + ",127.0.0.1:" +
           std::to_string(m_standby.port()) + "/postgres?target_session_attrs=read-write";
}

std::string SoakRecord::primaryUrl() const
{
    return primary().url();
}

std::optional<std::string> SoakRecord::psql(std::uint16_t port, const std::string& sql) const
{
    int status = 0;
    const auto out = capture("PGCONNECT_TIMEOUT=3 '" + PostgresCluster::binFolder() + "/psql' -h 127.0.0.1 -p " +
                                 std::to_string(port) + " -U postgres -d postgres -At -c \"" + sql + "\" 2>/dev/null",
                             status);
    // A non-zero wait status discards any output, so a failed statement is not taken for an empty
    // answer.
    if (!out || status != 0)
        return std::nullopt;
    return out;
}

std::optional<std::string> SoakRecord::query(const std::string& sql) const
{
    return psql(primary().port(), sql);
}

bool SoakRecord::startPrimary()
{
    if (!m_primary.start()) {
        m_error = "the primary did not start again: " + m_primary.error();
        return false;
    }
    return true;
}

bool SoakRecord::failOver()
{
    m_primary.stop();
    if (!m_standby.promote()) {
        m_error = "the standby was not promoted: " + m_standby.error();
        return false;
    }
    // Set before the next step, so queries go to the promoted server even if clearing the setting
    // fails.
    m_failedOver = true;
    // The new primary has no standby: commits must not wait for one.
    if (!psql(m_standby.port(), "ALTER SYSTEM SET synchronous_standby_names = ''\" -c \"SELECT pg_reload_conf()")) {
        m_error = "synchronous_standby_names could not be cleared on the promoted standby";
        return false;
    }
    return true;
}

std::string SoakRecord::describe() const
{
    return "primary on port " + std::to_string(m_primary.port()) + " behind a proxy on " +
           std::to_string(m_proxy->port()) + ", synchronous standby on " + std::to_string(m_standby.port());
}

}  // namespace halyard::soak
