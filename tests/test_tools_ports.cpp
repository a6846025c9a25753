// The model table as tools read it, and what `lightctl ports` prints: the machine's devices, the
// COM names that reach them and those that emulators serve. (The platform's listing itself is
// tested in test_platform_serial_ports.)
#include "tools/lightctl/Ports.h"

#include "catalogue/CLightControlModels.h"
#include "platform/SerialPorts.h"
#include "platform/emulation/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A scratch folder of this process's own: builds of the suite may run side by side.
std::string ScratchDir() {
    return ::testing::TempDir() + "lc-" + std::to_string(::getpid()) + "-";
}

// What `lightctl ports` prints now.
std::string Listing() {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = ::open_memstream(&buffer, &size);
    if (!out)
        return std::string();
    lightctl::PrintPorts(out);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST(ModelTable, FindsByNameOrClassAndCreatesDrivers) {
    EXPECT_EQ(CLightControlModels::Find("alt-2rsd"), CLightControlModels::Find("ALT_2RSD"));
    EXPECT_EQ(CLightControlModels::Find("CLightControl_ALT_2RSD"),
              CLightControlModels::Find("ALT_2RSD"));
    EXPECT_EQ(CLightControlModels::Find("ALT"), nullptr);
    EXPECT_EQ(CLightControlModels::Find(nullptr), nullptr);
    EXPECT_EQ(CLightControlModels::Create("NoSuchModel", 1), nullptr);
    EXPECT_EQ(CLightControlModels::At(CLightControlModels::Count()), nullptr);
    for (size_t i = 0; i < CLightControlModels::Count(); ++i) {
        const LightControlModel& m = *CLightControlModels::At(i);
        EXPECT_GT(m.channels, 0) << m.name;
        EXPECT_LT(m.levelMin, m.levelMax) << m.name;
        if (m.transport == LightControlTransport::Tcp) {
            EXPECT_GT(m.tcpPort, 0) << m.name;
        }
        if (!m.create)
            continue;
        std::unique_ptr<CLightControl> driver(CLightControlModels::Create(m.name, 7));
        ASSERT_TRUE(driver) << m.name;
        EXPECT_EQ(driver->GetConnected(), 0) << m.name;
    }
}

// `lightctl ports` over this machine's devices and a port folder with an emulator's
// pseudo-terminal mapped in it and another one claimed by a process.
TEST(Ports, ListingShowsDevicesTheirComNamesAndTheComNamesEmulatorsServe) {
    const std::string saved = lcwin::ComPortFolder();
    const std::string dir = ScratchDir() + "lightctl-listing";
    fs::remove_all(dir);
    ASSERT_TRUE(lcwin::SetComPortFolder(dir));
    lcwin::PseudoTerminal mapped, served;
    ASSERT_TRUE(mapped.IsOpen() && served.IsOpen());
    std::string message;
    bool refused = false;
    ASSERT_TRUE(lcwin::MapComPort(7, mapped.SlavePath(), message)) << message;
    ASSERT_TRUE(
        lcwin::ClaimComPort(8, served.SlavePath(), "lightctl emulate ALT_2RSD", message, refused))
        << message;

    const std::string text = Listing();
    EXPECT_NE(text.find(mapped.SlavePath() + "  pty  \"pseudo-terminal\"\n    reached as: COM7\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(served.SlavePath() + "  pty  \"pseudo-terminal\"\n    reached as: COM8\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("COM names served by emulators:\n    COM8  process " +
                        std::to_string(::getpid()) + " (lightctl emulate ALT_2RSD) on " +
                        served.SlavePath() + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("COM names are read from " + dir + " (LIGHTCONTROL_PORT_DIR)"),
              std::string::npos)
        << text;
    // Every device of the machine is there, whatever it has.
    for (const auto& dev : lcwin::ListSerialDevices())
        EXPECT_NE(text.find(dev.path + "  " + dev.kind), std::string::npos) << dev.path;

    lcwin::ReleaseComPort(8, served.SlavePath());
    EXPECT_EQ(Listing().find("served by emulators"), std::string::npos);
    ASSERT_TRUE(lcwin::SetComPortFolder(""));
    EXPECT_NE(Listing().find("COMn is /dev/ttyS<n-1>; set LIGHTCONTROL_PORT_DIR"),
              std::string::npos);
    if (!saved.empty())
        lcwin::SetComPortFolder(saved);
    fs::remove_all(dir);
}

} // namespace
