// The MVSol driver and the mvxlc client library against the library's own controller side on
// loopback: levels, refusals, copies, a controller that stops taking connections, and one that is
// killed or resets the connection (the driver then counts as not connected until it connects
// again).

#include "drivers/net/CLightControl_MVSol_TCP.h"
#include "drivers/net/CLightControl_MVSol_TCP_Client.h"
#include "mvxlc/DeviceManagerUdp.h"
#include "mvxlc/MvxlcTcp.h"
#include "platform/CAsyncSocket.h"
#include "support/FullAcceptQueue.h"
#include "support/HangGuard.h"
#include "support/SocketPump.h"
#include "tools/emulators/MvxlcController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using mvsol::MvxlcController;

std::vector<std::string>& Log() {
    static std::vector<std::string> log;
    return log;
}

struct LoggedClient : mvsol::MvxlcTcp {
    ~LoggedClient() override { Log().push_back("client"); }
};
struct LoggedManager : mvsol::DeviceManagerUdp {
    ~LoggedManager() override { Log().push_back("manager"); }
};

// The abstract driver made usable for the tests: objects are handed in directly.
class TestMvsol : public CLightControl_MVSol_TCP {
public:
    explicit TestMvsol(int index) : CLightControl_MVSol_TCP(index) {}
    int Connect(const CLightControlInfo&) override { return 0; }
    void Adopt(mvsol::MvxlcTcp* client, mvsol::DeviceManagerUdp* manager) {
        AdoptLibraryObjects(client, manager);
    }
    mvsol::MvxlcTcp* Client() const { return m_pTcpClient; }
};

CLightControlInfo Address(const std::string& address) {
    CLightControlInfo info;
    info.m_strConnectionPort = address.c_str();
    return info;
}

TEST(MvsolDriver, WithoutLibraryObjects) {
    TestMvsol driver(2);
    int level = 77;
    double exact = 7.5;
    EXPECT_EQ(driver.SetLightLevel(10, 0), 0);
    EXPECT_EQ(driver.SetLightLevel(10.0, 0), 0);
    EXPECT_EQ(driver.GetLightLevel(level, 0), 0);
    EXPECT_EQ(driver.GetLightLevel(exact, 0), 0);
    EXPECT_EQ(level, 77);
    EXPECT_EQ(exact, 7.5);
    EXPECT_EQ(driver.SetLightOn(), 1);
    EXPECT_EQ(driver.SetLightOff(), 1);
    EXPECT_EQ(driver.SetLightOn(0), 0);
    EXPECT_EQ(driver.SetLightAllOff(), 0);
    int status = 42;
    EXPECT_EQ(driver.GetLightStatus(status, 0), 1);
    EXPECT_EQ(status, 42);
    EXPECT_EQ(driver.SetLightStatus(1, 0), 1);
    EXPECT_EQ(driver.SetAllLightLevel(5), 1);
    EXPECT_EQ(driver.ConnectEx(Address("x")), 1);
    CString text;
    EXPECT_EQ(driver.GetStatus(status, text), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(text), "Not_Connected");
    EXPECT_EQ(driver.GetPortIndex(), 1);
    EXPECT_EQ(driver.GetBaudRate(), 9600);
}

TEST(MvsolDriver, DestroysTheClientBeforeTheDeviceManagerOnce) {
    Log().clear();
    { TestMvsol empty(0); }
    EXPECT_TRUE(Log().empty());
    {
        TestMvsol driver(0);
        driver.Adopt(new LoggedClient, new LoggedManager);
        TestMvsol copy(driver);
        TestMvsol assigned(1);
        assigned = copy;
        EXPECT_EQ(copy.Client(), driver.Client());
        EXPECT_EQ(assigned.Client(), driver.Client());
        { TestMvsol shortLived(driver); }
        EXPECT_TRUE(Log().empty()); // still referred to
    }
    EXPECT_EQ(Log(), (std::vector<std::string>{"client", "manager"}));
}

