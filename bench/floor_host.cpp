// halyard-floor: the least any host can do for a run. Plays a transcript
// (bench/transcript.h) of a real run over a serial port: one write per
// exchange, then poll and read until the answer's bytes are in, with the
// handshake's fixed pauses and nothing else. Plain POSIX, no Qt, none of the
// project's code: the benchmark compares halyard-cli's whole-process time
// with this program's.
//   halyard-floor TRANSCRIPT PORT
// Exit status 0 when every answer came, 1 when one did not, 2 on bad input.
#include "bench/transcript.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace {

using halyard::bench::TranscriptStep;

constexpr int kAnswerTimeoutMs = 5000;   // far beyond any answer's time
constexpr int kDtrPulseMs = 3 * 10;      // set, purge and clear, 10 ms each
constexpr int kSyncIntervalMs = 10;      // an unanswered sync byte waits this long
constexpr std::uint8_t kSyncByte = 0x33;

void sleepMs(int ms)
{
    timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// Raw 8N1 at any rate (BOTHER), no flow control: what a host opens.
bool setLine(int fd, std::uint32_t rate)
{
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_iflag = 0;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = BOTHER | CS8 | CREAD | CLOCAL;
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &t) == 0;
}

bool writeAll(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, kAnswerTimeoutMs);
    }
    return true;
}

bool readCount(int fd, std::uint32_t count)
{
    std::uint8_t buffer[4096];
    std::uint32_t got = 0;
    while (got < count) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kAnswerTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const std::size_t want = std::min<std::size_t>(sizeof buffer, count - got);
        const ssize_t n = ::read(fd, buffer, want);
        if (n > 0)
            got += static_cast<std::uint32_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: halyard-floor TRANSCRIPT PORT\n", stderr);
        return 2;
    }
    const std::vector<TranscriptStep> steps = halyard::bench::loadTranscript(argv[1]);
    if (steps.empty()) {
        std::fprintf(stderr, "halyard-floor: %s is not a transcript\n", argv[1]);
        return 2;
    }
    int fd = -1;
    std::size_t index = 0;
    for (const TranscriptStep& step : steps) {
        ++index;
        switch (step.kind) {
        case TranscriptStep::Open:
            if (fd < 0)
                fd = ::open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0 || !setLine(fd, step.rate)) {
                std::fprintf(stderr, "halyard-floor: cannot open %s at %u: %s\n", argv[2], step.rate,
                             std::strerror(errno));
                return 1;
            }
            break;
        case TranscriptStep::DtrPulse:
            sleepMs(kDtrPulseMs);
            break;
        case TranscriptStep::Write:
            if (fd < 0 || !writeAll(fd, step.bytes)) {
                std::fprintf(stderr, "halyard-floor: write %zu failed\n", index);
                return 1;
            }
            if (step.back == 0 && step.bytes.size() == 1 && step.bytes[0] == kSyncByte)
                sleepMs(kSyncIntervalMs);
            else if (!readCount(fd, step.back)) {
                std::fprintf(stderr, "halyard-floor: step %zu: %u answer bytes did not come\n", index, step.back);
                return 1;
            }
            break;
        }
    }
    ::close(fd);
    return 0;
}
