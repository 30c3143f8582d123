// The record connections' watchdog (wait_guard.h): one thread for the
// process, asleep until the earliest deadline of the statements under way.
#include "record/wait_guard.h"

#include "record/record_connection.h"

#include <sqlite3.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace halyard {

class Watchdog {
public:
    static Watchdog& instance()
    {
        // Never destroyed: its thread sleeps through the program's exit.
        static auto* watchdog = new Watchdog;
        return *watchdog;
    }

    std::mutex mutex;

    // The guard's statement has a deadline (the lock held).
    void watch(WaitGuard* guard)
    {
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
        m_watched.insert(guard);
        guard->m_watched = true;
        m_wake.notify_all();
    }
    void unwatch(WaitGuard* guard)
    {
        m_watched.erase(guard);
        guard->m_watched = false;
    }

private:
    Watchdog() = default;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (m_watched.empty()) {
                m_wake.wait(lock);
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            auto next = std::chrono::steady_clock::time_point::max();
            for (auto it = m_watched.begin(); it != m_watched.end();) {
                WaitGuard* guard = *it;
                if (guard->m_deadline <= now) {
                    guard->m_expired = true;
                    guard->endWaitLocked();
                    guard->m_watched = false;
                    it = m_watched.erase(it);
                } else {
                    next = std::min(next, guard->m_deadline);
                    ++it;
                }
            }
            if (next != std::chrono::steady_clock::time_point::max())
                m_wake.wait_until(lock, next);
        }
    }

    std::condition_variable m_wake;
    std::set<WaitGuard*> m_watched;
    std::thread m_thread;
};

WaitGuard::~WaitGuard()
{
    detach();
}

void WaitGuard::attach(const QSqlDatabase& db, int limitMs, int sqliteBusyMs)
{
    Watchdog& watchdog = Watchdog::instance();
    std::lock_guard lock(watchdog.mutex);
    m_socket = connectionSocket(db);
    m_sqlite = sqliteHandle(db);
    m_limitMs = limitMs;
    m_busyMs = sqliteBusyMs;
    m_expired = false;
    if (m_sqlite)
        sqlite3_busy_handler(static_cast<sqlite3*>(m_sqlite), &WaitGuard::busyHandler, this);
}

void WaitGuard::detach()
{
    Watchdog& watchdog = Watchdog::instance();
    std::lock_guard lock(watchdog.mutex);
    watchdog.unwatch(this);
    m_armed = false;
    m_socket = -1;
    m_sqlite = nullptr;
}

void WaitGuard::setLimit(int limitMs)
{
    std::lock_guard lock(Watchdog::instance().mutex);
    m_limitMs = limitMs;
}

int WaitGuard::limitMs() const
{
    std::lock_guard lock(Watchdog::instance().mutex);
    return m_limitMs;
}

bool WaitGuard::begin()
{
    Watchdog& watchdog = Watchdog::instance();
    std::lock_guard lock(watchdog.mutex);
    if (m_aborted)
        return false;
    m_armed = true;
    m_busySince = {};
    if (m_limitMs > 0 && m_socket >= 0) {
        m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_limitMs);
        watchdog.watch(this);
    }
    return true;
}

void WaitGuard::end()
{
    Watchdog& watchdog = Watchdog::instance();
    std::lock_guard lock(watchdog.mutex);
    watchdog.unwatch(this);
    m_armed = false;
}

void WaitGuard::abort()
{
    Watchdog& watchdog = Watchdog::instance();
    std::lock_guard lock(watchdog.mutex);
    m_aborted = true;
    if (m_armed)
        endWaitLocked();
}

void WaitGuard::clearAbort()
{
    std::lock_guard lock(Watchdog::instance().mutex);
    m_aborted = false;
}

void WaitGuard::endWaitLocked()
{
    if (m_socket >= 0) {
#ifdef _WIN32
        ::shutdown(static_cast<SOCKET>(m_socket), SD_BOTH);
#else
        ::shutdown(m_socket, SHUT_RDWR);
#endif
    }
    if (m_sqlite)
        sqlite3_interrupt(static_cast<sqlite3*>(m_sqlite));
}

int WaitGuard::busyHandler(void* context, int count)
{
    // Called by SQLite on the guard's own thread while a statement waits
    // for another writer: try again a few milliseconds later, up to the
    // busy time-out, unless the wait was ended.
    auto* guard = static_cast<WaitGuard*>(context);
    if (guard->m_aborted)
        return 0;
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        guard->m_busySince = now;
    if (now - guard->m_busySince >= std::chrono::milliseconds(guard->m_busyMs))
        return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 5));
    return 1;
}

}  // namespace halyard
