// Reads a tty's settings with termios2, whose rate fields hold the rate as a
// number even when it has no B-constant (28800, 1382400, ...). Kept apart
// because the kernel's termios headers clash with <termios.h>.
#include "tests/link/pty_pair.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace halyard::test {

LineState readLineState(int fd)
{
    LineState state;
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return state;
    state.inputRate = tio.c_ispeed;
    state.outputRate = tio.c_ospeed;
    switch (tio.c_cflag & CSIZE) {
    case CS5: state.dataBits = 5; break;
    case CS6: state.dataBits = 6; break;
    case CS7: state.dataBits = 7; break;
    default: state.dataBits = 8; break;
    }
    state.parity = (tio.c_cflag & PARENB) != 0;
    state.oddParity = (tio.c_cflag & PARODD) != 0;
    state.twoStopBits = (tio.c_cflag & CSTOPB) != 0;
    state.hardwareFlow = (tio.c_cflag & CRTSCTS) != 0;
    state.softwareFlow = (tio.c_iflag & (IXON | IXOFF)) != 0;
    state.raw = (tio.c_lflag & (ICANON | ECHO)) == 0 && (tio.c_oflag & OPOST) == 0;
    state.ok = true;
    return state;
}

}  // namespace halyard::test
