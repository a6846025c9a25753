// The platform's serial ports: the device listing against this machine's real ttys and real
// pseudo-terminals, the port folder and its one reader, the COM map, and the claims of COM names
// by processes (real child processes, for two claimers of one COMn and for the claim a killed
// process leaves behind).
//
// A machine without USB serial adapters shows no USB ids, serial numbers or /dev/serial/by-id
// names: those fields are checked on whatever adapters the machine has, and the test says when
// it had none.
#include "platform/SerialPorts.h"

#include "platform/PortMap.h"
#include "platform/emulation/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A port folder of this test's own as the process's port folder, the earlier setting restored
// afterwards.
class PortFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = lcwin::ComPortFolder();
        folder = ::testing::TempDir() + "lc-serial-ports-" + std::to_string(::getpid());
        fs::remove_all(folder);
        ASSERT_TRUE(lcwin::SetComPortFolder(folder));
    }
    void TearDown() override {
        if (saved.empty())
            ::unsetenv("LIGHTCONTROL_PORT_DIR");
        else
            ::setenv("LIGHTCONTROL_PORT_DIR", saved.c_str(), 1);
        fs::remove_all(folder);
    }
    std::string Link(int port) const { return folder + "/COM" + std::to_string(port); }

    std::string saved;
    std::string folder;
};

const lcwin::SerialDevice* Find(const std::vector<lcwin::SerialDevice>& devices,
                                const std::string& path) {
    for (const auto& dev : devices)
        if (dev.path == path)
            return &dev;
    return nullptr;
}

TEST(SerialPortsListing, MachineDevicesAreTheTtysWithHardwareAndTheirFieldsHold) {
    const auto devices = lcwin::ListSerialDevices();
    const std::regex hex4("[0-9a-f]{4}");
    bool sawUsb = false;
    for (const auto& dev : devices) {
        SCOPED_TRACE(dev.path);
        std::error_code ec;
        EXPECT_TRUE(fs::is_character_file(dev.path, ec));
        EXPECT_TRUE(dev.kind == "usb" || dev.kind == "acm" || dev.kind == "uart" ||
                    dev.kind == "pty" || dev.kind == "other");
        // Virtual consoles have no hardware behind them.
        EXPECT_FALSE(std::regex_match(dev.path, std::regex("/dev/tty[0-9]*")));
        if (dev.kind == "usb" || dev.kind == "acm") {
            sawUsb = true;
            EXPECT_TRUE(std::regex_match(dev.vendor, hex4)) << dev.vendor;
            EXPECT_TRUE(std::regex_match(dev.product, hex4)) << dev.product;
        } else {
            EXPECT_TRUE(dev.vendor.empty() && dev.product.empty() && dev.serial.empty());
        }
        for (const auto& id : dev.byId) {
            EXPECT_EQ(id.rfind("/dev/serial/by-id/", 0), 0u) << id;
            EXPECT_TRUE(fs::equivalent(id, dev.path, ec)) << id;
        }
    }
    EXPECT_TRUE(std::is_sorted(devices.begin(), devices.end(),
                               [](const auto& a, const auto& b) { return a.path < b.path; }));
    // The device database is the kernel's view: every tty there with a device behind it and a
    // node in /dev is listed.
    std::error_code ec;
    size_t withHardware = 0;
    for (const auto& entry : fs::directory_iterator("/sys/class/tty", ec)) {
        const std::string name = entry.path().filename().string();
        if (!fs::exists(entry.path() / "device", ec) || !fs::exists("/dev/" + name, ec))
            continue;
        ++withHardware;
        EXPECT_NE(Find(devices, "/dev/" + name), nullptr) << name << " is missing";
    }
    if (!sawUsb)
        std::printf("note: no USB serial adapter on this machine: USB ids, serial numbers and "
                    "by-id names were not seen (%zu ttys with hardware)\n",
                    withHardware);
}

