// Port list from sysfs, plus registered simulators.
//
// Qt's QSerialPortInfo is not used: it opens every port of the 8250
// driver to probe whether a UART is behind it, which raises DTR and RTS on
// those ports. The sysfs "type" attribute of a serial-core port answers the
// same question without opening anything.
#include "link/port_enumeration.h"

#include "registry/sim_registry.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace halyard {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDisplaySeparator = "  ";

std::string displayTextOf(const std::string& label, const std::string& description)
{
    return description.empty() ? label : label + std::string(kDisplaySeparator) + description;
}

// Serial devices that the kernel registers without a parent device.
constexpr std::array<std::string_view, 3> kParentlessSerialPrefixes{
    "rfcomm",  // Bluetooth RFCOMM
    "tnt",     // tty0tty null-modem pairs
    "ttyGS",   // USB gadget serial
};
// A serial-core port whose "type" is this has no UART behind it.
constexpr std::string_view kPortTypeUnknown = "0";
// How far up the device tree a product name is looked for.
constexpr int kMaxParentLevels = 8;

std::string firstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    const auto notBlank = [](unsigned char c) { return !std::isspace(c); };
    line.erase(std::find_if(line.rbegin(), line.rend(), notBlank).base(), line.end());
    line.erase(line.begin(), std::find_if(line.begin(), line.end(), notBlank));
    return line;
}

// DEVNAME from the uevent file: the node's name below /dev.
std::string deviceNodeName(const fs::path& ttyDir, const std::string& fallback)
{
    std::ifstream in(ttyDir / "uevent");
    constexpr std::string_view kKey = "DEVNAME=";
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(kKey))
            return line.substr(kKey.size());
    }
    return fallback;
}

bool hasParentlessSerialName(const std::string& name)
{
    return std::any_of(kParentlessSerialPrefixes.begin(), kParentlessSerialPrefixes.end(),
                       [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// The USB product string of the device or the nearest parent that has one.
std::string productName(const fs::path& deviceLink)
{
    std::error_code ec;
    fs::path dir = fs::canonical(deviceLink, ec);
    for (int level = 0; !ec && level < kMaxParentLevels && dir.has_relative_path(); ++level) {
        if (dir.filename() == "devices")
            break;
        std::error_code missing;  // most levels have no product: not an error here
        if (fs::is_regular_file(dir / "product", missing))
            return firstLine(dir / "product");
        dir = dir.parent_path();
    }
    return {};
}

std::vector<PortInfo> sysfsSerialPorts(const fs::path& sysClassTty, const fs::path& devRoot)
{
    std::vector<PortInfo> ports;
    std::error_code ec;
    for (const fs::directory_entry& item : fs::directory_iterator(sysClassTty, ec)) {
        const fs::path ttyDir = item.path();
        const std::string name = ttyDir.filename().string();
        std::error_code itemEc;
        const bool hasDevice = fs::exists(ttyDir / "device", itemEc);
        // Virtual terminals, the console and pty masters have no device.
        if (!hasDevice && !hasParentlessSerialName(name))
            continue;
        if (fs::exists(ttyDir / "type", itemEc) && firstLine(ttyDir / "type") == kPortTypeUnknown)
            continue;
        const std::string nodeName = deviceNodeName(ttyDir, name);
        const fs::path node = devRoot / nodeName;
        if (!fs::exists(node, itemEc))
            continue;

        PortInfo entry;
        entry.name = nodeName;
        entry.devicePath = node.string();
        if (hasDevice)
            entry.description = productName(ttyDir / "device");
        entry.displayText = displayTextOf(entry.name, entry.description);
        ports.push_back(std::move(entry));
    }
    return ports;
}

}  // namespace

bool naturalLess(const std::string& a, const std::string& b)
{
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare the digit runs by value: without leading zeros, the
            // longer run is larger, equal lengths compare digit by digit.
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && isDigit(a[endA]))
                ++endA;
            while (endB < b.size() && isDigit(b[endB]))
                ++endB;
            std::size_t startA = i;
            std::size_t startB = j;
            while (startA + 1 < endA && a[startA] == '0')
                ++startA;
            while (startB + 1 < endB && b[startB] == '0')
                ++startB;
            const std::string_view runA(a.data() + startA, endA - startA);
            const std::string_view runB(b.data() + startB, endB - startB);
            if (runA.size() != runB.size())
                return runA.size() < runB.size();
            if (runA != runB)
                return runA < runB;
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return j < b.size();  // the shorter rest comes first
    return a < b;             // equal by value ("ttyS01" vs "ttyS1"): keep a strict order
}

std::vector<PortInfo> enumerateSerialPorts(const std::string& sysClassTty, const std::string& devRoot)
{
    std::vector<PortInfo> ports = sysfsSerialPorts(sysClassTty, devRoot);
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& x, const PortInfo& y) { return naturalLess(x.name, y.name); });
    return ports;
}

std::vector<PortInfo> enumeratePorts()
{
    std::vector<PortInfo> ports = enumerateSerialPorts();
    constexpr std::string_view kDevPrefix = "/dev/";
    for (const RegisteredSim& sim : listRegisteredSims()) {
        PortInfo entry;
        entry.name = sim.devicePath.starts_with(kDevPrefix) ? sim.devicePath.substr(kDevPrefix.size())
                                                            : sim.devicePath;
        entry.devicePath = sim.devicePath;
        entry.description = sim.description;
        entry.displayText = displayTextOf(sim.devicePath, sim.description);
        entry.simulated = true;
        ports.push_back(std::move(entry));
    }
    return ports;
}

}  // namespace halyard