class MvsolWithController : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(controller.Start("127.0.0.1"));
        address = "127.0.0.1:" + std::to_string(controller.TcpPort());
    }
    MvxlcController controller;
    std::string address;
};

TEST_F(MvsolWithController, LevelsGoThroughTheClient) {
    CLightControl_MVSol_TCP_Client driver(1);
    ASSERT_EQ(driver.Connect(Address(address)), 1);
    EXPECT_EQ(driver.GetConnected(), 1);
    int status = 0;
    CString text;
    EXPECT_EQ(driver.GetStatus(status, text), 1);
    EXPECT_EQ(std::string(text), "Connected");
    EXPECT_EQ(driver.SetLightLevel(200, 3), 1);
    EXPECT_EQ(driver.SetLightLevel(12.7, 1), 1);
    EXPECT_EQ(driver.SetLightLevel(-0.9, 2), 1); // truncated toward zero: 0
    EXPECT_EQ(controller.Requests(),
              (std::vector<std::string>{"SET 3 200", "SET 1 12", "SET 2 0"}));
    EXPECT_EQ(controller.Level(3), 200);
    controller.SetLevel(0, 99);
    int level = 0;
    EXPECT_EQ(driver.GetLightLevel(level, 0), 1);
    EXPECT_EQ(level, 99);
    double exact = 0;
    EXPECT_EQ(driver.GetLightLevel(exact, 3), 1);
    EXPECT_EQ(exact, 200.0);
    EXPECT_EQ(driver.SetLightOn(1), 1);
    driver.Disconnect();
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_EQ(driver.SetLightLevel(1, 1), 0);
}

TEST_F(MvsolWithController, ErrorsFromTheControllerFailTheOperation) {
    CLightControl_MVSol_TCP_Client driver(1);
    ASSERT_EQ(driver.Connect(Address(address)), 1);
    // Refusals of the controller itself: no such channel, level out of range.
    EXPECT_EQ(driver.SetLightLevel(10, 4), 0);
    EXPECT_EQ(driver.SetLightLevel(256, 0), 0);
    EXPECT_EQ(driver.SetLightLevel(-1, 0), 0);
    int level = 55;
    EXPECT_EQ(driver.GetLightLevel(level, 9), 0);
    EXPECT_EQ(level, 55);
    controller.SetForcedError(mvsol::MVXLC_ERR_BUSY);
    EXPECT_EQ(driver.SetLightLevel(10, 0), 0);
    double exact = 1.5;
    EXPECT_EQ(driver.GetLightLevel(exact, 0), 0);
    EXPECT_EQ(exact, 1.5);
    controller.SetForcedError(0);
    EXPECT_EQ(driver.SetLightLevel(10, 0), 1);
}

// A double level no int can carry is refused before the client is asked: nothing reaches the
// controller, rather than a saturated level it was never given.
TEST_F(MvsolWithController, LevelsNoIntCanCarryAreRefused) {
    CLightControl_MVSol_TCP_Client driver(1);
    ASSERT_EQ(driver.Connect(Address(address)), 1);
    const double refused[] = {NAN,    -NAN,         HUGE_VAL,      -HUGE_VAL,    1e300,
                              -1e300, 2147483648.0, -2147483649.0, 2147483647.9, -2147483648.9};
    for (const double level : refused) {
        SCOPED_TRACE(level);
        EXPECT_EQ(driver.SetLightLevel(level, 1), 0);
    }
    EXPECT_TRUE(controller.Requests().empty());
    // The widest levels in the int range still go to the library (which refuses them for this
    // controller's range).
    EXPECT_EQ(driver.SetLightLevel(2147483647.0, 1), 0);
    EXPECT_EQ(driver.SetLightLevel(-2147483648.0, 1), 0);
    EXPECT_EQ(driver.SetLightLevel(255.9, 1), 1);
    EXPECT_EQ(controller.Requests(),
              (std::vector<std::string>{"SET 1 2147483647", "SET 1 -2147483648", "SET 1 255"}));
}

