// Serial controllers whose line drops: the far end of the virtual COM port hangs up while a write
// waits, while the PD-series status probe reads, and while the SP200 monitoring thread waits.
// Each driver reports as its rules say, nothing hangs, and once the device is back the driver
// disconnects and connects again. Afterwards drivers and their copies are destroyed in every
// order: nothing is closed twice and nothing is left behind.

#include "drivers/common/internal/SerialDriverPort.h"
#include "drivers/engines/internal/PlusTekStbFrames.h"
#include "drivers/engines/internal/Sp200Frames.h"
#include "lightcontrol.h"
#include "platform/MessageBox.h"
#include "platform/emulation/ProcessInfo.h"
#include "platform/emulation/RawIo.h"
#include "platform/internal/Comm.h"
#include "support/DriverTestHelpers.h"
#include "support/HangGuard.h"
#include "support/ResourceSnapshot.h"
#include "support/VirtualComPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

// What a driver's level command reports once its line is gone, and what it keeps as its level.
enum class Kept { Old, New, Unchecked };
// Who finds the line gone: the write on the caller's thread, or the driver's own thread (the
// SP200 monitor), which notices it by itself soon after the hang-up.
enum class Notice { AtTheWrite, OnItsThread };

struct SerialModel {
    const char* name;
    int failedWriteResult; // result of SetLightLevel once the driver has found the line gone
    Kept level;
    Notice notice;
    // A heap copy of a driver of this model, made with its copy constructor.
    std::function<CLightControl*(CLightControl&)> copy;
    // Assigns the source to the target with the model's operator=.
    std::function<void(CLightControl&, CLightControl&)> assign;
};

template <typename T>
SerialModel Model(const char* name, int failedWriteResult, Kept level,
                  Notice notice = Notice::AtTheWrite) {
    return {name,
            failedWriteResult,
            level,
            notice,
            [](CLightControl& d) -> CLightControl* { return new T(static_cast<T&>(d)); },
            [](CLightControl& target, CLightControl& source) {
                static_cast<T&>(target) = static_cast<T&>(source);
            }};
}

// Every driver that writes on the caller's thread reports a failed write as 0 and keeps what it
// had stored. The SP200 only queues the frame for its thread, which finds the line gone by
// itself; from then on the driver is not connected and refuses its level commands.
const std::vector<SerialModel>& SerialModels() {
    static const std::vector<SerialModel> models = {
        Model<CLightControl_ALT_2RSD>("ALT_2RSD", 0, Kept::Old),
        Model<CLightControl_ALT_8RSDF>("ALT_8RSDF", 0, Kept::Old),
        Model<CLightControl_Byon_ERI2>("Byon_ERI2", 0, Kept::Old),
        Model<CLightControl_PSD1010>("PSD1010", 0, Kept::Old),
        Model<CLightControl_ShinHan_FLS2CHR>("ShinHan_FLS2CHR", 0, Kept::Old),
        Model<CLightControl_LFusion_PDSeries>("LFusion_PD", 0, Kept::Old),
        Model<CLightControl_KSVision_PDSeries>("KSVision_PD", 0, Kept::Old),
        Model<CLightControl_PlusTek_PLK2CHR>("PlusTek_PLK2CHR", 0, Kept::Old),
        Model<CLightControl_PlusTek_STB64C>("PlusTek_STB64C", 0, Kept::Old),
        Model<CLightControl_SP200>("SP200", 0, Kept::Unchecked, Notice::OnItsThread),
    };
    return models;
}

// Counts the SP200 engine's message boxes (shown on its monitoring thread).
std::atomic<int> g_boxes{0};
int CountBox(const char*, const char*, lcwin::UINT) {
    ++g_boxes;
    return IDOK;
}

class QuietBoxes {
public:
    QuietBoxes() {
        g_boxes = 0;
        m_previous = lcwin::SetMessageBoxHandler(&CountBox);
    }
    ~QuietBoxes() { lcwin::SetMessageBoxHandler(m_previous); }

private:
    lcwin::MessageBoxHandler m_previous = nullptr;
};

CLightControlInfo InfoFor(int port, int baud = 9600) {
    return lctest::SerialRecord(port, baud);
}

// The test name of a parameter that carries the model's name.
struct NameOfParam {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& p) const {
        return p.param.name;
    }
};

