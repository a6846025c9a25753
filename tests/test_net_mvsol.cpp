// The MVSol driver and the mvxlc client library against the library's own controller side on
// loopback.

#include "drivers/net/CLightControl_MVSol_TCP.h"
#include "drivers/net/CLightControl_MVSol_TCP_Client.h"
#include "mvxlc/DeviceManagerUdp.h"
#include "mvxlc/MvxlcTcp.h"
#include "tools/emulators/MvxlcController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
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
    const double refused[] = {NAN,   -NAN,   HUGE_VAL,     -HUGE_VAL,
                              1e300, -1e300, 2147483648.0, -2147483649.0};
    for (const double level : refused) {
        SCOPED_TRACE(level);
        EXPECT_EQ(driver.SetLightLevel(level, 1), 0);
    }
    EXPECT_TRUE(controller.Requests().empty());
    // The widest levels that truncate into an int still go to the library (which refuses them
    // for this controller's range).
    EXPECT_EQ(driver.SetLightLevel(2147483647.9, 1), 0);
    EXPECT_EQ(driver.SetLightLevel(-2147483648.9, 1), 0);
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