TEST_F(MvsolWithController, ConnectNeedsAReachableAddress) {
    CLightControl_MVSol_TCP_Client driver(1);
    for (const char* bad : {"", ":7500", "127.0.0.1:", "127.0.0.1:99999", "127.0.0.1:12ab"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(driver.Connect(Address(bad)), 0);
        EXPECT_EQ(driver.GetConnected(), 0);
    }
    const unsigned port = controller.TcpPort();
    controller.Stop();
    EXPECT_EQ(driver.Connect(Address("127.0.0.1:" + std::to_string(port))), 0);
    EXPECT_EQ(driver.SetLightLevel(1, 0), 0);
}

TEST_F(MvsolWithController, CopiesShareTheConnection) {
    auto* driver = new CLightControl_MVSol_TCP_Client(1);
    ASSERT_EQ(driver->Connect(Address(address)), 1);
    CLightControl_MVSol_TCP_Client copy(*driver);
    delete driver;
    EXPECT_EQ(copy.SetLightLevel(7, 2), 1);
    EXPECT_EQ(controller.Level(2), 7);
    EXPECT_EQ(controller.Accepted(), 1);
}

TEST_F(MvsolWithController, ClientResults) {
    mvsol::MvxlcTcp client;
    EXPECT_EQ(client.SetBrightness(0, 1), mvsol::MVXLC_ERR_NOT_CONNECTED);
    EXPECT_EQ(client.Open(""), mvsol::MVXLC_ERR_ARGUMENT);
    ASSERT_EQ(client.Open("127.0.0.1", controller.TcpPort()), mvsol::MVXLC_OK);
    EXPECT_EQ(client.GetBrightness(0, nullptr), mvsol::MVXLC_ERR_ARGUMENT);
    EXPECT_EQ(client.SetBrightness(4, 1), mvsol::MVXLC_ERR_CHANNEL);
    EXPECT_EQ(client.SetBrightness(0, 300), mvsol::MVXLC_ERR_LEVEL);
    // A silent controller: the request times out and the connection is given up, so a late
    // reply can never be taken for the next request's.
    controller.SetSilent(true);
    client.SetTimeout(200);
    EXPECT_EQ(client.SetBrightness(0, 1), mvsol::MVXLC_ERR_TIMEOUT);
    EXPECT_FALSE(client.IsOpen());
    EXPECT_EQ(client.SetBrightness(0, 1), mvsol::MVXLC_ERR_NOT_CONNECTED);
    controller.SetSilent(false);
    // A controller that drops the line.
    ASSERT_EQ(client.Open("127.0.0.1", controller.TcpPort()), mvsol::MVXLC_OK);
    EXPECT_EQ(client.SetBrightness(1, 2), mvsol::MVXLC_OK);
    controller.DropConnections();
    client.SetTimeout(2000);
    int result = mvsol::MVXLC_OK;
    for (int i = 0; i < 50 && result == mvsol::MVXLC_OK; ++i)
        result = client.SetBrightness(1, 3);
    EXPECT_EQ(result, mvsol::MVXLC_ERR_IO);
    EXPECT_STRNE(mvsol::MvxlcResultText(mvsol::MVXLC_ERR_IO), "unknown result");
}

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// A controller whose accept queue is full never answers the handshake: the driver's Connect (and
// the client's Open) give up at their connect time-out, not after the system's two minutes.
TEST(MvsolFullAcceptQueue, ConnectGivesUpAtTheConnectTimeout) {
    EXPECT_EQ(CLightControl_MVSol_TCP_Client::GetConnectTimeout(), 3000u);
    EXPECT_EQ(mvsol::MvxlcTcp().GetConnectTimeout(), mvsol::kMvxlcDefaultConnectTimeoutMs);
    nettest::FullAcceptQueue controller;
    std::string error;
    ASSERT_TRUE(controller.Start(0, error)) << error;
    constexpr unsigned kTimeoutMs = 400;
    constexpr long long kHangMs = 20000; // far below the system's own two minutes
    HangGuard guard("connects to a controller whose accept queue is full", 60000);

    CLightControl_MVSol_TCP_Client::SetConnectTimeout(kTimeoutMs);
    CLightControl_MVSol_TCP_Client driver(1);
    auto start = std::chrono::steady_clock::now();
    const int connected = driver.Connect(Address("127.0.0.1:" + std::to_string(controller.Port())));
    const long long took = MsSince(start);
    CLightControl_MVSol_TCP_Client::SetConnectTimeout(
        CLightControl_MVSol_TCP_Client::kDefaultConnectTimeoutMs);
    EXPECT_EQ(connected, 0);
    EXPECT_GE(took, static_cast<long long>(kTimeoutMs));
    EXPECT_LT(took, kHangMs);
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_EQ(driver.SetLightLevel(1, 0), 0);

    mvsol::MvxlcTcp client;
    client.SetConnectTimeout(kTimeoutMs);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Open("127.0.0.1", controller.Port()), mvsol::MVXLC_ERR_ADDRESS);
    EXPECT_GE(MsSince(start), static_cast<long long>(kTimeoutMs));
    EXPECT_LT(MsSince(start), kHangMs);
    EXPECT_FALSE(client.IsOpen());
}

