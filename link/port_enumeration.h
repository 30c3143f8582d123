// The list of ports an operator can choose: the serial ports of the system,
// in natural order (ttyS2 before ttyS10), then the running simulated targets.
// Listing never opens a port: opening a tty raises DTR and RTS, which resets
// a board whose reset is wired to them.
#pragma once

#include <string>
#include <vector>

namespace halyard {

struct PortInfo {
    std::string name;         // "ttyUSB0"
    std::string devicePath;   // "/dev/ttyUSB0": what CSerialPort::open takes
    std::string description;  // "CP2102 USB to UART Bridge Controller", may be empty
    std::string displayText;  // name (a simulator: its device path), two blanks, description
    bool simulated = false;
};

std::vector<PortInfo> enumeratePorts();

// The serial ports alone, found in the sysfs tty class (sysClassTty) with
// their device nodes under devRoot, in natural order. Reads only sysfs and
// directory entries.
std::vector<PortInfo> enumerateSerialPorts(const std::string& sysClassTty = "/sys/class/tty",
                                           const std::string& devRoot = "/dev");

// Natural order: runs of digits compare by value ("ttyS2" < "ttyS10").
bool naturalLess(const std::string& a, const std::string& b);

}  // namespace halyard