bool WaitUntil(const std::function<bool()>& done, unsigned timeoutMs = 5000) {
    const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Reads what the port sends until nothing more comes for quietMs.
void DrainQuiet(VirtualComPort& port, unsigned quietMs = 100) {
    while (!port.ReadMaster(1, quietMs).empty())
        port.DrainMaster();
}

// The far end goes away and the COM entry with it (a pulled adapter): nothing can open the old
// name, which a new pseudo-terminal of another process could otherwise take over.
void Unplug(VirtualComPort& port) {
    port.HangUp();
    port.Pty().UnregisterComPort();
}

// A fresh device under the same number.
bool PlugBack(VirtualComPort& port) {
    return port.Reopen() && port.Pty().RegisterAsComPort(port.Number());
}

// The level the driver reports now (-1 when it reports none).
int StoredLevel(const CLightControl& driver) {
    int level = -1;
    if (!driver.GetLightLevel(level, 0))
        return -1;
    return level;
}

class SerialHangUp : public ::testing::TestWithParam<SerialModel> {
protected:
    void SetUp() override {
        driver.reset(CLightControlModels::Create(GetParam().name, 3));
        ASSERT_TRUE(driver) << GetParam().name << " not in this build";
    }

    std::unique_ptr<CLightControl> driver;
    QuietBoxes boxes;
};

// The master is not read, so the line's buffer fills and a write has to wait; the far end then
// hangs up under it. The hang-up thread waits until the caller's calls stop coming (a write is
// waiting) or, for a driver whose writes never wait on the caller's thread, a while.
TEST_P(SerialHangUp, DuringWritesThenReconnect) {
    const SerialModel& m = GetParam();
    VirtualComPort port;
    const CLightControlInfo info = InfoFor(port.Number());
    const ResourceSnapshot baseline = ResourceSnapshot::Take();
    {
        HangGuard guard(std::string(m.name) + " first Connect");
        ASSERT_EQ(driver->Connect(info), 1);
    }
    ASSERT_EQ(driver->SetLightLevel(10, 0), 1);
    DrainQuiet(port);

    std::atomic<long> calls{0};
    std::atomic<bool> hungUp{false};
    std::atomic<bool> sawWriteWaiting{false};
    std::atomic<int> boxesBeforeHangUp{0};
    std::thread far([&] {
        long last = -1;
        auto still = Clock::now();
        const auto giveUp = Clock::now() + std::chrono::seconds(3);
        while (Clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const long now = calls.load();
            if (now != last) {
                last = now;
                still = Clock::now();
            } else if (Clock::now() - still > std::chrono::milliseconds(150)) {
                sawWriteWaiting = true;
                break;
            }
        }
        boxesBeforeHangUp = g_boxes.load();
        Unplug(port);
        hungUp = true;
    });
    std::vector<int> afterHangUp;
    {
        HangGuard guard(std::string(m.name) + " level commands across the hang-up");
        while (afterHangUp.size() < 5) {
            const bool down = hungUp.load();
            const int result = driver->SetLightLevel(20, 0);
            ++calls;
            if (down)
                afterHangUp.push_back(result);
        }
    }
    far.join();
    // On the caller's thread a write has to wait once the line is full; the SP200 thread's
    // writes end at their time-out instead.
    if (m.notice == Notice::AtTheWrite) {
        EXPECT_TRUE(sawWriteWaiting) << m.name << ": no write was waiting when the line dropped";
        for (size_t i = 0; i < afterHangUp.size(); ++i)
            EXPECT_EQ(afterHangUp[i], m.failedWriteResult) << m.name << ", call " << i;
    } else {
        // Queued until the thread has found the line gone, refused from then on.
        for (size_t i = 1; i < afterHangUp.size(); ++i)
            EXPECT_LE(afterHangUp[i], afterHangUp[i - 1]) << m.name << ", call " << i;
        EXPECT_TRUE(WaitUntil([&] { return driver->GetConnected() == 0; }))
            << m.name << ": the lost line was not noticed";
    }
    const int before = StoredLevel(*driver);
    EXPECT_EQ(driver->SetLightLevel(25, 0), m.failedWriteResult) << m.name;
    if (m.level == Kept::Old) {
        EXPECT_EQ(StoredLevel(*driver), before) << m.name;
    } else if (m.level == Kept::New) {
        EXPECT_EQ(StoredLevel(*driver), 25) << m.name;
    }
    if (m.notice == Notice::OnItsThread) {
        // The frames that the full line timed out were shown; the loss adds one box at most (a
        // write that timed out just before the hang-up may add its own), and the thread ended
        // with the line, so no more come.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int atLoss = g_boxes.load();
        EXPECT_LE(atLoss - boxesBeforeHangUp.load(), 2) << m.name;
        EXPECT_EQ(driver->SetLightLevel(26, 0), 0) << m.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(g_boxes.load(), atLoss) << m.name << ": boxes after the loss";
    }

    {
        HangGuard guard(std::string(m.name) + " Disconnect after the hang-up");
        driver->Disconnect();
    }
    ASSERT_TRUE(PlugBack(port));
    {
        HangGuard guard(std::string(m.name) + " Connect once the device is back");
        ASSERT_EQ(driver->Connect(info), 1) << m.name;
    }
    DrainQuiet(port);
    EXPECT_EQ(driver->SetLightLevel(30, 0), 1) << m.name;
    EXPECT_FALSE(port.ReadMaster(1, 2000).empty()) << m.name << ": nothing on the new line";
    {
        HangGuard guard(std::string(m.name) + " destruction");
        driver.reset();
    }
    ResourceSnapshot now;
    EXPECT_TRUE(SettlesTo(baseline, now))
        << "before " << baseline.Text() << "\nafter  " << now.Text();
}

// A driver whose line is gone before the call: the port was never reopened. Every call returns,
// and Connect fails while the device is missing.
TEST_P(SerialHangUp, LineGoneBetweenCalls) {
    const SerialModel& m = GetParam();
    VirtualComPort port;
    const CLightControlInfo info = InfoFor(port.Number());
    ASSERT_EQ(driver->Connect(info), 1);
    DrainQuiet(port);
    Unplug(port);
    HangGuard guard(std::string(m.name) + " calls on a dead line");
    if (m.notice == Notice::OnItsThread) {
        EXPECT_TRUE(WaitUntil([&] { return driver->GetConnected() == 0; })) << m.name;
    }
    EXPECT_EQ(driver->SetLightLevel(40, 0), m.failedWriteResult) << m.name;
    driver->SetLightOn(0);
    driver->SetLightOff(0);
    driver->SetLightAllOn();
    driver->SetLightAllOff();
    driver->Disconnect();
    // The device is missing: Connect fails and leaves the driver not connected.
    EXPECT_EQ(driver->Connect(info), 0) << m.name;
    driver->Disconnect();
    ASSERT_TRUE(PlugBack(port));
    EXPECT_EQ(driver->Connect(info), 1) << m.name;
    driver->Disconnect();
}

// The device comes back and the application calls Connect without a Disconnect in between: the
// dead port is closed and the new one opened (the write that found the line gone closed it
// already, so the STB64C, which refuses a Connect while its port is open, connects too).
TEST_P(SerialHangUp, ConnectAgainWithoutDisconnect) {
    const SerialModel& m = GetParam();
    VirtualComPort port;
    const CLightControlInfo info = InfoFor(port.Number());
    const ResourceSnapshot baseline = ResourceSnapshot::Take();
    ASSERT_EQ(driver->Connect(info), 1);
    DrainQuiet(port);
    Unplug(port);
    driver->SetLightLevel(3, 0);
    ASSERT_TRUE(PlugBack(port));
    {
        HangGuard guard(std::string(m.name) + " Connect over a dead port");
        EXPECT_EQ(driver->Connect(info), 1) << m.name;
    }
    DrainQuiet(port);
    EXPECT_EQ(driver->SetLightLevel(30, 0), 1) << m.name;
    EXPECT_FALSE(port.ReadMaster(1, 2000).empty()) << m.name << ": nothing on the new line";
    driver.reset();
    ResourceSnapshot now;
    EXPECT_TRUE(SettlesTo(baseline, now))
        << "before " << baseline.Text() << "\nafter  " << now.Text();
}

INSTANTIATE_TEST_SUITE_P(EverySerialModel, SerialHangUp, ::testing::ValuesIn(SerialModels()),
                         NameOfParam());

// ---- the bound of a frame write ---------------------------------------------------------------

// The port's write limit is 500 ms plus two byte times per byte in whole milliseconds, rounded
// down so that it never exceeds 500 ms + twice the frame's line time; a connected driver's port
// carries it for the rate its line runs at.
TEST(FrameWriteBound, TimeOutsFollowTheLineRate) {
    struct Case {
        long baud;
        lcwin::DWORD multiplier;
    };
    const Case cases[] = {{110, 181}, {9600, 2},   {14400, 1}, {19200, 1},
                          {38400, 0}, {115200, 0}, {0, 181},   {-5, 181}};
    for (const Case& c : cases)
        EXPECT_EQ(lightcontrol::FrameWriteMultiplierMs(c.baud), c.multiplier) << c.baud;
    lcwin::COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = 7;
    lightcontrol::SetFrameWriteTimeouts(t, 9600);
    EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 2u);
    EXPECT_EQ(t.WriteTotalTimeoutConstant, 500u);
    EXPECT_EQ(t.ReadIntervalTimeout, 7u);

    VirtualComPort port;
    CLightControl_ALT_2RSD driver(1);
    ASSERT_EQ(driver.Connect(InfoFor(port.Number())), 1);
    lcwin::COMMTIMEOUTS set{};
    ASSERT_TRUE(lcwin::GetCommTimeouts(driver.GetCommHandle(), &set));
    EXPECT_EQ(set.WriteTotalTimeoutMultiplier, 1u); // 19200 baud
    EXPECT_EQ(set.WriteTotalTimeoutConstant, 500u);
    EXPECT_EQ(set.ReadIntervalTimeout, MAXDWORD); // the read mode of the open stays
    driver.Disconnect();
}