TEST_F(PortFolderTest, PseudoTerminalsAreListedWhileAComNameReachesThem) {
    lcwin::PseudoTerminal mapped, unmapped;
    ASSERT_TRUE(mapped.IsOpen() && unmapped.IsOpen());
    std::string message;
    ASSERT_TRUE(lcwin::MapComPort(12, mapped.SlavePath(), message)) << message;
    ASSERT_TRUE(lcwin::MapComPort(13, mapped.SlavePath(), message)) << message;

    auto devices = lcwin::ListSerialDevices();
    const lcwin::SerialDevice* dev = Find(devices, mapped.SlavePath());
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->kind, "pty");
    EXPECT_TRUE(dev->vendor.empty());
    EXPECT_EQ(Find(devices, unmapped.SlavePath()), nullptr);
    EXPECT_EQ(lcwin::ComPortsReaching(mapped.SlavePath()), (std::vector<int>{12, 13}));
    EXPECT_TRUE(lcwin::ComPortsReaching(unmapped.SlavePath()).empty());

    ASSERT_TRUE(lcwin::MapComPort(12, "", message)) << message;
    ASSERT_TRUE(lcwin::MapComPort(13, "", message)) << message;
    EXPECT_EQ(Find(lcwin::ListSerialDevices(), mapped.SlavePath()), nullptr);
}

TEST_F(PortFolderTest, TheFolderIsTheVariableAndEveryComNameFollowsIt) {
    struct Case {
        const char* value; // null: unset
        std::string folder;
        std::string com3;
    } cases[] = {
        {nullptr, "", "/dev/ttyS2"},
        {"", "", "/dev/ttyS2"},
        {"/srv/ports", "/srv/ports", "/srv/ports/COM3"},
        {"/srv/ports/", "/srv/ports/", "/srv/ports/COM3"},
        // Relative: it would depend on the working folder, so it leads nowhere.
        {"ports", "ports", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            ::setenv("LIGHTCONTROL_PORT_DIR", c.value, 1);
        else
            ::unsetenv("LIGHTCONTROL_PORT_DIR");
        EXPECT_EQ(lcwin::ComPortFolder(), c.folder);
        EXPECT_EQ(std::string(lcwin::ResolveComPortPath("COM3").GetString()), c.com3);
    }
    EXPECT_FALSE(lcwin::SetComPortFolder("relative/ports"));
    EXPECT_EQ(lcwin::ComPortFolder(), "ports") << "a refused folder changed the setting";
    // The setting reaches the programs this process starts.
    ASSERT_TRUE(lcwin::SetComPortFolder(folder));
    std::string seen;
    if (FILE* child = ::popen("printf %s \"$LIGHTCONTROL_PORT_DIR\"", "r")) {
        char buffer[512];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, child))
            seen.append(buffer, n);
        ::pclose(child);
    }
    EXPECT_EQ(seen, folder);
    ASSERT_TRUE(lcwin::SetComPortFolder(""));
    EXPECT_EQ(lcwin::ComPortFolder(), "");
}

TEST_F(PortFolderTest, MapTakesTerminalsOnlyAndReplacesOrRemovesTheEntry) {
    std::string message;
    const std::string regular = folder + "-file";
    std::ofstream(regular) << "x";
    for (const std::string& device : {std::string("/dev/null"), regular, std::string("/tmp"),
                                      std::string("/dev/no-such-tty")}) {
        EXPECT_FALSE(lcwin::MapComPort(3, device, message)) << device;
        EXPECT_NE(message.find(device), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(fs::symlink_status(Link(3)))) << device;
    }
    fs::remove(regular);
    EXPECT_FALSE(lcwin::MapComPort(0, "/dev/null", message));
    EXPECT_NE(message.find("start at 1"), std::string::npos) << message;

    lcwin::PseudoTerminal first, second;
    ASSERT_TRUE(first.IsOpen() && second.IsOpen());
    ASSERT_TRUE(lcwin::MapComPort(3, first.SlavePath(), message)) << message;
    EXPECT_EQ(fs::read_symlink(Link(3)), fs::path(first.SlavePath()));
    ASSERT_TRUE(lcwin::MapComPort(3, second.SlavePath(), message)) << message;
    EXPECT_EQ(fs::read_symlink(Link(3)), fs::path(second.SlavePath()));
    EXPECT_NE(message.find("COM3 -> " + second.SlavePath()), std::string::npos) << message;
    // Nothing but the entry is left in the folder.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++files;
    EXPECT_EQ(files, 1u);
    ASSERT_TRUE(lcwin::MapComPort(3, "", message)) << message;
    EXPECT_FALSE(fs::exists(fs::symlink_status(Link(3))));

    ASSERT_TRUE(lcwin::SetComPortFolder(""));
    EXPECT_FALSE(lcwin::MapComPort(3, first.SlavePath(), message));
    EXPECT_NE(message.find("LIGHTCONTROL_PORT_DIR"), std::string::npos) << message;
}

