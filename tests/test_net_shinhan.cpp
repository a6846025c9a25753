// The Shinhan TCP driver against a controller on 127.0.0.1 port 88. Every test that listens on
// port 88 is in this one executable, which moves itself into a network namespace of its own when
// it can, so it never meets another process on the port.

#include "drivers/net/CLightControl_Shinhan_TCP.h"
#include "drivers/net/internal/ShinhanTcpFrames.h"
#include "platform/WireTrace.h"
#include "support/NetPrivateNetwork.h"
#include "support/NetTcpController.h"
#include "support/SocketPump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

__attribute__((constructor(102))) void MoveToPrivateNetwork() {
    nettest::EnterPrivateNetwork();
}

using nettest::NetTcpController;

struct RecordingParent : ILightControl2Parent {
    std::vector<std::pair<int, std::string>> messages;
    int DisplayMessage(int index, const char* text) override {
        messages.emplace_back(index, text);
        return 0;
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& m : messages)
            out.push_back(m.second);
        return out;
    }
};

CLightControlInfo Address(const char* address) {
    CLightControlInfo info;
    info.m_strConnectionPort = address;
    return info;
}

// Counts the bytes the driver's socket read from the controller (channel 127.0.0.1:88).
struct DriverReadCounter {
    static std::atomic<size_t>& Count() {
        static std::atomic<size_t> count{0};
        return count;
    }
    static void Handler(void*, const char* channel, lcwin::WireDirection direction,
                        const unsigned char*, size_t size) {
        if (direction == lcwin::WireDirection::In && std::strcmp(channel, "127.0.0.1:88") == 0)
            Count() += size;
    }
    DriverReadCounter() {
        Count() = 0;
        lcwin::SetWireTraceHandler(&Handler, nullptr);
    }
    ~DriverReadCounter() { lcwin::SetWireTraceHandler(nullptr, nullptr); }
};

using lctest::PumpUntil;

// ---- Without a controller ------------------------------------------------------------------

