// A TCP proxy for the tests and the soak, between the record's clients and
// its server, that a test can make misbehave the way a network does: stall
// (stop forwarding in both directions and accept no one, every socket kept
// open, as a path that silently drops traffic while the kernel still
// acknowledges it), resume, cut (close every connection at once), or lose
// one answer: the next time a client sends bytes holding a pattern (a
// COMMIT), they reach the server, and the server's answer is read and
// dropped before both sides are closed, so the client never learns whether
// it was done.
//
// One thread with poll() does all the forwarding; it listens on
// 127.0.0.1 (port 0: any free one). Plain POSIX: no Qt, usable from any
// program (tcp_proxy_main.cpp is halyard-tcp-proxy, the soak's).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace halyard::test {

class TcpProxy {
public:
    TcpProxy(std::string targetHost, std::uint16_t targetPort);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    // Listens on 127.0.0.1:`port` and starts forwarding; false when the
    // port cannot be had.
    bool start(std::uint16_t port = 0);
    void stop();
    std::uint16_t port() const { return m_port; }

    void stall();
    void resume();
    // Closes every connection now (new ones are taken as before).
    void cut();
    // The next client bytes holding `pattern` reach the server; its answer is lost.
    void loseAnswerTo(std::string pattern);
    // Whether that answer has been lost yet.
    bool answerLost() const { return m_answerLost.load(); }
    // Connections taken since start().
    unsigned accepted() const { return m_accepted.load(); }
    bool stalled() const { return m_stalled.load(); }

private:
    void run();
    void wake();

    std::string m_targetHost;
    std::uint16_t m_targetPort;
    std::uint16_t m_port = 0;
    int m_listener = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_stalled{false};
    std::atomic<bool> m_cut{false};
    std::atomic<bool> m_answerLost{false};
    std::atomic<unsigned> m_accepted{0};
    std::mutex m_mutex;
    std::string m_pattern;  // under m_mutex
};

}  // namespace halyard::test
