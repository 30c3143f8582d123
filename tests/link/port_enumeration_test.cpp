// The port list: serial ports found in a sysfs tree without opening any of
// them, natural order, and simulators from the registry appended.
#include "link/port_enumeration.h"
#include "registry/sim_registry.h"
#include "tests/link/pty_pair.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halyard::test {
namespace {

namespace fs = std::filesystem;

TEST(NaturalOrder, NumbersCompareByValue)
{
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // Digit runs compare as numbers, so 7 in "ttyS007" comes before 8. When the values are equal,
    // more leading zeros sort first, so "ttyS01" and "ttyS1" still have a definite order. A name
    // that is a prefix of another comes first, and equal names are not less, as sorting requires.
    // The first difference decides: in "a10b" against "a9c" the numbers settle it before the
    // letters are reached.
    const Case cases[] = {
        {"ttyS2", "ttyS10", true},     {"ttyS10", "ttyS2", false},   {"ttyS1", "ttyS1", false},
        {"ttyACM0", "ttyS0", true},    {"ttyS9", "ttyUSB0", true},   {"ttyUSB0", "ttyUSB1", true},
        {"ttyUSB", "ttyUSB0", true},   {"ttyUSB0", "ttyUSB", false}, {"ttyS007", "ttyS8", true},
        {"ttyS01", "ttyS1", true},     {"ttyS1", "ttyS01", false},   {"rfcomm0", "ttyS0", true},
        {"a2b10", "a2b9", false},      {"a10b", "a9c", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

// A small sysfs tty class with the device nodes beside it.
class FakeSysfs {
public:
    FakeSysfs()
    {
        // Everything is created below the temporary folder, which QTemporaryDir removes with the
        // fixture.
        root = fs::path(dir.path().toStdString());
        fs::create_directories(root / "class/tty");
        fs::create_directories(root / "dev");
    }

    // A tty below devicePath (relative to devices/); deviceLink: where its
    // "device" points, relative to devices/ (none for a parentless tty).
    void addTty(const std::string& name, const std::string& devicePath, std::optional<std::string> deviceLink,
                std::optional<std::string> type = std::nullopt, bool withNode = true)
    {
        // The real directory lies under devices/, and class/tty only holds a link to it, as in
        // sysfs. With devicePath "pnp0/00:00", ttyS0 ends up in devices/pnp0/00:00/tty/ttyS0.
        const fs::path ttyDir = root / "devices" / devicePath / "tty" / name;
        fs::create_directories(ttyDir);
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the listing reads it.
        std::ofstream(ttyDir / "uevent") << "MAJOR=188\nMINOR=0\nDEVNAME=" << name << "\n";
        if (type)
            std::ofstream(ttyDir / "type") << *type << "\n";
        if (deviceLink)
            fs::create_directory_symlink(root / "devices" / *deviceLink, ttyDir / "device");
        fs::create_directory_symlink(ttyDir, root / "class/tty" / name);
        // A plain file stands for the device node. That is enough for a check that it exists, and
        // opening it still raises an inotify event.
        if (withNode)
            std::ofstream(root / "dev" / name).put('\0');
    }
    void addProduct(const std::string& devicePath, const std::string& product)
    {
        fs::create_directories(root / "devices" / devicePath);
        std::ofstream(root / "devices" / devicePath / "product") << product << "\n";
    }
    std::string classTty() const { return (root / "class/tty").string(); }
    std::string dev() const { return (root / "dev").string(); }

    QTemporaryDir dir;
    fs::path root;
};

TEST(SerialPortList, ComesFromSysfsWithProductNamesInNaturalOrder)
{
    FakeSysfs sys;
    ASSERT_TRUE(sys.dir.isValid());
    const std::string usb = "pci0000:00/0000:00:14.0/usb1/";
    // The product file sits at different heights above the tty's device: two levels up for
    // ttyUSB0, one level up for ttyACM0. The listing has to find it in both cases.
    sys.addProduct(usb + "1-2", "CP2102 USB to UART Bridge Controller");
    sys.addTty("ttyUSB0", usb + "1-2/1-2:1.0/ttyUSB0", usb + "1-2/1-2:1.0/ttyUSB0");
    sys.addProduct(usb + "1-3", "USB Serial");
    sys.addTty("ttyACM0", usb + "1-3/1-3:1.0", usb + "1-3/1-3:1.0");
    sys.addTty("ttyUSB1", usb + "1-4/1-4:1.0/ttyUSB1", usb + "1-4/1-4:1.0/ttyUSB1", std::nullopt,
               false);                                                     // no device node: gone
    sys.addTty("ttyS0", "pnp0/00:00", "pnp0/00:00", "4");                  // a 16550A
    sys.addTty("ttyS1", "platform/serial8250", "platform/serial8250", "0");  // no UART behind it
    sys.addTty("ttyS10", "platform/serial8250", "platform/serial8250", "4");
    sys.addTty("ttyS2", "platform/serial8250", "platform/serial8250", "4");
    sys.addTty("tty0", "virtual/tty", std::nullopt);                       // a virtual terminal
    // Set up exactly like tty0 apart from its name, yet this one must be listed and tty0 must not,
    // so a missing "device" link alone cannot rule a tty out.
    sys.addTty("rfcomm0", "virtual/tty", std::nullopt);                    // Bluetooth serial

    // Listing must not open a device node, not even to probe it.
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    // The watch starts only after the nodes are written, so the fixture's own opens do not count.
    // Looking a node up with stat raises neither of these events.
    ASSERT_GE(::inotify_add_watch(watcher, sys.dev().c_str(), IN_OPEN | IN_ACCESS), 0);

    const std::vector<PortInfo> ports = enumerateSerialPorts(sys.classTty(), sys.dev());

    // The kernel fills the buffer with inotify_event records, hence the alignment.
    alignas(inotify_event) char events[4096];
    // With nothing queued, the non-blocking read returns -1 at once; a blocking descriptor would
    // hang here in the good case.
    EXPECT_LE(::read(watcher, events, sizeof events), 0) << "a device node was opened";
    ::close(watcher);

    std::vector<std::string> texts;
    for (const PortInfo& p : ports) {
        texts.push_back(p.displayText);
        EXPECT_FALSE(p.simulated);
        EXPECT_EQ(p.devicePath, (fs::path(sys.dev()) / p.name).string());
    }
    // ttyUSB1 (no node), ttyS1 (type 0) and tty0 are left out. Ports without a product show the
    // bare name, and ttyS2 comes before ttyS10.
    const std::vector<std::string> expected{
        "rfcomm0",
        "ttyACM0  USB Serial",
        "ttyS0",
        "ttyS2",
        "ttyS10",
        "ttyUSB0  CP2102 USB to UART Bridge Controller",
    };
    EXPECT_EQ(texts, expected);
    const auto usb0 = std::find_if(ports.begin(), ports.end(), [](const auto& p) { return p.name == "ttyUSB0"; });
    ASSERT_NE(usb0, ports.end());
    EXPECT_EQ(usb0->description, "CP2102 USB to UART Bridge Controller");
}

TEST(SerialPortList, AMissingSysfsGivesAnEmptyList)
{
    EXPECT_TRUE(enumerateSerialPorts("/nonexistent/class/tty", "/dev").empty());
}

// Simulators register in a private folder for these tests.
class PortListWithSimulators : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtimeDir.isValid());
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv("XDG_RUNTIME_DIR"))
            savedRuntimeDir = old;
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit().constData(), 1);
        ASSERT_TRUE(pty.ok()) << "cannot create a pseudo-terminal";
    }
    void TearDown() override
    {
        // The optional keeps "not set" apart from "set to empty", so later tests see the
        // environment exactly as it was.
        if (savedRuntimeDir)
            ::setenv("XDG_RUNTIME_DIR", savedRuntimeDir->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }

    // The result points into the given vector and is valid only as long as that lives. On a
    // temporary list it may only be compared with null.
    static const PortInfo* find(const std::vector<PortInfo>& ports, const std::string& devicePath)
    {
        const auto it = std::find_if(ports.begin(), ports.end(),
                                     [&](const PortInfo& p) { return p.devicePath == devicePath; });
        return it == ports.end() ? nullptr : &*it;
    }

    QTemporaryDir runtimeDir;
    std::optional<std::string> savedRuntimeDir;
    PtyPair pty;
};

