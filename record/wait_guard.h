// A bound on how long a record connection waits for its server, kept from
// outside the waiting thread. The server's own limits (statement_timeout,
// lock_timeout) end a statement the server has, and TCP keepalives notice
// a peer that is gone; neither helps when the path to the server stalls
// with the connection still open (a proxy or a firewall that acknowledges
// every byte): the server never hears the statement, nor a cancel. So a
// statement still waiting `limit` after it began is ended by a watchdog
// thread that shuts the connection's socket down: the call returns at once
// with the connection lost, and the store opens a new one on its next call.
//
// abort() does the same at once from any thread (the operator's Ctrl-C) and
// refuses every wait after it until clearAbort(). On an SQLite connection it
// interrupts the statement under way and ends a wait for another writer's
// lock (the guard's own busy handler, which otherwise waits up to the busy
// time-out); SQLite statements have no other limit.
//
// The guard's owner calls attach, begin/end and detach on its own thread;
// abort and the watchdog act on the connection only between begin and end,
// under one lock, so a socket is never shut down after its connection closed.
#pragma once

#include <QSqlDatabase>

#include <atomic>
#include <chrono>

namespace halyard {

class WaitGuard {
public:
    WaitGuard() = default;
    ~WaitGuard();
    WaitGuard(const WaitGuard&) = delete;
    WaitGuard& operator=(const WaitGuard&) = delete;

    // Watches this open connection from now on: a statement may wait
    // `limitMs` for its answer (0: without limit); an SQLite connection
    // waits up to `sqliteBusyMs` for another writer.
    void attach(const QSqlDatabase& db, int limitMs, int sqliteBusyMs);
    // Before the connection closes.
    void detach();
    // The limit of the statements from now on (0: none).
    void setLimit(int limitMs);
    int limitMs() const;

    // A statement begins (its limit counts from now): false when aborted.
    bool begin();
    void end();

    // Any thread: ends the wait under way now, refuses every later one.
    void abort();
    void clearAbort();
    bool aborted() const { return m_aborted.load(); }
    // Whether the watchdog ended a statement since clearExpired().
    bool expired() const { return m_expired.load(); }
    void clearExpired() { m_expired = false; }

    // One statement's wait, begun and ended with the scope.
    class Wait {
    public:
        explicit Wait(WaitGuard* guard) : m_guard(guard), m_begun(!guard || guard->begin()) {}
        ~Wait()
        {
            if (m_guard && m_begun)
                m_guard->end();
        }
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;
        // False when the guard refused it (aborted): do not run the statement.
        bool begun() const { return m_begun; }

    private:
        WaitGuard* m_guard;
        bool m_begun;
    };

private:
    friend class Watchdog;
    static int busyHandler(void* guard, int count);
    // Shuts the socket down or interrupts the statement (the watchdog's lock held).
    void endWaitLocked();

    int m_socket = -1;
    void* m_sqlite = nullptr;
    int m_limitMs = 0;
    int m_busyMs = 0;
    bool m_armed = false;      // between begin and end
    bool m_watched = false;    // in the watchdog's list (armed with a limit)
    std::chrono::steady_clock::time_point m_deadline;
    std::chrono::steady_clock::time_point m_busySince;
    std::atomic<bool> m_aborted{false};
    std::atomic<bool> m_expired{false};
};

}  // namespace halyard
