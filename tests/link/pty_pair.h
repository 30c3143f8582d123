// A pseudo-terminal pair that stands in for a serial adapter in the link
// tests: CSerialPort opens the slave (a real tty), the test plays the far
// end on the master. The test keeps a slave descriptor of its own open so
// that the pair survives the port being closed and reopened; it never reads
// from it (that would steal the port's bytes) and only queries the line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace halyard::test {

// Time limit of the peer's transfers: a guard against hangs, never reached
// when things work.
inline constexpr int kPeerTimeoutMs = 5000;

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return m_master >= 0 && m_slave >= 0; }
    const std::string& slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }
    int slaveFd() const { return m_slave; }

    // Sends bytes to the port; false when they could not all go in time.
    bool peerWrite(std::span<const std::uint8_t> bytes, int timeoutMs = kPeerTimeoutMs) const;
    // Reads up to `count` bytes that the port wrote, waiting at most timeoutMs.
    std::vector<std::uint8_t> peerRead(std::size_t count, int timeoutMs = kPeerTimeoutMs) const;
    // What fits at once without waiting (0 when the line is full).
    std::size_t peerWriteSome(std::span<const std::uint8_t> bytes) const;
    // Reads and drops whatever the port wrote so far; returns the count.
    std::size_t peerDiscard() const;
    // Waits until the port's input queue holds `count` bytes (sent bytes
    // reach the slave asynchronously).
    bool waitQueuedForPort(int count, int timeoutMs = kPeerTimeoutMs) const;
    int queuedForPort() const;
    // Closes the far end, as when an adapter is unplugged.
    void hangUp();
    // Descriptors of this process open on the slave, the test's own included.
    int openCountOfSlave() const;

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

// The line as the driver holds it, read on the peer's side with termios2 so
// that non-standard rates show as numbers.
struct LineState {
    std::uint32_t inputRate = 0;
    std::uint32_t outputRate = 0;
    int dataBits = 0;
    bool parity = false;
    bool oddParity = false;
    bool twoStopBits = false;
    bool hardwareFlow = false;
    bool softwareFlow = false;
    bool raw = false;  // no canonical input, no echo, no output processing
    bool ok = false;
};
LineState readLineState(int fd);

}  // namespace halyard::test