TEST_F(PortListWithSimulators, APtyIsListedOnlyWhileASimulatorAnnouncesIt)
{
    // The pseudo-terminal already exists at this point, so its mere presence must not put it in
    // the list.
    EXPECT_EQ(find(enumeratePorts(), pty.slavePath()), nullptr);

    const std::string entry = registerSim(pty.slavePath(), "KX40x simulator");
    ASSERT_FALSE(entry.empty());
    // The list is kept in a variable because sim points into it and is read below.
    const std::vector<PortInfo> ports = enumeratePorts();
    const PortInfo* sim = find(ports, pty.slavePath());
    ASSERT_NE(sim, nullptr);
    EXPECT_TRUE(sim->simulated);
    // The name is the path without "/dev/": a slave at /dev/pts/5 would be called "pts/5".
    EXPECT_EQ(sim->name, pty.slavePath().substr(std::string("/dev/").size()));
    EXPECT_EQ(sim->description, "KX40x simulator");
    // Simulators show the full path, where the real ports above show only their name.
    EXPECT_EQ(sim->displayText, pty.slavePath() + "  KX40x simulator");
    EXPECT_EQ(&ports.back(), sim) << "simulators follow the real ports";

    unregisterSim(entry);
    EXPECT_EQ(find(enumeratePorts(), pty.slavePath()), nullptr);
}

TEST_F(PortListWithSimulators, ASimulatorWhoseProcessEndedIsDropped)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips the exit handlers and stream buffers the child inherited from the test process,
    // which would otherwise run or be written twice.
    if (child == 0)
        ::_exit(0);
    // The child must be reaped before the listing: until then it remains as a zombie and its
    // process id still counts as existing.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    const fs::path folder = simRegistryFolder();
    fs::create_directories(folder);
    // The entry is written by hand so that its file name can carry the dead child's id; path and
    // description follow, one per line. The pseudo-terminal itself is still open, so only the
    // ended process can be the reason to drop the entry.
    std::ofstream(folder / (std::to_string(child) + ".port")) << pty.slavePath() << "\nKX40x simulator\n";

    EXPECT_EQ(find(enumeratePorts(), pty.slavePath()), nullptr);
}

}  // namespace
}  // namespace halyard::test
