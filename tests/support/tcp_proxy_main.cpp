// halyard-tcp-proxy: the tests' misbehaving TCP proxy (tcp_proxy.h) as a
// program of its own, for the soak and for trying a station by hand.
//
//   halyard-tcp-proxy TARGET_HOST TARGET_PORT [LISTEN_PORT]
//
// It listens on 127.0.0.1:LISTEN_PORT (any free port when not given),
// prints that port on a line of its own on standard output, and forwards
// to TARGET_HOST:TARGET_PORT until SIGTERM or SIGINT. Controlled by
// signals:
//   SIGUSR1  stall: nothing more is forwarded or accepted, every socket stays open
//   SIGUSR2  resume
//   SIGHUP   cut: every connection is closed at once
// Each is acknowledged on standard output ("stalled", "resumed", "cut").
#include "tests/support/tcp_proxy.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: halyard-tcp-proxy TARGET_HOST TARGET_PORT [LISTEN_PORT]\n");
        return 2;
    }
    const long target = std::strtol(argv[2], nullptr, 10);
    const long listen = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
    if (target <= 0 || target > 65535 || listen < 0 || listen > 65535) {
        std::fprintf(stderr, "halyard-tcp-proxy: a port is a number from 1 to 65535\n");
        return 2;
    }
    // The signals are taken by sigwait below, on this thread only: blocked
    // before the proxy's thread starts, so that it inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int s : {SIGUSR1, SIGUSR2, SIGHUP, SIGTERM, SIGINT})
        sigaddset(&signals, s);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    halyard::test::TcpProxy proxy(argv[1], static_cast<std::uint16_t>(target));
    if (!proxy.start(static_cast<std::uint16_t>(listen))) {
        std::fprintf(stderr, "halyard-tcp-proxy: cannot listen on 127.0.0.1:%ld\n", listen);
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(proxy.port()));
    std::fflush(stdout);
    for (;;) {
        int received = 0;
        if (sigwait(&signals, &received) != 0)
            continue;
        const char* said = nullptr;
        if (received == SIGUSR1) {
            proxy.stall();
            said = "stalled";
        } else if (received == SIGUSR2) {
            proxy.resume();
            said = "resumed";
        } else if (received == SIGHUP) {
            proxy.cut();
            said = "cut";
        } else {
            break;
        }
        std::printf("%s\n", said);
        std::fflush(stdout);
    }
    proxy.stop();
    return 0;
}
