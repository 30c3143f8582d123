// The simulator's end of a pseudo-terminal. The slave side is what a host
// opens as its serial port; we hold one slave descriptor ourselves so that
// hosts can close and reopen it (without it the master sees EIO and poll
// spins once the last host has gone).
//
// What the host does to its line is learnt from the kernel: packet mode on
// the master, with EXTPROC set in the slave's settings, reports every change
// of the host's termios and every flush; TCGETS2 gives the exact rate; an
// inotify watch on the slave device counts the host's opens and closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace halyard::sim {

class PtyPort {
public:
    PtyPort() = default;
    ~PtyPort();
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    // Creates the pty with the slave raw at initialRate; false with a reason.
    bool create(std::uint32_t initialRate, std::string& error);
    // Closes the pty as an unplugged adapter goes: the slave device vanishes
    // and hosts that still have it open get errors. create() makes a new one.
    void close();
    bool isOpen() const { return m_master >= 0; }

    const std::string& slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }
    int notifyFd() const { return m_notify; }  // -1 when host opens cannot be seen

    // One read from the master in packet mode.
    struct Packet {
        enum Kind { None, Data, Control, Failed } kind = None;
        std::size_t size = 0;       // Data: bytes at the start of the buffer
        bool lineChanged = false;   // Control: the host changed its termios
        bool purged = false;        // Control: the host flushed a direction
    };
    Packet read(std::uint8_t* buffer, std::size_t capacity);
    // Non-blocking write towards the host; bytes taken, or -1 with errno set.
    long write(const std::uint8_t* bytes, std::size_t count);

    // The host's line rate (output speed of the slave's termios); 0 if unknown.
    std::uint32_t lineRate() const;
    // Puts EXTPROC back when a host has cleared it (else its later line
    // changes would go unreported).
    void keepReportingLineChanges();

    // Processes pending open/close notifications of the slave device.
    struct HostChange {
        int hosts = 0;          // host descriptors open now (1 when it cannot be told)
        bool wentIdle = false;  // the last host closed it (maybe to reopen at once)
        bool cameBack = false;  // a host opened it while none had it open
    };
    HostChange hostChanges();
    bool canSeeHosts() const { return m_notify >= 0; }

    // A host has gone: drop what it did not read, so that the next one does
    // not get stale answers.
    void discardHostInput();
    // No host has the port: clear the exclusive-open flag a host set (so the
    // next one can open it even after that host crashed).
    void clearExclusive();

private:
    int m_master = -1;
    int m_held = -1;
    int m_notify = -1;
    int m_hostOpens = 0;
    bool m_ignoreNextFlushRead = false;  // our own discard of the host's input
    std::string m_slavePath;
};

// TCGETS2 on a tty: its exact output (and input) rate; 0 on failure.
std::uint32_t readTtyRate(int fd);
// TCSETS2 with BOTHER: sets both rates of a tty exactly.
bool setTtyRate(int fd, std::uint32_t rate);

}  // namespace halyard::sim