// The controller is killed (its sockets closed in order, as the system closes those of a process
// that ends) or resets the connection (as one that loses power): whether the driver is idle, with
// its thread pumping socket notifications, or in its next call, it counts as not connected, that
// call and every later one return 0 (a copy sharing the connection too), and only a new Connect
// makes it work again.
TEST(MvsolLostController, TheDriverCountsAsNotConnectedUntilItConnectsAgain) {
    enum class Loss { Killed, Reset };
    const struct {
        Loss loss;
        bool idle;
        const char* name;
    } cases[] = {
        {Loss::Killed, true, "killed, driver idle"},
        {Loss::Killed, false, "killed, seen by the next call"},
        {Loss::Reset, true, "reset, driver idle"},
        {Loss::Reset, false, "reset, seen by the next call"},
    };
    HangGuard guard("an MVSol driver whose controller goes away", 120000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MvxlcController controller;
        ASSERT_TRUE(controller.Start("127.0.0.1"));
        const unsigned port = controller.TcpPort();
        const CLightControlInfo info = Address("127.0.0.1:" + std::to_string(port));
        CLightControl_MVSol_TCP_Client driver(1);
        ASSERT_EQ(driver.Connect(info), 1);
        CLightControl_MVSol_TCP_Client copy(driver);
        ASSERT_EQ(driver.SetLightLevel(10, 0), 1);

        if (c.loss == Loss::Killed) {
            controller.Stop();
        } else {
            controller.ResetConnections();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (controller.OpenConnections() > 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(controller.OpenConnections(), 0);
        }
        if (c.idle) {
            EXPECT_TRUE(lctest::PumpUntil([&] { return driver.GetConnected() == 0; }, 10000));
        } else {
            EXPECT_EQ(driver.SetLightLevel(20, 0), 0);
        }
        EXPECT_EQ(driver.GetConnected(), 0);
        EXPECT_EQ(copy.GetConnected(), 0);
        int status = -1;
        CString text;
        EXPECT_EQ(driver.GetStatus(status, text), 0);
        EXPECT_EQ(std::string(text), "Not_Connected");

        // The controller is back: nothing reconnects behind the application's back.
        if (c.loss == Loss::Killed) {
            ASSERT_TRUE(controller.Start("127.0.0.1", port));
        }
        const size_t requests = controller.Requests().size();
        int level = -1;
        EXPECT_EQ(driver.SetLightLevel(30, 0), 0);
        EXPECT_EQ(driver.GetLightLevel(level, 0), 0);
        EXPECT_EQ(level, -1);
        EXPECT_EQ(driver.SetLightOn(0), 0);
        EXPECT_EQ(copy.SetLightLevel(30, 0), 0);
        EXPECT_EQ(controller.Requests().size(), requests);

        ASSERT_EQ(driver.Connect(info), 1);
        EXPECT_EQ(driver.GetConnected(), 1);
        EXPECT_EQ(driver.SetLightLevel(40, 1), 1);
        EXPECT_EQ(driver.GetLightLevel(level, 1), 1);
        EXPECT_EQ(level, 40);
        EXPECT_EQ(copy.GetConnected(), 0); // the copy still holds the lost connection
    }
}

// A request without a reply in time gives the connection up too: the driver says so.
TEST_F(MvsolWithController, ASilentControllerLeavesTheDriverNotConnected) {
    CLightControl_MVSol_TCP_Client driver(1);
    ASSERT_EQ(driver.Connect(Address(address)), 1);
    controller.SetSilent(true);
    EXPECT_EQ(driver.SetLightLevel(5, 0), 0); // after the library's reply time-out
    EXPECT_EQ(driver.GetConnected(), 0);
    controller.SetSilent(false);
    EXPECT_EQ(driver.SetLightLevel(5, 0), 0);
    ASSERT_EQ(driver.Connect(Address(address)), 1);
    EXPECT_EQ(driver.SetLightLevel(5, 0), 1);
}

struct CountingManager : mvsol::DeviceManagerUdp {
    int packets = 0;
    int OnReceivePacket(int sender, unsigned char* const data, int length) override {
        ++packets;
        return DeviceManagerUdp::OnReceivePacket(sender, data, length);
    }
};

TEST_F(MvsolWithController, DiscoveryFindsTheController) {
    CountingManager manager;
    ASSERT_EQ(manager.Discover("127.0.0.1", controller.UdpPort(), 300), mvsol::MVXLC_OK);
    ASSERT_EQ(manager.Devices().size(), 1u);
    const mvsol::MvxlcDevice& device = manager.Devices()[0];
    EXPECT_EQ(device.address, "127.0.0.1");
    EXPECT_EQ(device.tcpPort, controller.TcpPort());
    EXPECT_EQ(device.channels, 4);
    EXPECT_EQ(device.name, "MVSOL-EMU");
    EXPECT_EQ(manager.packets, 1);
}

// What the device manager takes as an answer: one line, with a CR before the LF or none.
TEST(MvsolDiscovery, AnswersAreReadAsOneLine) {
    struct Manager : mvsol::DeviceManagerUdp {
        using DeviceManagerUdp::Parse;
    };
    const struct {
        std::string datagram;
        bool read;
    } cases[] = {
        {"MVXLC DEVICE 7500 4 MVSOL-A\n", true},   {"MVXLC DEVICE 7500 4 MVSOL-A\r\n", true},
        {"MVXLC DEVICE 7500 4 MVSOL-A", true},     {"MVXLC DEVICE 7500 4 MVSOL-A\n ", false},
        {"MVXLC DEVICE 7500 4 MVSOL\nA\n", false}, {"MVXLC DEVICE 7500 4 MVSOL\rA\n", false},
        {"MVXLC DEVICE 0 4 MVSOL-A\n", false},
    };
    for (const auto& c : cases) {
        Manager manager;
        std::string bytes = c.datagram;
        const int rc = manager.Parse(0x7F000001, reinterpret_cast<unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
        EXPECT_EQ(rc == mvsol::MVXLC_OK, c.read) << c.datagram;
        ASSERT_EQ(manager.Devices().size(), c.read ? 1u : 0u) << c.datagram;
        if (c.read) {
            EXPECT_EQ(manager.Devices()[0].name, "MVSOL-A");
            EXPECT_EQ(manager.Devices()[0].address, "127.0.0.1");
        }
    }
}

} // namespace