// A process of its own that claims COMn when told to go, reports the outcome (one byte: 'y'
// claimed, 'r' refused, 'f' failed) and then holds on until told to end (it releases then), or
// is killed.
class Claimer {
public:
    Claimer(int port, const std::string& device, const std::string& what) {
        if (::pipe(m_go) < 0 || ::pipe(m_result) < 0 || ::pipe(m_hold) < 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(m_go[1]);
            ::close(m_result[0]);
            ::close(m_hold[1]);
            char byte;
            (void)!::read(m_go[0], &byte, 1); // until the parent says go
            std::string message;
            bool refused = false;
            const bool claimed = lcwin::ClaimComPort(port, device, what, message, refused);
            const char outcome = claimed ? 'y' : refused ? 'r' : 'f';
            (void)!::write(m_result[1], &outcome, 1);
            (void)!::read(m_hold[0], &byte, 1);
            if (claimed)
                lcwin::ReleaseComPort(port, device);
            ::_exit(0);
        }
        ::close(m_go[0]);
        ::close(m_result[1]);
        ::close(m_hold[0]);
    }
    ~Claimer() {
        End();
        CloseOnce(m_go[1]);
        CloseOnce(m_result[0]);
        CloseOnce(m_hold[1]);
    }
    bool Started() const { return m_pid > 0; }
    long Pid() const { return m_pid; }
    void Go() { Signal(m_go[1]); }
    char Outcome() {
        char outcome = '?';
        if (::read(m_result[0], &outcome, 1) != 1)
            outcome = '?';
        return outcome;
    }
    // Lets the claimer release and leave.
    void End() {
        if (m_pid > 0)
            Signal(m_hold[1]);
        Reap();
    }
    // Ends the claimer without its release, as a crash would.
    void Kill() {
        if (m_pid > 0)
            ::kill(m_pid, SIGKILL);
        Reap();
    }

private:
    // A byte rather than the pipe's end: the claimers started later hold copies of its write end.
    static void Signal(int fd) {
        const char byte = 1;
        if (fd >= 0)
            (void)!::write(fd, &byte, 1);
    }
    static void CloseOnce(int& fd) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    void Reap() {
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    int m_go[2] = {-1, -1};
    int m_result[2] = {-1, -1};
    int m_hold[2] = {-1, -1};
    long m_pid = -1;
};

TEST_F(PortFolderTest, ASecondProcessIsRefusedAndTakesOverOnceTheFirstDies) {
    lcwin::PseudoTerminal theirs, ours;
    ASSERT_TRUE(theirs.IsOpen() && ours.IsOpen());
    Claimer first(21, theirs.SlavePath(), "emulator one");
    ASSERT_TRUE(first.Started());
    first.Go();
    ASSERT_EQ(first.Outcome(), 'y');

    auto claims = lcwin::ListComPortClaims();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].port, 21);
    EXPECT_EQ(claims[0].process, first.Pid());
    EXPECT_EQ(claims[0].what, "emulator one");
    EXPECT_EQ(claims[0].device, theirs.SlavePath());

    std::string message;
    bool refused = false;
    EXPECT_FALSE(lcwin::ClaimComPort(21, ours.SlavePath(), "emulator two", message, refused));
    EXPECT_TRUE(refused);
    EXPECT_NE(message.find("COM21 is already served by process " + std::to_string(first.Pid()) +
                           " (emulator one)"),
              std::string::npos)
        << message;
    EXPECT_EQ(fs::read_symlink(Link(21)), fs::path(theirs.SlavePath()));

    // Killed: its link and note stay behind, but its claim is gone with it.
    first.Kill();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(Link(21))));
    EXPECT_TRUE(lcwin::ListComPortClaims().empty());
    ASSERT_TRUE(lcwin::ClaimComPort(21, ours.SlavePath(), "emulator two", message, refused))
        << message;
    EXPECT_FALSE(refused);
    EXPECT_EQ(fs::read_symlink(Link(21)), fs::path(ours.SlavePath()));
    claims = lcwin::ListComPortClaims();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].process, static_cast<long>(::getpid()));
    EXPECT_EQ(claims[0].what, "emulator two");

    // Claiming again from the same process maps anew.
    ASSERT_TRUE(lcwin::ClaimComPort(21, theirs.SlavePath(), "emulator two", message, refused))
        << message;
    EXPECT_EQ(fs::read_symlink(Link(21)), fs::path(theirs.SlavePath()));
    lcwin::ReleaseComPort(21, theirs.SlavePath());
    EXPECT_FALSE(fs::exists(fs::symlink_status(Link(21))));
    EXPECT_TRUE(lcwin::ListComPortClaims().empty());
}

