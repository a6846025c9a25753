// The model table as tools read it, and the serial-device listing of `lightctl ports` over a fake
// sysfs and /dev tree: USB ids and serial numbers, by-id names, and devices without hardware.
#include "tools/lightctl/Ports.h"

#include "catalogue/CLightControlModels.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A scratch folder of this process's own: builds of the suite may run side by side.
std::string ScratchDir() {
    return ::testing::TempDir() + "lc-" + std::to_string(::getpid()) + "-";
}

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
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

TEST(Ports, ListsUsbAdaptersWithIdsAndByIdNames) {
    const fs::path root = fs::path(ScratchDir() + "lightctl-fake-tree");
    fs::remove_all(root);
    const fs::path sys = root / "sys";
    const fs::path dev = root / "dev";
    // A USB adapter: the tty's device folder lies below the USB device that carries the ids.
    const fs::path usbDevice = sys / "devices/pci0000:00/usb1/1-2";
    Write(usbDevice / "idVendor", "0403");
    Write(usbDevice / "idProduct", "6001");
    Write(usbDevice / "serial", "A10KXYZ");
    Write(usbDevice / "manufacturer", "FTDI");
    Write(usbDevice / "product", "FT232R USB UART");
    fs::create_directories(usbDevice / "1-2:1.0/ttyUSB0");
    fs::create_directories(sys / "class/tty/ttyUSB0");
    fs::create_directory_symlink(usbDevice / "1-2:1.0", sys / "class/tty/ttyUSB0/device");
    // A UART with a device, and a console without one (left out).
    fs::create_directories(sys / "devices/platform/serial8250/tty/ttyS0");
    fs::create_directories(sys / "class/tty/ttyS0");
    fs::create_directory_symlink(sys / "devices/platform/serial8250",
                                 sys / "class/tty/ttyS0/device");
    fs::create_directories(sys / "class/tty/tty1");
    // /dev with the nodes as plain files and a by-id link.
    fs::create_directories(dev / "serial/by-id");
    Write(dev / "ttyUSB0", "");
    Write(dev / "ttyS0", "");
    fs::create_symlink(dev / "ttyUSB0", dev / "serial/by-id/usb-FTDI_FT232R_A10KXYZ-if00-port0");

    const auto devices = lightctl::ListSerialDevices(sys.string(), dev.string());
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].path, (dev / "ttyS0").string());
    EXPECT_EQ(devices[0].kind, "uart");
    EXPECT_TRUE(devices[0].vendor.empty());
    const lightctl::SerialDevice& usb = devices[1];
    EXPECT_EQ(usb.kind, "usb");
    EXPECT_EQ(usb.vendor, "0403");
    EXPECT_EQ(usb.product, "6001");
    EXPECT_EQ(usb.serial, "A10KXYZ");
    EXPECT_EQ(usb.description, "FTDI FT232R USB UART");
    ASSERT_EQ(usb.byId.size(), 1u);
    EXPECT_NE(usb.byId[0].find("A10KXYZ"), std::string::npos);
    fs::remove_all(root);
}

} // namespace
