// The misbehaving TCP proxy (tcp_proxy.h): non-blocking sockets, a buffer
// each way per connection, one poll() loop.
#include "tests/support/tcp_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <list>
#include <vector>

namespace halyard::test {

namespace {

constexpr std::size_t kBufferBytes = 256 * 1024;

void setNonBlocking(int fd)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// A connection to the target (blocking connect: the target is local).
int connectTo(const std::string& host, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd >= 0) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setNonBlocking(fd);
    }
    return fd;
}

struct Pair {
    int client = -1;
    int server = -1;
    std::string toServer;
    std::string toClient;
    bool clientDone = false;  // the client closed its side
    bool serverDone = false;
    // The pattern was sent: the server's answer is read and dropped.
    bool dropping = false;
    std::chrono::steady_clock::time_point droppingSince;
    std::string seen;  // the client's last bytes, for a pattern split across reads

    void closeAll()
    {
        if (client >= 0)
            ::close(client);
        if (server >= 0)
            ::close(server);
        client = server = -1;
    }
    bool finished() const
    {
        return client < 0 || server < 0 || (clientDone && toServer.empty()) || (serverDone && toClient.empty());
    }
};

// Reads what is there into `into`; false at the end of the stream or an error.
bool readInto(int fd, std::string& into)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            if (into.size() >= kBufferBytes)
                return true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

bool writeFrom(int fd, std::string& from)
{
    while (!from.empty()) {
        const ssize_t n = ::send(fd, from.data(), from.size(), MSG_NOSIGNAL);
        if (n > 0) {
            from.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
    return true;
}

}  // namespace

TcpProxy::TcpProxy(std::string targetHost, std::uint16_t targetPort)
    : m_targetHost(std::move(targetHost)), m_targetPort(targetPort)
{
}

TcpProxy::~TcpProxy()
{
    stop();
}

bool TcpProxy::start(std::uint16_t port)
{
    stop();
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 64) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_listener >= 0)
            ::close(m_listener);
        m_listener = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    setNonBlocking(m_listener);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return false;
    m_wakeRead = pipeFds[0];
    m_wakeWrite = pipeFds[1];
    setNonBlocking(m_wakeRead);
    setNonBlocking(m_wakeWrite);
    m_stop = false;
    m_accepted = 0;
    m_thread = std::thread([this] { run(); });
    return true;
}

void TcpProxy::stop()
{
    if (m_thread.joinable()) {
        m_stop = true;
        wake();
        m_thread.join();
    }
    for (int* fd : {&m_listener, &m_wakeRead, &m_wakeWrite})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

void TcpProxy::wake()
{
    if (m_wakeWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeWrite, &byte, 1);
    }
}

void TcpProxy::stall()
{
    m_stalled = true;
    wake();
}

void TcpProxy::resume()
{
    m_stalled = false;
    wake();
}

void TcpProxy::cut()
{
    m_cut = true;
    wake();
}

void TcpProxy::loseAnswerTo(std::string pattern)
{
    {
        std::lock_guard lock(m_mutex);
        m_pattern = std::move(pattern);
    }
    m_answerLost = false;
    wake();
}

void TcpProxy::run()
{
    std::list<Pair> pairs;
    std::vector<pollfd> fds;
    std::vector<Pair*> owners;  // per pollfd: the pair (null: listener or wake pipe)
    while (!m_stop) {
        if (m_cut.exchange(false)) {
            for (Pair& pair : pairs)
                pair.closeAll();
            pairs.clear();
        }
        const bool stalled = m_stalled.load();
        fds.clear();
        owners.clear();
        fds.push_back({m_wakeRead, POLLIN, 0});
        owners.push_back(nullptr);
        if (!stalled) {
            fds.push_back({m_listener, POLLIN, 0});
            owners.push_back(nullptr);
            for (Pair& pair : pairs) {
                short clientEvents = 0;
                short serverEvents = 0;
                if (!pair.dropping) {
                    if (!pair.clientDone && pair.toServer.size() < kBufferBytes)
                        clientEvents |= POLLIN;
                    if (!pair.toClient.empty())
                        clientEvents |= POLLOUT;
                }
                if (!pair.serverDone && (pair.dropping || pair.toClient.size() < kBufferBytes))
                    serverEvents |= POLLIN;
                if (!pair.toServer.empty())
                    serverEvents |= POLLOUT;
                fds.push_back({pair.client, clientEvents, 0});
                owners.push_back(&pair);
                fds.push_back({pair.server, serverEvents, 0});
                owners.push_back(&pair);
            }
        }
        ::poll(fds.data(), fds.size(), 100);
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (::read(m_wakeRead, drain, sizeof drain) > 0) {
            }
        }
        if (stalled || m_stop)
            continue;
        if (fds[1].revents & POLLIN) {
            for (;;) {
                const int client = ::accept(m_listener, nullptr, nullptr);
                if (client < 0)
                    break;
                const int server = connectTo(m_targetHost, m_targetPort);
                if (server < 0) {
                    ::close(client);  // the server is away: the client hears so at once
                    continue;
                }
                setNonBlocking(client);
                const int one = 1;
                ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                Pair pair;
                pair.client = client;
                pair.server = server;
                pairs.push_back(std::move(pair));
                ++m_accepted;
            }
        }
        std::string pattern;
        {
            std::lock_guard lock(m_mutex);
            pattern = m_pattern;
        }
        for (std::size_t i = 2; i + 1 < fds.size(); i += 2) {
            Pair& pair = *owners[i];
            const short clientEvents = fds[i].revents;
            const short serverEvents = fds[i + 1].revents;
            if (clientEvents & (POLLIN | POLLHUP | POLLERR)) {
                const std::size_t before = pair.toServer.size();
                if (!readInto(pair.client, pair.toServer))
                    pair.clientDone = true;
                if (!pattern.empty() && pair.toServer.size() > before) {
                    pair.seen += pair.toServer.substr(before);
                    if (pair.seen.find(pattern) != std::string::npos) {
                        pair.dropping = true;
                        pair.droppingSince = std::chrono::steady_clock::now();
                        std::lock_guard lock(m_mutex);
                        m_pattern.clear();
                        pattern.clear();
                    } else if (pair.seen.size() > pattern.size()) {
                        pair.seen.erase(0, pair.seen.size() - pattern.size());
                    }
                }
            }
            if (serverEvents & (POLLIN | POLLHUP | POLLERR)) {
                const std::size_t before = pair.toClient.size();
                if (!readInto(pair.server, pair.toClient))
                    pair.serverDone = true;
                if (pair.dropping && pair.toClient.size() > before) {
                    // The answer came: nobody hears it.
                    pair.toClient.clear();
                    pair.serverDone = true;
                }
            }
            if (!pair.toServer.empty() && !writeFrom(pair.server, pair.toServer))
                pair.serverDone = true, pair.toServer.clear();
            if (!pair.dropping && !pair.toClient.empty() && !writeFrom(pair.client, pair.toClient))
                pair.clientDone = true, pair.toClient.clear();
            if (pair.dropping && pair.toServer.empty() &&
                (pair.serverDone || std::chrono::steady_clock::now() - pair.droppingSince > std::chrono::seconds(5))) {
                pair.toClient.clear();
                m_answerLost = true;  // before the client hears the connection end
                pair.closeAll();
            }
        }
        // A side that ended: what is left goes, then both close.
        for (auto it = pairs.begin(); it != pairs.end();) {
            if (it->client < 0 || it->finished()) {
                it->closeAll();
                it = pairs.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Pair& pair : pairs)
        pair.closeAll();
}

}  // namespace halyard::test
