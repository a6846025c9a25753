// Resource limits of the Shinhan TCP driver on 127.0.0.1 port 88: a thousand Connect/Disconnect
// cycles against the emulated controller, and a hundred drivers connected at once to one
// controller, leave the process with the descriptors, handles and threads it had. The executable
// moves itself into a network namespace of its own when it can (port 88).

#include "drivers/net/CLightControl_Shinhan_TCP.h"
#include "platform/CAsyncSocket.h"
#include "support/HangGuard.h"
#include "support/LoopbackPeer.h"
#include "support/NetPrivateNetwork.h"
#include "support/ResourceSnapshot.h"
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/EmulatorFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

__attribute__((constructor(102))) void MoveToPrivateNetwork() {
    nettest::EnterPrivateNetwork();
}

constexpr int kControllerPort = 88;

CLightControlInfo Loopback() {
    CLightControlInfo info;
    info.m_strConnectionPort = "127.0.0.1";
    return info;
}

bool WaitUntil(const std::function<bool()>& done, unsigned timeoutMs = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

TEST(ShinhanResources, ThousandConnectCycles) {
    auto emulator = lcemu::CreateEmulator("Shinhan_TCP");
    ASSERT_TRUE(emulator);
    lcemu::CEmulatorRunner runner(*emulator);
    std::string error;
    if (!runner.StartTcp("127.0.0.1", kControllerPort, error))
        GTEST_SKIP() << "cannot listen on 127.0.0.1:88: " << error;
    CLightControl_Shinhan_TCP driver(1);
    HangGuard guard("Shinhan TCP connect cycles", 600000);
    // One cycle first: the thread's socket notifications are made once.
    ASSERT_EQ(driver.Connect(Loopback()), 1);
    driver.Disconnect();
    ResourceSnapshot baseline;
    ASSERT_TRUE(SettlesTo(ResourceSnapshot::Take(), baseline));
    constexpr int kCycles = 1000;
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_EQ(driver.Connect(Loopback()), 1) << "cycle " << i;
        driver.SetLightLevel(i % 256, i % 9);
        lcwin::CAsyncSocket::PumpNotifications(0);
        // The emulator serves one connection at a time behind a short queue; waiting until it
        // has taken this one keeps the queue from overflowing (a refused connection attempt is
        // retried by the system only after a second).
        ASSERT_TRUE(WaitUntil([&] { return runner.Connections() >= i + 2; })) << "cycle " << i;
        driver.Disconnect();
    }
    ResourceSnapshot now;
    EXPECT_TRUE(SettlesTo(baseline, now))
        << "before " << baseline.Text() << "\nafter  " << now.Text();
    runner.Stop();
    EXPECT_TRUE(emulator->StartupSeen());
    EXPECT_GT(emulator->FramesParsed(), static_cast<size_t>(kCycles));
}

TEST(ShinhanResources, HundredDriversAtOnce) {
    LoopbackPeer peer;
    if (!peer.Start(kControllerPort))
        GTEST_SKIP() << "cannot listen on 127.0.0.1:88";
    lcwin::CAsyncSocket::GetNotificationDescriptor();
    HangGuard guard("a hundred Shinhan TCP drivers", 600000);
    const ResourceSnapshot baseline = ResourceSnapshot::Take();
    constexpr int kDrivers = 100;
    {
        std::vector<std::unique_ptr<CLightControl_Shinhan_TCP>> drivers;
        for (int i = 0; i < kDrivers; ++i) {
            drivers.push_back(std::make_unique<CLightControl_Shinhan_TCP>(i));
            ASSERT_EQ(drivers.back()->Connect(Loopback()), 1) << "driver " << i;
            // The controller's queue of waiting connections is short: let it take each one.
            ASSERT_TRUE(peer.WaitForAccepted(i + 1));
        }
        EXPECT_EQ(peer.Open(), kDrivers);
        for (int i = 0; i < kDrivers; ++i)
            EXPECT_EQ(drivers[static_cast<size_t>(i)]->SetLightLevel(i, i % 9), 1);
        // Start commands and one level command from every driver.
        EXPECT_TRUE(peer.WaitForReceived(kDrivers * 7 + kDrivers * 11));
        lcwin::CAsyncSocket::PumpNotifications(0);
        // Half are disconnected first, the other half only destroyed.
        for (int i = 0; i < kDrivers; i += 2)
            drivers[static_cast<size_t>(i)]->Disconnect();
    }
    EXPECT_TRUE(peer.WaitForOpen(0));
    ResourceSnapshot now;
    EXPECT_TRUE(SettlesTo(baseline, now))
        << "before " << baseline.Text() << "\nafter  " << now.Text();
}

} // namespace
