// Exact line rate of a tty through TCGETS2 (struct termios2 reports
// arbitrary rates set with BOTHER). Kept apart: the kernel's termios
// headers clash with the C library's <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cstdint>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace halyard::sim {

std::uint32_t readTtyRate(int fd)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    return t.c_ospeed != 0 ? t.c_ospeed : t.c_ispeed;
}

bool setTtyRate(int fd, std::uint32_t rate)
{
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace halyard::sim