TEST_F(PortFolderTest, OfClaimersStartingAtOnceExactlyOneGetsThePort) {
    lcwin::PseudoTerminal pty;
    ASSERT_TRUE(pty.IsOpen());
    std::vector<std::unique_ptr<Claimer>> claimers;
    for (int i = 0; i < 6; ++i) {
        claimers.push_back(std::make_unique<Claimer>(23, pty.SlavePath(), "racer"));
        ASSERT_TRUE(claimers.back()->Started());
    }
    for (auto& claimer : claimers)
        claimer->Go();
    int claimed = 0, refused = 0;
    long winner = 0;
    for (auto& claimer : claimers) {
        const char outcome = claimer->Outcome();
        if (outcome == 'y') {
            ++claimed;
            winner = claimer->Pid();
        }
        refused += outcome == 'r';
    }
    EXPECT_EQ(claimed, 1);
    EXPECT_EQ(refused, 5);
    const auto claims = lcwin::ListComPortClaims();
    ASSERT_EQ(claims.size(), 1u);
    EXPECT_EQ(claims[0].process, winner);
    claimers.clear(); // each releases what it holds
    EXPECT_TRUE(lcwin::ListComPortClaims().empty());
    EXPECT_FALSE(fs::exists(fs::symlink_status(Link(23))));
}

TEST_F(PortFolderTest, ReleaseKeepsALinkMadeSinceToAnotherDevice) {
    lcwin::PseudoTerminal emulator, adapter;
    ASSERT_TRUE(emulator.IsOpen() && adapter.IsOpen());
    std::string message;
    bool refused = false;
    ASSERT_TRUE(lcwin::ClaimComPort(22, emulator.SlavePath(), "emulator", message, refused))
        << message;
    // Someone maps COM22 to the adapter while the emulator runs.
    fs::remove(Link(22));
    fs::create_symlink(adapter.SlavePath(), Link(22));
    lcwin::ReleaseComPort(22, emulator.SlavePath());
    EXPECT_EQ(fs::read_symlink(Link(22)), fs::path(adapter.SlavePath()));
    EXPECT_TRUE(lcwin::ListComPortClaims().empty());
    EXPECT_FALSE(fs::exists(folder + "/.COM22.owner"));
}

TEST_F(PortFolderTest, AClaimWithoutAFolderFailsWithoutRefusal) {
    ASSERT_TRUE(lcwin::SetComPortFolder(""));
    lcwin::PseudoTerminal pty;
    ASSERT_TRUE(pty.IsOpen());
    std::string message;
    bool refused = true;
    EXPECT_FALSE(lcwin::ClaimComPort(5, pty.SlavePath(), "emulator", message, refused));
    EXPECT_FALSE(refused);
    EXPECT_NE(message.find("LIGHTCONTROL_PORT_DIR"), std::string::npos) << message;
    EXPECT_TRUE(lcwin::ListComPortClaims().empty());
}

} // namespace
