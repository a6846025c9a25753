// An application that tests against an emulator, built against the installed package: a PSD1010
// driver sets a level on the emulated controller behind a virtual COM port.

#include "lightcontrol.h"
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/EmulatorFactory.h"
#include "tools/emulators/VirtualComPort.h"

#include <cstdio>
#include <memory>
#include <string>

int main() {
    constexpr int kPort = 41;
    std::unique_ptr<lcemu::CControllerEmulator> emulator = lcemu::CreateEmulator("PSD1010");
    std::unique_ptr<lcemu::IEmulatorLink> link;
    std::string device, error;
    if (!emulator || !lcemu::OpenVirtualComPort(kPort, link, device, error)) {
        std::fprintf(stderr, "no emulator: %s\n", error.c_str());
        return 1;
    }
    lcemu::CEmulatorRunner runner(*emulator);
    runner.StartSerial(std::move(link));
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create("PSD1010", 1));
    CLightControlInfo info;
    info.m_strConnectionPort.Format("%d", kPort);
    const bool ok = driver && driver->Connect(info) && driver->SetLightLevel(100, 0);
    if (driver)
        driver->Disconnect();
    runner.Stop();
    std::printf(ok ? "emulated level set\n" : "emulated level not set\n");
    return ok ? 0 : 1;
}