// ---- a controller that stops reading ----------------------------------------------------------

// The frame (or frames) a model's SetLightLevel(level, 0) puts on the line.
std::string Printed(const char* format, int value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string StbLevelFrame(int level) {
    std::vector<std::uint8_t> table;
    for (int record = 0; record < 64; ++record) {
        table.push_back(static_cast<std::uint8_t>(level & 0xFF));
        table.push_back(static_cast<std::uint8_t>(level >> 8));
        table.push_back(0x30);
        table.push_back(0x75);
    }
    const std::vector<std::uint8_t> frame = lightcontrol::StbFrame(
        lightcontrol::kStbLevelCommand, table.data(), static_cast<std::uint16_t>(table.size()));
    return std::string(frame.begin(), frame.end());
}

struct StallModel {
    const char* name;
    std::function<std::string(int)> levelBytes;
    bool startupFrames; // Connect writes to the controller
};

void PrintTo(const StallModel& m, std::ostream* os) {
    *os << m.name;
}

const std::vector<StallModel>& StallModels() {
    static const std::vector<StallModel> models = {
        {"ALT_2RSD", [](int l) { return Printed("L0%03d\r\n", l); }, true},
        {"ALT_8RSDF", [](int l) { return Printed("L0%03d\r\n", l); }, true},
        {"Byon_ERI2", [](int l) { return "seton 0 1\r" + Printed("setbrightness 0 %3d\r", l); },
         false},
        {"PSD1010", [](int l) { return Printed("w%03d\r", l); }, false},
        {"ShinHan_FLS2CHR", [](int l) { return Printed("A%03d\r", l); }, true},
        {"LFusion_PD", [](int l) { return Printed("C1%02X\r\n", l); }, false},
        {"KSVision_PD", [](int l) { return Printed("C1%02X\r\n", l); }, true},
        {"PlusTek_PLK2CHR", [](int l) { return Printed("setbrightness 0 %d\r", l); }, true},
        {"PlusTek_STB64C", StbLevelFrame, true},
    };
    return models;
}

// The master stops reading: level commands go on until the line's buffer is full and one of
// them fails. Returns the level of the last command that went out (-1 when none did), and the
// longest call in ms; failedLevel gets the level of the failed command (-1: none failed).
struct Fill {
    int lastDone = -1;
    int failedLevel = -1;
    long long longestMs = 0;
};

Fill FillTheLine(CLightControl& driver) {
    Fill fill;
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    for (long i = 0; Clock::now() < giveUp; ++i) {
        const int level = 1 + static_cast<int>(i % 200);
        const auto start = Clock::now();
        const int result = driver.SetLightLevel(level, 0);
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (ms > fill.longestMs)
            fill.longestMs = ms;
        if (!result) {
            fill.failedLevel = level;
            break;
        }
        fill.lastDone = level;
    }
    return fill;
}

// Keeps the line full from a second opening of the device: a thread writes one large block in a
// single blocking call, which holds the terminal's write lock while the line's buffer is full
// (so no other write gets in) and refills it at once when a purge empties it. Once the master
// drains everything the thread ends.
class Jammer {
public:
    explicit Jammer(VirtualComPort& port) : m_fd(lcwin::RawOpenDevice(port.SlavePath().c_str())) {
        if (m_fd < 0)
            return;
        m_thread = std::thread([this] {
            const std::vector<unsigned char> block(4u << 20, 'j');
            size_t sent = 0;
            while (sent < block.size()) {
                const long n = lcwin::RawWrite(m_fd, block.data() + sent, block.size() - sent);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            m_done = true;
        });
        // The line is jammed once no opening of the device can write: the terminal's buffer is
        // full or its write lock taken. Waits for that, however long a loaded machine takes to
        // run the thread, rather than for a fixed while.
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        while (Writable() && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Jammer(const Jammer&) = delete;
    Jammer& operator=(const Jammer&) = delete;
    ~Jammer() { Drain(nullptr); }

    // Open, the thread still writing, and no write can get onto the line.
    bool Started() const { return m_fd >= 0 && !m_done && !Writable(); }
    // Reads the master until the thread has written everything and the line is quiet.
    void Drain(VirtualComPort* port) {
        while (port && !m_done)
            port->ReadMaster(65536, 20);
        if (m_thread.joinable())
            m_thread.join();
        if (port)
            DrainQuiet(*port, 200);
        if (m_fd >= 0)
            lcwin::RawClose(m_fd);
        m_fd = -1;
    }

private:
    // Whether a write to the device could go out now (poll reports it writable, as it does to the
    // driver's own opening).
    bool Writable() const {
        pollfd p{m_fd, POLLOUT, 0};
        int rc;
        do
            rc = ::poll(&p, 1, 0);
        while (rc < 0 && errno == EINTR);
        return rc > 0 && (p.revents & POLLOUT) != 0;
    }

    int m_fd;
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

class SerialStall : public ::testing::TestWithParam<StallModel> {};

// Every call returns, the first command the full line cannot take fails and stores nothing, a
// Connect whose start-up frames cannot go out fails and leaves the driver disconnected, and once
// the controller reads again the next frame arrives whole.
TEST_P(SerialStall, EveryWriteEndsAndTheNextFrameArrivesWhole) {
    const StallModel& m = GetParam();
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create(m.name, 3));
    ASSERT_TRUE(driver);
    VirtualComPort port;
    const CLightControlInfo info = InfoFor(port.Number());
    ASSERT_EQ(driver->Connect(info), 1);
    DrainQuiet(port);

    Fill fill;
    {
        HangGuard guard(std::string(m.name) + " level commands on a line nobody reads", 90000);
        fill = FillTheLine(*driver);
    }
    ASSERT_GE(fill.failedLevel, 0) << m.name << ": no command failed on a full line";
    ASSERT_GE(fill.lastDone, 0) << m.name;
    // A generous limit, far above the bound of 500 ms and twice the line time.
    EXPECT_LT(fill.longestMs, 5000) << m.name;
    int level = -1;
    EXPECT_EQ(driver->GetLightLevel(level, 0), 1) << m.name << ": a full line is no lost line";
    EXPECT_EQ(level, fill.lastDone) << m.name << ": the failed command stored its level";

    // The controller reads again: the next frame arrives whole, nothing of the failed one with it.
    DrainQuiet(port, 300);
    ASSERT_EQ(driver->SetLightLevel(77, 0), 1) << m.name;
    lctest::ExpectSent(port, m.levelBytes(77), m.name);
    EXPECT_EQ(driver->GetLightLevel(level, 0), 1) << m.name;
    EXPECT_EQ(level, 77) << m.name;
    if (!m.startupFrames)
        return;

    // A Connect whose start-up frames cannot go out leaves the driver disconnected.
    Jammer jammer(port);
    ASSERT_TRUE(jammer.Started());
    {
        HangGuard guard(std::string(m.name) + " Connect on a full line", 60000);
        driver->Disconnect();
        EXPECT_EQ(driver->Connect(info), 0) << m.name;
    }
    EXPECT_EQ(driver->GetLightLevel(level, 0), 0) << m.name << ": counts as connected";
    jammer.Drain(&port);
    ASSERT_EQ(driver->Connect(info), 1) << m.name;
    DrainQuiet(port);
    ASSERT_EQ(driver->SetLightLevel(78, 0), 1) << m.name;
    lctest::ExpectSent(port, m.levelBytes(78), m.name);
}

INSTANTIATE_TEST_SUITE_P(EverySerialModel, SerialStall, ::testing::ValuesIn(StallModels()),
                         NameOfParam());

// ---- a stalled line loses nothing and cuts nothing --------------------------------------------

// What the master receives until it has been quiet for quietMs.
std::string ReadUntilQuiet(VirtualComPort& port, unsigned quietMs = 300) {
    std::string got;
    for (;;) {
        const std::vector<unsigned char> b = port.ReadMaster(65536, quietMs);
        if (b.empty())
            return got;
        got.append(b.begin(), b.end());
    }
}

std::string Sp200Frame(int level) {
    const auto f = lightcontrol::Sp200LevelFrame(
        lightcontrol::Sp200DeviceValue(level, lightcontrol::kSp200DefaultRatio));
    return std::string(f.begin(), f.end());
}

struct StalledModel {
    const char* name;
    std::function<std::string(int)> levelBytes;
    // What a failed call may still have put on the line whole, and the level the controller then
    // has (-1: the level is unchanged): the Byon ERI2's switch or brightness command alone.
    std::function<std::vector<std::pair<std::string, int>>(int)> failedMaySend;
    bool coalesces; // the SP200: a later request replaces one still waiting (the latest wins)
};

void PrintTo(const StalledModel& m, std::ostream* os) {
    *os << m.name;
}

const std::vector<StalledModel>& StalledModels() {
    static const std::vector<StalledModel> models = [] {
        std::vector<StalledModel> out;
        for (const StallModel& m : StallModels()) {
            StalledModel s{m.name, m.levelBytes,
                           [](int) {
                               return std::vector<std::pair<std::string, int>>{{"", -1}};
                           },
                           false};
            if (std::string(m.name) == "Byon_ERI2")
                s.failedMaySend = [](int l) {
                    return std::vector<std::pair<std::string, int>>{
                        {"", -1}, {"seton 0 1\r", -1}, {Printed("setbrightness 0 %3d\r", l), l}};
                };
            out.push_back(s);
        }
        out.push_back({"SP200", Sp200Frame,
                       [](int) {
                           return std::vector<std::pair<std::string, int>>{{"", -1}};
                       },
                       true});
        return out;
    }();
    return models;
}

// For the SP200: the stream is whole level frames whose levels are, in order, a subsequence of
// the accepted ones, ending with the last accepted one.
::testing::AssertionResult CoalescedInOrder(const std::string& got,
                                            const std::vector<std::uint8_t>& accepted) {
    if (got.size() % 4 != 0)
        return ::testing::AssertionFailure() << "a cut frame: " << got.size() << " bytes";
    size_t next = 0;
    int last = -1;
    for (size_t at = 0; at < got.size(); at += 4) {
        const std::string frame = got.substr(at, 4);
        while (next < accepted.size() && Sp200Frame(accepted[next]) != frame)
            ++next;
        if (next == accepted.size())
            return ::testing::AssertionFailure()
                   << "frame " << at / 4 << " out of order or unknown";
        last = accepted[next++];
    }
    if (accepted.empty() || last != accepted.back())
        return ::testing::AssertionFailure() << "the last accepted level " << int(accepted.back())
                                             << " did not arrive last (" << last << ")";
    return ::testing::AssertionSuccess();
}

class StalledLine : public ::testing::TestWithParam<StalledModel> {};

// The controller stops reading until a command fails, then reads again: every frame whose call
// returned 1 arrives whole and in order, nothing of a failed call arrives cut, the stored level is
// the last level that reached the controller, the driver stays connected, and the next command
// arrives whole.
TEST_P(StalledLine, NothingReportedWrittenIsLostOrCut) {
    const StalledModel& m = GetParam();
    QuietBoxes boxes;
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create(m.name, 3));
    ASSERT_TRUE(driver);
    VirtualComPort port;
    ASSERT_EQ(driver->Connect(InfoFor(port.Number())), 1);
    DrainQuiet(port);

    const int connected = driver->GetConnected();
    std::vector<std::uint8_t> accepted;
    int failedLevel = -1;
    {
        HangGuard guard(std::string(m.name) + " level commands on a line nobody reads", 90000);
        const auto giveUp = Clock::now() + std::chrono::seconds(60);
        for (long i = 0; Clock::now() < giveUp; ++i) {
            const int level = 1 + static_cast<int>(i % 200);
            if (!driver->SetLightLevel(level, 0)) {
                failedLevel = level;
                break;
            }
            accepted.push_back(static_cast<std::uint8_t>(level));
        }
    }
    ASSERT_GE(failedLevel, 0) << m.name << ": no command failed on a stalled line";
    ASSERT_FALSE(accepted.empty()) << m.name;
    EXPECT_EQ(driver->GetConnected(), connected) << m.name;
    int stored = -1;
    EXPECT_EQ(driver->GetLightLevel(stored, 0), 1) << m.name << ": a stalled line is no lost line";

    // The controller reads again.
    const std::string got = ReadUntilQuiet(port);
    if (m.coalesces) {
        EXPECT_TRUE(CoalescedInOrder(got, accepted)) << m.name;
    } else {
        std::string expected;
        for (std::uint8_t level : accepted)
            expected += m.levelBytes(level);
        ASSERT_GE(got.size(), expected.size()) << m.name << ": frames reported written are lost";
        EXPECT_TRUE(got.compare(0, expected.size(), expected) == 0)
            << m.name << ": the frames reported written did not arrive whole and in order";
        const std::string rest = got.substr(expected.size());
        int reached = accepted.back();
        bool known = false;
        for (const auto& [bytes, level] : m.failedMaySend(failedLevel)) {
            if (rest == bytes) {
                known = true;
                if (level >= 0)
                    reached = level;
            }
        }
        EXPECT_TRUE(known) << m.name << ": the failed command left " << rest.size()
                           << " bytes on the line";
        EXPECT_EQ(stored, reached) << m.name << ": the stored level is not the controller's";
    }

    // The next command arrives whole, and nothing more.
    ASSERT_EQ(driver->SetLightLevel(77, 0), 1) << m.name;
    lctest::ExpectSent(port, m.levelBytes(77), m.name);
    lctest::ExpectQuiet(port, m.name, 200);
    if (!m.coalesces) {
        EXPECT_EQ(driver->GetLightLevel(stored, 0), 1) << m.name;
        EXPECT_EQ(stored, 77) << m.name;
    }
    HangGuard guard(std::string(m.name) + " Disconnect");
    driver->Disconnect();
}

INSTANTIATE_TEST_SUITE_P(EverySerialModel, StalledLine, ::testing::ValuesIn(StalledModels()),
                         NameOfParam());

class DoubleLevels : public ::testing::TestWithParam<StallModel> {};

// A level that is not finite or that no int holds is refused by every driver's double form: 0,
// nothing sent, the stored level kept (not a saturated or undefined value).
TEST_P(DoubleLevels, NonFiniteAndOutOfRangeAreRefused) {
    const StallModel& m = GetParam();
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create(m.name, 3));
    ASSERT_TRUE(driver);
    VirtualComPort port;
    ASSERT_EQ(driver->Connect(InfoFor(port.Number())), 1);
    ASSERT_EQ(driver->SetLightLevel(66, 0), 1);
    DrainQuiet(port);
    const double inf = HUGE_VAL;
    for (double level :
         {std::nan(""), -std::nan(""), inf, -inf, 2147483648.0, -2147483649.0, 1e300, -1e300}) {
        SCOPED_TRACE(level);
        EXPECT_EQ(driver->SetLightLevel(level, 0), 0) << m.name;
        lctest::ExpectQuiet(port, m.name);
        int stored = -1;
        EXPECT_EQ(driver->GetLightLevel(stored, 0), 1) << m.name;
        EXPECT_EQ(stored, 66) << m.name;
    }
}

INSTANTIATE_TEST_SUITE_P(EverySerialModel, DoubleLevels, ::testing::ValuesIn(StallModels()),
                         NameOfParam());

TEST(DoubleLevels, SimulationRefusesWhatNoIntHolds) {
    CLightControl_Simulation driver(1);
    EXPECT_EQ(driver.SetLightLevel(12.5, 0), 1);
    EXPECT_EQ(driver.SetLightLevel(-2147483648.0, 0), 1);
    for (double level : {std::nan(""), HUGE_VAL, -HUGE_VAL, 2147483648.0, -2147483649.0})
        EXPECT_EQ(driver.SetLightLevel(level, 0), 0) << level;
}

// The ALT all-channel switches write a frame per channel: on a line nobody reads every frame is
// tried (each ends at its time-out, so the call takes at least that per channel) and the call
// reports 0; a hang-up in the middle of one closes the port and it reports 0 as well.
struct AltCase {
    const char* name;
    int channels;
};

void PrintTo(const AltCase& c, std::ostream* os) {
    *os << c.name;
}

class AllChannelSwitch : public ::testing::TestWithParam<AltCase> {};

TEST_P(AllChannelSwitch, ReportsFramesThatDidNotGoOut) {
    const AltCase& c = GetParam();
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create(c.name, 2));
    ASSERT_TRUE(driver);
    VirtualComPort port;
    const CLightControlInfo info = InfoFor(port.Number());
    ASSERT_EQ(driver->Connect(info), 1);
    DrainQuiet(port);
    Jammer jammer(port);
    ASSERT_TRUE(jammer.Started());
    {
        HangGuard guard(std::string(c.name) + " all on, on a full line", 60000);
        const auto start = Clock::now();
        EXPECT_EQ(driver->SetLightAllOn(), 0) << c.name;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_GE(ms, 500 * c.channels) << c.name << ": not every frame was tried";
    }
    EXPECT_EQ(driver->GetConnected(), 1) << c.name;

    // The far end goes away while the switch-off waits on its first frame.
    std::thread far([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Unplug(port);
    });
    {
        HangGuard guard(std::string(c.name) + " all off across a hang-up", 60000);
        EXPECT_EQ(driver->SetLightAllOff(), 0) << c.name;
    }
    far.join();
    EXPECT_EQ(driver->GetConnected(), 0) << c.name;
    EXPECT_EQ(driver->SetLightAllOn(), 0) << c.name;

    ASSERT_TRUE(PlugBack(port));
    ASSERT_EQ(driver->Connect(info), 1) << c.name;
    const std::vector<unsigned char> on = port.ReadMaster(7u * c.channels, 3000);
    EXPECT_EQ(on.size(), 7u * c.channels) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Alt, AllChannelSwitch,
                         ::testing::Values(AltCase{"ALT_2RSD", 2}, AltCase{"ALT_8RSDF", 8}),
                         NameOfParam());

// ConnectEx reports switch-on frames that cannot go out with their own code and leaves the port
// closed.
TEST(Alt8rsdfConnectEx, OnAFullLineReportsTheTimeOut) {
    VirtualComPort port;
    CLightControl_ALT_8RSDF driver(1);
    CLightControlInfo info = InfoFor(port.Number());
    info.m_nUseDevice = 1;
    ASSERT_EQ(driver.Connect(info), 1);
    DrainQuiet(port);
    driver.Disconnect();
    DrainQuiet(port);
    Jammer jammer(port);
    ASSERT_TRUE(jammer.Started());
    {
        HangGuard guard("ALT_8RSDF ConnectEx on a full line", 60000);
        EXPECT_EQ(driver.ConnectEx(info), 1460);
    }
    EXPECT_EQ(driver.GetConnected(), 0);
    EXPECT_FALSE(driver.IsOpen());
    jammer.Drain(&port);
    EXPECT_EQ(driver.ConnectEx(info), 0);
    EXPECT_EQ(port.ReadMaster(56, 3000).size(), 56u);
}

// ---- the PD-series status probe -------------------------------------------------------------

struct ProbeCase {
    const char* model;
    std::string before; // what the port sends before the probe: the connect command, if any
    std::string probe;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
    *os << c.model;
}

class ProbeHangUp : public ::testing::TestWithParam<ProbeCase> {};

// The far end takes the probe and hangs up instead of answering: the read fails, which the probe
// reports as 0 with the status output 1 ("Connected": the port did open).
TEST_P(ProbeHangUp, DuringTheProbeRead) {
    const ProbeCase& c = GetParam();
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create(c.model, 2));
    ASSERT_TRUE(driver);
    VirtualComPort port;
    const CLightControlInfo info = InfoFor(port.Number());
    ASSERT_EQ(driver->Connect(info), 1);
    DrainQuiet(port);
    const ResourceSnapshot baseline = ResourceSnapshot::Take();

    std::atomic<bool> probeSeen{false};
    std::thread far([&] {
        const std::string expected = c.before + c.probe;
        std::string got;
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (got.size() < expected.size() && Clock::now() < until) {
            const std::vector<unsigned char> b = port.ReadMaster(expected.size() - got.size(), 50);
            got.append(b.begin(), b.end());
        }
        probeSeen = got == expected;
        Unplug(port);
    });
    int status = -1;
    CString text;
    int result = -1;
    {
        HangGuard guard(std::string(c.model) + " GetStatus across a hang-up");
        result = driver->GetStatus(status, text);
    }
    far.join();
    ASSERT_TRUE(probeSeen) << "the probe did not arrive as expected";
    EXPECT_EQ(result, 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(std::string(text), "Connected");

    // A second probe while the device is missing cannot connect.
    {
        HangGuard guard(std::string(c.model) + " GetStatus on a missing device");
        EXPECT_EQ(driver->GetStatus(status, text), 0);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::string(text), "Not_Connected");

    ASSERT_TRUE(PlugBack(port));
    driver->Disconnect();
    ASSERT_EQ(driver->Connect(info), 1);
    DrainQuiet(port);
    // The device answers again: the probe works as before.
    std::thread answer([&] {
        const std::vector<unsigned char> b =
            port.ReadMaster(c.before.size() + c.probe.size(), 3000);
        (void)b;
        port.WriteMaster(std::string(c.model) == std::string("LFusion_PD") ? "R1OK\r\n"
                                                                           : "RERR\r\n");
    });
    {
        HangGuard guard(std::string(c.model) + " GetStatus once the device is back");
        EXPECT_EQ(driver->GetStatus(status, text), 1);
    }
    answer.join();
    EXPECT_EQ(status, 1);
    driver.reset();
    ResourceSnapshot now;
    EXPECT_TRUE(SettlesTo(baseline, now))
        << "before " << baseline.Text() << "\nafter  " << now.Text();
}

INSTANTIATE_TEST_SUITE_P(PdSeries, ProbeHangUp,
                         ::testing::Values(ProbeCase{"LFusion_PD", "", "S102\r\n"},
                                           ProbeCase{"KSVision_PD", "CTON\r\n", "\r\n"}),
                         [](const ::testing::TestParamInfo<ProbeCase>& p) {
                             return std::string(p.param.model);
                         });

// ---- the SP200 monitoring thread -------------------------------------------------------------

// The line drops while the thread waits on its events: the thread finds it gone by itself, closes
// the port and ends (it does not spin on the dead port), shows no box for it, the driver reports
// not connected and refuses level commands, and a new Connect after the device is back starts a
// working engine.
TEST(Sp200HangUp, WhileTheThreadWaits) {
    QuietBoxes boxes;
    VirtualComPort port;
    const ResourceSnapshot baseline = ResourceSnapshot::Take();
    auto owned = std::make_unique<CLightControl_SP200>(5);
    CLightControl_SP200& driver = *owned;
    const CLightControlInfo info = InfoFor(port.Number(), 19200);
    ASSERT_EQ(driver.Connect(info), 1);
    ASSERT_EQ(port.ReadMaster(7, 3000).size(), 7u); // the start frame: the thread is running
    DrainQuiet(port);
    Unplug(port);
    EXPECT_TRUE(WaitUntil([&] { return driver.GetConnected() == 0; })) << "the loss went unseen";

    // A thread that spun on the dead port would use about a core. Ask for far less than that,
    // which an idle thread meets with room to spare on any machine.
    const long long cpuBefore = lcwin::ProcessCpuMicros();
    const auto wallBefore = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long long cpu = lcwin::ProcessCpuMicros() - cpuBefore;
    const long long wall =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - wallBefore).count();
    EXPECT_LT(cpu, wall / 2) << "the monitoring thread keeps busy on a dead line";

    EXPECT_EQ(driver.SetLightLevel(100, 0), 0);
    EXPECT_EQ(driver.SetLightLevel(101, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_boxes.load(), 0) << "a box for a loss seen while waiting";

    {
        HangGuard guard("SP200 Disconnect after the hang-up");
        driver.Disconnect();
    }
    EXPECT_EQ(driver.GetConnected(), 0);
    ASSERT_TRUE(PlugBack(port));
    {
        HangGuard guard("SP200 Connect once the device is back");
        ASSERT_EQ(driver.Connect(info), 1);
    }
    const std::vector<unsigned char> start = port.ReadMaster(7, 3000);
    EXPECT_EQ(start, (std::vector<unsigned char>{0x55, 0x55, 0x55, 0x55, 0x5A, 0x5C, 0x49}));
    EXPECT_EQ(driver.SetLightLevel(128, 0), 1);
    EXPECT_EQ(port.ReadMaster(4, 3000), (std::vector<unsigned char>{0x2B, 0xA2, 0x08, 0x07}));
    driver.Disconnect();
    owned.reset();
    ResourceSnapshot now;
    EXPECT_TRUE(SettlesTo(baseline, now))
        << "before " << baseline.Text() << "\nafter  " << now.Text();
}

// Destroying the SP200 driver while its thread waits on a dead line.
TEST(Sp200HangUp, DestroyedWhileTheLineIsDown) {
    QuietBoxes boxes;
    const ResourceSnapshot baseline = ResourceSnapshot::Take();
    {
        VirtualComPort port;
        auto driver = std::make_unique<CLightControl_SP200>(6);
        ASSERT_EQ(driver->Connect(InfoFor(port.Number(), 9600)), 1);
        ASSERT_EQ(port.ReadMaster(7, 3000).size(), 7u);
        driver->SetLightLevel(1, 0);
        Unplug(port);
        driver->SetLightLevel(2, 0);
        HangGuard guard("SP200 destruction on a dead line");
        driver.reset();
    }
    ResourceSnapshot now;
    EXPECT_TRUE(SettlesTo(baseline, now))
        << "before " << baseline.Text() << "\nafter  " << now.Text();
}

// ---- destroying drivers and copies after faults ----------------------------------------------

enum class Order { SourceFirst, CopyFirst, AssignedFirst, AssignedLast };

struct DestroyCase {
    SerialModel model;
    Order order;
};

std::vector<DestroyCase> DestroyCases() {
    std::vector<DestroyCase> out;
    for (const SerialModel& m : SerialModels())
        for (Order o :
             {Order::SourceFirst, Order::CopyFirst, Order::AssignedFirst, Order::AssignedLast})
            out.push_back({m, o});
    return out;
}

const char* OrderName(Order o) {
    switch (o) {
    case Order::SourceFirst:
        return "SourceFirst";
    case Order::CopyFirst:
        return "CopyFirst";
    case Order::AssignedFirst:
        return "AssignedFirst";
    default:
        return "AssignedLast";
    }
}

void PrintTo(const DestroyCase& c, std::ostream* os) {
    *os << c.model.name << " " << OrderName(c.order);
}

class DestroyAfterFault : public ::testing::TestWithParam<DestroyCase> {};

// A connected driver, a copy made with the copy constructor and one made by assignment to a new
// driver that never connected; the line drops and every one of them is used and then destroyed.
// Whatever the order, the port is closed once, no call hangs and nothing is left open.
TEST_P(DestroyAfterFault, EveryOrder) {
    const DestroyCase& c = GetParam();
    QuietBoxes boxes;
    const ResourceSnapshot baseline = ResourceSnapshot::Take();
    {
        VirtualComPort port;
        std::unique_ptr<CLightControl> source(CLightControlModels::Create(c.model.name, 1));
        ASSERT_TRUE(source);
        ASSERT_EQ(source->Connect(InfoFor(port.Number())), 1);
        std::unique_ptr<CLightControl> copy(c.model.copy(*source));
        std::unique_ptr<CLightControl> assigned(CLightControlModels::Create(c.model.name, 2));
        c.model.assign(*assigned, *source);
        DrainQuiet(port, 50);
        Unplug(port);
        HangGuard guard(std::string(c.model.name) + " use and destruction after the hang-up");
        for (CLightControl* d : {source.get(), copy.get(), assigned.get()})
            d->SetLightLevel(5, 0);
        std::vector<std::unique_ptr<CLightControl>*> order;
        switch (c.order) {
        case Order::SourceFirst:
            order = {&source, &copy, &assigned};
            break;
        case Order::CopyFirst:
            order = {&copy, &source, &assigned};
            break;
        case Order::AssignedFirst:
            order = {&assigned, &copy, &source};
            break;
        case Order::AssignedLast:
            // One of them is disconnected first, and the others are still used after that.
            copy->Disconnect();
            source->SetLightLevel(6, 0);
            assigned->SetLightLevel(7, 0);
            order = {&source, &copy, &assigned};
            break;
        }
        for (auto* p : order)
            p->reset();
    }
    ResourceSnapshot now;
    EXPECT_TRUE(SettlesTo(baseline, now))
        << "before " << baseline.Text() << "\nafter  " << now.Text();
}

INSTANTIATE_TEST_SUITE_P(EverySerialModel, DestroyAfterFault, ::testing::ValuesIn(DestroyCases()),
                         [](const ::testing::TestParamInfo<DestroyCase>& p) {
                             return std::string(p.param.model.name) + "_" +
                                    OrderName(p.param.order);
                         });

} // namespace