TEST(ShinhanTcpOffline, NewDriverHasZeroLevelsAndStatus) {
    CLightControl_Shinhan_TCP driver(3);
    for (int ch = 0; ch < 9; ++ch) {
        double level = -1;
        int status = -1;
        EXPECT_EQ(driver.GetLightLevel(level, ch), 1);
        EXPECT_EQ(level, 0.0);
        EXPECT_EQ(driver.GetLightStatus(status, ch), 1);
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_EQ(driver.GetPortIndex(), 1);
    EXPECT_EQ(driver.GetBaudRate(), 9600);
}

TEST(ShinhanTcpOffline, EmptyAddressIsRefusedWithAndWithoutParent) {
    for (bool withParent : {true, false}) {
        SCOPED_TRACE(withParent ? "with parent" : "without parent");
        CLightControl_Shinhan_TCP driver(5);
        RecordingParent parent;
        if (withParent)
            driver.SetLC2P(&parent);
        EXPECT_EQ(driver.Connect(Address("")), 0);
        EXPECT_EQ(driver.GetConnected(), 0);
        EXPECT_EQ(driver.m_hSocket, INVALID_SOCKET);
        if (withParent) {
            ASSERT_EQ(parent.messages.size(), 1u);
            EXPECT_EQ(parent.messages[0].first, 5);
            EXPECT_EQ(parent.messages[0].second, "Port / IP is Null! []");
        }
    }
}

// Levels are stored only once the controller has been sent them: a driver that is not connected
// stores nothing and says so.
TEST(ShinhanTcpOffline, UnconnectedDriverRefusesLevelsAndBadChannels) {
    CLightControl_Shinhan_TCP driver(0);
    EXPECT_EQ(driver.SetLightLevel(37.9, 4), 0);
    EXPECT_EQ(driver.SetLightLevel(37, 4), 0);
    EXPECT_EQ(driver.SetLightOn(), 0);
    EXPECT_EQ(driver.SetLightOff(), 0);
    int level = -1;
    EXPECT_EQ(driver.GetLightLevel(level, 4), 1);
    EXPECT_EQ(level, 0);
    double exact = -1;
    EXPECT_EQ(driver.GetLightLevel(exact, 0), 1);
    EXPECT_EQ(exact, 0.0);
    for (int bad : {9, -1, 100}) {
        int status = 0;
        EXPECT_EQ(driver.SetLightLevel(1.0, bad), 0);
        EXPECT_EQ(driver.SetLightLevel(1, bad), 0);
        EXPECT_EQ(driver.SetLightStatus(1, bad), 0);
        EXPECT_EQ(driver.GetLightLevel(level, bad), 0);
        EXPECT_EQ(driver.GetLightLevel(exact, bad), 0);
        EXPECT_EQ(driver.GetLightStatus(status, bad), 0);
    }
    EXPECT_EQ(driver.SetLightStatus(7, 2), 1);
    int status = 0;
    EXPECT_EQ(driver.GetLightStatus(status, 2), 1);
    EXPECT_EQ(status, 7);
    // Switching reports the connected state only; ConnectEx and the all-level do nothing.
    EXPECT_EQ(driver.SetLightOn(0), 0);
    EXPECT_EQ(driver.SetLightOff(0), 0);
    EXPECT_EQ(driver.SetLightAllOn(), 0);
    EXPECT_EQ(driver.SetLightAllOff(), 0);
    EXPECT_EQ(driver.SetAllLightLevel(10), 1);
    EXPECT_EQ(driver.ConnectEx(Address("127.0.0.1")), 1);
}

TEST(ShinhanTcpOffline, StatusSettingsCanBeChanged) {
    // The test main sets the environment variable, so the setting starts at loopback.
    EXPECT_STREQ(CLightControl_Shinhan_TCP::GetStatusTestAddress(), "127.0.0.1");
    CLightControl_Shinhan_TCP::SetStatusTestAddress("127.0.0.2");
    EXPECT_STREQ(CLightControl_Shinhan_TCP::GetStatusTestAddress(), "127.0.0.2");
    CLightControl_Shinhan_TCP::SetStatusTestAddress("127.0.0.1");
    EXPECT_EQ(CLightControl_Shinhan_TCP::GetStatusReplyTimeout(), 2000u);
    CLightControl_Shinhan_TCP::SetStatusReplyTimeout(150);
    EXPECT_EQ(CLightControl_Shinhan_TCP::GetStatusReplyTimeout(), 150u);
    CLightControl_Shinhan_TCP::SetStatusReplyTimeout(2000);
}

// ---- The pure protocol functions -----------------------------------------------------------

TEST(ShinhanTcpProtocol, ChannelLevelCommandText) {
    EXPECT_EQ(std::string(lightcontrol::ShinhanTcpChannelLevelFrame(2, 128.0)), "*CH 2,128.0\r\n");
    EXPECT_EQ(std::string(lightcontrol::ShinhanTcpChannelLevelFrame(0, 37.46)), "*CH 0,37.5\r\n");
    EXPECT_EQ(std::string(lightcontrol::ShinhanTcpChannelLevelFrame(8, -3.0)), "*CH 8,-3.0\r\n");
}

// The command is built in a buffer of fixed size: the widest levels a double can hold still come
// out whole and exactly as printf formats them.
TEST(ShinhanTcpProtocol, ChannelLevelCommandHoldsEveryLevel) {
    const double levels[] = {0.0,     -0.0,      0.05,     0.25,    255.0, 1e15 + 0.5, -DBL_MAX,
                             DBL_MAX, -HUGE_VAL, HUGE_VAL, DBL_MIN, -NAN,  NAN};
    for (const double level : levels) {
        char expected[400];
        std::snprintf(expected, sizeof expected, "*CH %d,%.1f\r\n", INT_MIN, level);
        const auto command = lightcontrol::ShinhanTcpChannelLevelFrame(INT_MIN, level);
        EXPECT_FALSE(command.Cut()) << expected;
        EXPECT_EQ(std::string(command), expected);
    }
}

TEST(ShinhanTcpProtocol, StatusReplyJudgement) {
    struct Case {
        std::string bytes;
        int count;
        int expected;
    };
    const Case cases[] = {
        {"OK\r\n", 4, 1}, {"NG\r\n", 4, 2},
        {"ER\r\n", 4, 3}, {"xxOK\r\n", 6, 1},
        {"OK\n", 3, 3},   {"O", 1, 3},
        {"", 0, 0},       {"OK\r\n", -1, 0},
        {"ok\r\n", 4, 3}, {"OK\r\nNG\r\n", 8, 2},
        {"OKab", 4, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(lightcontrol::JudgeShinhanStatusReply(
                      reinterpret_cast<const unsigned char*>(c.bytes.data()), c.count),
                  c.expected);
    }
}

TEST(ShinhanTcpProtocol, LampReportReadsOnlyTheBytesGiven) {
    // The count limits the text even without a zero byte: the 9 after the count is not read.
    const std::string bytes = "LAMP 12,34,5";
    lightcontrol::ShinhanLampReport report;
    ASSERT_TRUE(
        lightcontrol::ParseShinhanLampReport(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             static_cast<int>(bytes.size()) - 1, report));
    EXPECT_EQ(report.stored, 3);
    EXPECT_EQ(report.levels[2], 0.0); // "," then nothing: the field is empty
    const std::string withZero("LAMP 7\0,8", 9);
    ASSERT_TRUE(lightcontrol::ParseShinhanLampReport(
        reinterpret_cast<const unsigned char*>(withZero.data()), static_cast<int>(withZero.size()),
        report));
    EXPECT_EQ(report.stored, 1);
    EXPECT_EQ(report.levels[0], 7.0);
    EXPECT_TRUE(report.notify);
    EXPECT_FALSE(lightcontrol::ParseShinhanLampReport(reinterpret_cast<const unsigned char*>("LAM"),
                                                      3, report));
    EXPECT_FALSE(lightcontrol::ParseShinhanLampReport(nullptr, 10, report));
}

// Reports are lines: whatever way the bytes are cut into reads, the same lines come out, each
// once, in order; the bytes after the last LF wait for the rest of their line.
TEST(ShinhanTcpProtocol, GatherLinesAcrossReads) {
    const std::string longText(lightcontrol::kMaxLineLength, 'a');
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
        std::string pending;
    };
    const std::vector<Case> cases = {
        {"one line", {"LAMP 1\r\n"}, {"LAMP 1"}, ""},
        {"LF alone ends a line", {"LAMP 1\n"}, {"LAMP 1"}, ""},
        {"two lines in one read", {"LAMP 1\r\nLAMP 2\r\n"}, {"LAMP 1", "LAMP 2"}, ""},
        {"split inside the line", {"LAMP 1,", "2\r\n"}, {"LAMP 1,2"}, ""},
        {"split between CR and LF", {"LAMP 1\r", "\n"}, {"LAMP 1"}, ""},
        {"rest waits", {"LAMP 1\r\nLAM"}, {"LAMP 1"}, "LAM"},
        {"one byte a read", {"L", "A", "M", "P", "\r", "\n"}, {"LAMP"}, ""},
        {"only a CR just before the LF is dropped", {"a\rb\r\r\n"}, {"a\rb\r"}, ""},
        {"empty lines", {"\n\r\n"}, {"", ""}, ""},
        {"zero bytes are kept", {std::string("L\0M\n", 4)}, {std::string("L\0M", 3)}, ""},
        {"longest line text", {longText, "\r\n"}, {longText}, ""},
        {"longest line text and its CR", {longText + "\r", "\n"}, {longText}, ""},
        {"one byte too long, then a line",
         {longText.substr(1), "ab", "c\r\nLAMP 7\r\n"},
         {"LAMP 7"},
         ""},
        {"over-long across many reads", {longText, longText, "x\nLAMP 8"}, {}, "LAMP 8"},
        {"CR after the longest text, then no LF", {longText + "\r", "z\nok\n"}, {"ok"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string pending;
        bool discarding = false;
        std::vector<std::string> lines;
        for (const std::string& read : c.reads)
            lightcontrol::GatherLines(pending, discarding,
                                      reinterpret_cast<const unsigned char*>(read.data()),
                                      static_cast<int>(read.size()), lines);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(pending, c.pending);
        EXPECT_LE(pending.size(), lightcontrol::kMaxLineLength + 1);
    }
}

// ---- Against the controller on port 88 -----------------------------------------------------

class ShinhanTcp : public ::testing::Test {
protected:
    void SetUp() override {
        if (!controller.Start(lightcontrol::kShinhanTcpPort))
            GTEST_SKIP() << "cannot listen on 127.0.0.1:88 (no root and no private network "
                            "namespace here): the Shinhan TCP controller tests are skipped";
        driver.SetLC2P(&parent);
    }

    // Connects, waits until the controller has taken this connection and read its start command,
    // then forgets what the controller received. A byte count alone is not enough after an
    // earlier connection: its leftovers satisfy the count before the controller has accepted the
    // new one, and what the test then has it send goes to the old connection and is lost.
    void ConnectDriver() {
        const int accepted = controller.Accepted();
        ASSERT_EQ(driver.Connect(Address("127.0.0.1")), 1);
        ASSERT_TRUE(controller.WaitForAccepted(accepted + 1));
        ASSERT_TRUE(controller.WaitForReceivedText(lightcontrol::kShinhanTcpStartFrame));
        controller.ClearReceived();
        parent.messages.clear();
    }

    // Sends a report and pumps until the driver has read all of it.
    void Report(const std::string& bytes) {
        const size_t before = DriverReadCounter::Count();
        controller.SendToClient(bytes);
        ASSERT_TRUE(PumpUntil([&] { return DriverReadCounter::Count() >= before + bytes.size(); }));
    }

    NetTcpController controller;
    RecordingParent parent;
    CLightControl_Shinhan_TCP driver{4};
};

TEST_F(ShinhanTcp, ConnectNotifiesAndSendsOnlyTheStartCommand) {
    ASSERT_EQ(driver.Connect(Address("127.0.0.1")), 1);
    EXPECT_EQ(driver.GetConnected(), 1);
    ASSERT_EQ(parent.messages.size(), 1u);
    EXPECT_EQ(parent.messages[0].first, 4);
    EXPECT_EQ(parent.messages[0].second, "Connect Socket Success! [127.0.0.1]");
    ASSERT_TRUE(controller.WaitForReceived(7));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(controller.Received(), std::string("\x2A\x4C\x43\x20\x30\x0D\x0A"));
    // The record is not kept; port and bit rate keep their starting values.
    EXPECT_EQ(driver.GetPortIndex(), 1);
    EXPECT_EQ(driver.GetBaudRate(), 9600);
    EXPECT_EQ(driver.SetLightOn(3), 1);
    EXPECT_EQ(driver.SetLightAllOff(), 1);
}

TEST_F(ShinhanTcp, CommandBytes) {
    ConnectDriver();
    struct Case {
        const char* what;
        std::function<int(CLightControl_Shinhan_TCP&)> call;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"level 128 on channel 2", [](auto& d) { return d.SetLightLevel(128, 2); },
         "\x2A\x43\x48\x20\x32\x2C\x31\x32\x38\x2E\x30\x0D\x0A"},
        {"level 37.46 on channel 0", [](auto& d) { return d.SetLightLevel(37.46, 0); },
         "\x2A\x43\x48\x20\x30\x2C\x33\x37\x2E\x35\x0D\x0A"},
        {"channel 8", [](auto& d) { return d.SetLightLevel(255.0, 8); }, "*CH 8,255.0\r\n"},
        {"negative level", [](auto& d) { return d.SetLightLevel(-2.25, 1); }, "*CH 1,-2.2\r\n"},
        {"on", [](auto& d) { return d.SetLightOn(); }, "*CH 0,100.0\r\n"},
        {"off", [](auto& d) { return d.SetLightOff(); }, "*CH 0,0.0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controller.ClearReceived();
        EXPECT_EQ(c.call(driver), 1);
        ASSERT_TRUE(controller.WaitForReceived(c.bytes.size()));
        EXPECT_EQ(controller.Received(), c.bytes);
    }
    int level = 0;
    EXPECT_EQ(driver.GetLightLevel(level, 2), 1);
    EXPECT_EQ(level, 128);
    double exact = 0;
    EXPECT_EQ(driver.GetLightLevel(exact, 1), 1);
    EXPECT_EQ(exact, -2.25); // stored as given, not as the rounded text
}

TEST_F(ShinhanTcp, BadChannelsSendNothing) {
    ConnectDriver();
    EXPECT_EQ(driver.SetLightLevel(1.0, 9), 0);
    EXPECT_EQ(driver.SetLightLevel(1.0, -1), 0);
    EXPECT_EQ(driver.SetLightLevel(1, 9), 0);
    // A command after them is the first thing the controller sees.
    EXPECT_EQ(driver.SetLightLevel(5, 8), 1);
    ASSERT_TRUE(controller.WaitForReceived(11));
    EXPECT_EQ(controller.Received(), "*CH 8,5.0\r\n");
}

TEST_F(ShinhanTcp, LampReports) {
    DriverReadCounter reads;
    struct Case {
        std::string bytes;
        std::vector<double> levels; // channels 0..8; the preset is 50
        bool notify;
    };
    const std::vector<Case> cases = {
        {"LAMP 10.5,20,30\r\n", {10.5, 20, 30, 50, 50, 50, 50, 50, 50}, true},
        {"lamp:1,2\r\n", {1, 2, 50, 50, 50, 50, 50, 50, 50}, true},
        {"LAMP\r\n", {0, 50, 50, 50, 50, 50, 50, 50, 50}, true},
        {"LaMpX\n", {0, 50, 50, 50, 50, 50, 50, 50, 50}, true},
        {"LAMP 1,2,3,4,5,6,7,8,9\r\n", {1, 2, 3, 4, 5, 6, 7, 8, 9}, true},
        {"LAMP 1,2,3,4,5,6,7,8,9,10\r\n", {1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
        {"LAMP x,  7abc,,\r\n", {0, 7, 0, 0, 50, 50, 50, 50, 50}, true},
        {std::string("LAMP 7\0,8,9\r\n", 13), {7, 50, 50, 50, 50, 50, 50, 50, 50}, true},
        {"OK\r\n", {50, 50, 50, 50, 50, 50, 50, 50, 50}, false},
        {"LAM\r\n", {50, 50, 50, 50, 50, 50, 50, 50, 50}, false},
        {"LAMP 1,2", {50, 50, 50, 50, 50, 50, 50, 50, 50}, false}, // waits for its line end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ConnectDriver();
        for (int ch = 0; ch < 9; ++ch)
            driver.SetLightLevel(50.0, ch);
        parent.messages.clear();
        Report(c.bytes);
        for (int ch = 0; ch < 9; ++ch) {
            double level = -1;
            driver.GetLightLevel(level, ch);
            EXPECT_EQ(level, c.levels[static_cast<size_t>(ch)]) << "channel " << ch;
        }
        if (c.notify) {
            ASSERT_EQ(parent.messages.size(), 1u);
            EXPECT_EQ(parent.messages[0].first, 4);
            EXPECT_EQ(parent.messages[0].second, "[LightControl] Update Current Light Value!");
        } else {
            EXPECT_TRUE(parent.messages.empty());
        }
        driver.Disconnect();
    }
}

TEST_F(ShinhanTcp, LampReportWithoutParentAndLongerThanOneRead) {
    DriverReadCounter reads;
    driver.SetLC2P(nullptr);
    ConnectDriver();
    // 302 bytes: the first read takes 200 of them, the line ends in the second.
    const std::string report = "LAMP 1," + std::string(293, '9') + "\r\n";
    Report(report);
    double level = 0;
    driver.GetLightLevel(level, 0);
    EXPECT_EQ(level, 1.0);
    driver.GetLightLevel(level, 1);
    EXPECT_GT(level, 1e100);
    // The int query saturates a reported value an int cannot hold.
    int truncated = 0;
    EXPECT_EQ(driver.GetLightLevel(truncated, 1), 1);
    EXPECT_EQ(truncated, 2147483647);
}

// Reports are lines, whatever way the controller's bytes are cut into reads: a report split over
// reads is taken whole once its LF has come, several in one read are each taken in order, and a
// line longer than 4096 bytes is dropped through its LF.
TEST_F(ShinhanTcp, LampLinesAcrossReads) {
    DriverReadCounter reads;
    struct Case {
        const char* what;
        std::vector<std::string> reads; // each is read on its own before the next is sent
        std::vector<double> levels;     // channels 0..4; the preset is 50
        int notifications;
    };
    const std::string longLine = "LAMP 9," + std::string(5000, '1');
    const std::vector<Case> cases = {
        {"split inside a field", {"LAMP 1,2", "2,3\r\n"}, {1, 22, 3, 50, 50}, 1},
        {"split between CR and LF", {"LAMP 4,5\r", "\n"}, {4, 5, 50, 50, 50}, 1},
        {"two in one read", {"LAMP 1,2\r\nLAMP 3\r\n"}, {3, 2, 50, 50, 50}, 2},
        {"one and a half, then the rest", {"LAMP 1,1,1\r\nLAMP 2", ",2\r\n"}, {2, 2, 1, 50, 50}, 2},
        {"three lines over four reads",
         {"LA", "MP 6\r\nOK\r\nLAMP 7,", "8\r", "\n"},
         {7, 8, 50, 50, 50},
         2},
        {"over-long line dropped, the next taken",
         {longLine.substr(0, 3000), longLine.substr(3000), ",5\r\nLAMP 0,0,0,0,3\r\n"},
         {0, 0, 0, 0, 3},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectDriver();
        for (int ch = 0; ch < 9; ++ch)
            driver.SetLightLevel(50.0, ch);
        parent.messages.clear();
        for (const std::string& read : c.reads)
            Report(read);
        for (int ch = 0; ch < 5; ++ch) {
            double level = -1;
            driver.GetLightLevel(level, ch);
            EXPECT_EQ(level, c.levels[static_cast<size_t>(ch)]) << "channel " << ch;
        }
        EXPECT_EQ(parent.messages.size(), static_cast<size_t>(c.notifications));
        driver.Disconnect();
    }
}

// Connect and Disconnect drop the bytes of an unfinished report: the first line of the new
// connection is not glued to what the old one left.
TEST_F(ShinhanTcp, ConnectDropsAnUnfinishedReport) {
    DriverReadCounter reads;
    for (bool disconnectFirst : {false, true}) {
        SCOPED_TRACE(disconnectFirst ? "Disconnect, then Connect" : "Connect while connected");
        ConnectDriver();
        for (int ch = 0; ch < 9; ++ch)
            driver.SetLightLevel(50.0, ch);
        Report("LAMP 1,2");
        if (disconnectFirst)
            driver.Disconnect();
        ConnectDriver();
        Report("9\r\nLAMP 4\r\n");
        double level = 0;
        driver.GetLightLevel(level, 1);
        EXPECT_EQ(level, 50.0); // not 29
        driver.GetLightLevel(level, 0);
        EXPECT_EQ(level, 4.0);
        EXPECT_EQ(parent.messages.size(), 1u);
        driver.Disconnect();
    }
}

// The parent disconnects from the report notification: the rest of that read is not taken.
TEST_F(ShinhanTcp, ParentThatDisconnectsFromAReport) {
    DriverReadCounter reads;
    struct DisconnectingParent : ILightControl2Parent {
        CLightControl_Shinhan_TCP* driver = nullptr;
        int reports = 0;
        int DisplayMessage(int, const char* text) override {
            if (std::string(text) == "[LightControl] Update Current Light Value!") {
                ++reports;
                driver->Disconnect();
            }
            return 0;
        }
    } disconnecting;
    disconnecting.driver = &driver;
    ConnectDriver();
    driver.SetLC2P(&disconnecting);
    Report("LAMP 1\r\nLAMP 2\r\n");
    EXPECT_EQ(disconnecting.reports, 1);
    EXPECT_EQ(driver.GetConnected(), 0);
    double level = 0;
    driver.GetLightLevel(level, 0);
    EXPECT_EQ(level, 1.0);
}

// Levels that no int can carry are refused before anything is sent or stored.
TEST_F(ShinhanTcp, RefusedLevelsSendNothing) {
    ConnectDriver();
    ASSERT_EQ(driver.SetLightLevel(12.0, 0), 1);
    ASSERT_TRUE(controller.WaitForReceived(12));
    controller.ClearReceived();
    const double refused[] = {NAN,    -NAN,         HUGE_VAL,      -HUGE_VAL,    1e300,
                              -1e300, 2147483648.0, -2147483649.0, 2147483647.9, -2147483648.9};
    for (const double level : refused) {
        SCOPED_TRACE(level);
        EXPECT_EQ(driver.SetLightLevel(level, 0), 0);
        double stored = 0;
        driver.GetLightLevel(stored, 0);
        EXPECT_EQ(stored, 12.0);
    }
    EXPECT_EQ(driver.GetConnected(), 1);
    // The widest accepted levels: the first thing the controller sees.
    EXPECT_EQ(driver.SetLightLevel(2147483647.0, 1), 1);
    EXPECT_EQ(driver.SetLightLevel(-2147483648.0, 2), 1);
    const std::string expected = "*CH 1,2147483647.0\r\n*CH 2,-2147483648.0\r\n";
    ASSERT_TRUE(controller.WaitForReceived(expected.size()));
    EXPECT_EQ(controller.Received(), expected);
}

TEST_F(ShinhanTcp, GetStatusReplies) {
    const std::vector<std::string> connected = {"Connect Socket Success! [127.0.0.1]"};
    const std::vector<std::string> lost = {"Connect Socket Success! [127.0.0.1]",
                                           "Socket Closed! [127.0.0.1]"};
    struct Case {
        NetTcpController::StatusMode mode;
        std::string reply;
        int result;
        int connectedAfter;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {NetTcpController::StatusMode::Reply, "OK\r\n", 1, 1, connected},
        {NetTcpController::StatusMode::Reply, "NG\r\n", 2, 1, connected},
        {NetTcpController::StatusMode::Reply, "ER\r\n", 3, 1, connected},
        {NetTcpController::StatusMode::Reply, "K\n", 3, 1, connected},
        // The read finds the connection closed: no reply, and the connection is lost.
        {NetTcpController::StatusMode::CloseWithoutReply, "", 0, 0, lost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        controller.SetStatusReply(c.mode, c.reply);
        controller.ClearReceived();
        parent.messages.clear();
        int status = -1;
        CString text;
        EXPECT_EQ(driver.GetStatus(status, text), c.result);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(std::string(text), "Connected");
        EXPECT_EQ(driver.GetConnected(), c.connectedAfter); // stays at the test address
        ASSERT_TRUE(controller.WaitForReceived(12));
        EXPECT_EQ(controller.Received(), "*LC 0\r\n*SV\r\n");
        EXPECT_EQ(parent.Texts(), c.texts);
    }
}

TEST_F(ShinhanTcp, GetStatusDropsTheCurrentConnection) {
    ConnectDriver();
    const int before = controller.Accepted();
    int status = 0;
    CString text;
    EXPECT_EQ(driver.GetStatus(status, text), 1);
    // A connection of its own to the test address, made after the old one was closed.
    EXPECT_EQ(controller.Accepted(), before + 1);
    EXPECT_EQ(controller.Received(), "*LC 0\r\n*SV\r\n");
}

TEST_F(ShinhanTcp, NoControllerMeansConnectFailure) {
    controller.Stop();
    EXPECT_EQ(driver.Connect(Address("127.0.0.1")), 0);
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_EQ(driver.m_hSocket, INVALID_SOCKET); // closed again
    EXPECT_EQ(parent.Texts(), std::vector<std::string>{"Connect Socket Fail! [127.0.0.1]"});
    parent.messages.clear();
    int status = -1;
    CString text;
    EXPECT_EQ(driver.GetStatus(status, text), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(text), "Not_Connected");
    EXPECT_EQ(parent.Texts(), std::vector<std::string>{"Connect Socket Fail! [127.0.0.1]"});
}

// The controller closes the connection. The driver hears of it through its notification, or,
// on a thread that has not pumped since, through the send that fails: either way the connection
// is closed, the parent is told once, and levels are refused and not stored until it connects
// again.
TEST_F(ShinhanTcp, ControllerThatClosesTheConnection) {
    for (bool pump : {true, false}) {
        SCOPED_TRACE(pump ? "noticed in the notification" : "noticed by a send");
        ConnectDriver();
        ASSERT_EQ(driver.SetLightLevel(7, 1), 1);
        controller.CloseClient();
        if (pump) {
            ASSERT_TRUE(PumpUntil([&] { return driver.GetConnected() == 0; }));
        } else {
            // Sends before the close has come, and the first after it, are taken by the local
            // end; the reset that one draws fails the next.
            int tries = 0;
            while (driver.SetLightLevel(8, 1) == 1 && ++tries < 500)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_LT(tries, 500) << "the sends never failed";
        }
        EXPECT_EQ(driver.GetConnected(), 0);
        EXPECT_EQ(driver.m_hSocket, INVALID_SOCKET);
        EXPECT_EQ(driver.SetLightLevel(9, 1), 0);
        EXPECT_EQ(driver.SetLightOn(), 0);
        EXPECT_EQ(driver.SetLightOn(1), 0);
        lcwin::CAsyncSocket::PumpNotifications(100);
        EXPECT_EQ(parent.Texts(), std::vector<std::string>{"Socket Closed! [127.0.0.1]"});
        int level = 0;
        driver.GetLightLevel(level, 1);
        EXPECT_NE(level, 9);
        // A new Connect works.
        ConnectDriver();
        EXPECT_EQ(driver.SetLightLevel(10, 1), 1);
        EXPECT_TRUE(controller.WaitForReceivedText("*CH 1,10.0\r\n"));
        driver.Disconnect();
    }
}

TEST_F(ShinhanTcp, DisconnectAndDestructionCloseWithoutSending) {
    ConnectDriver();
    driver.Disconnect();
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_TRUE(controller.WaitForClientClosed());
    lcwin::CAsyncSocket::PumpNotifications(100);
    EXPECT_TRUE(parent.messages.empty()) << "the application's own Disconnect is not a loss";
    {
        CLightControl_Shinhan_TCP other(9);
        ASSERT_EQ(other.Connect(Address("127.0.0.1")), 1);
        ASSERT_TRUE(controller.WaitForReceived(7));
    }
    EXPECT_TRUE(controller.WaitForClientClosed());
    EXPECT_EQ(controller.Received(), "*LC 0\r\n");
}

TEST_F(ShinhanTcp, SocketThatCannotBeCreated) {
    lcwin::CAsyncSocket::GetNotificationDescriptor(); // this thread's poller exists already
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const int lowestFree = dup(0);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const int result = driver.Connect(Address("127.0.0.1"));
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_EQ(parent.Texts(), std::vector<std::string>{"Create Socket Fail! [127.0.0.1]"});
}

} // namespace
