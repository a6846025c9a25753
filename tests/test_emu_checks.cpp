// What the emulators refuse to take at face value: frames sent at line settings the controller
// does not run at, malformed recordings, and driver bytes that leave a recording (with an empty
// recorded chunk among them).
#include "lightcontrol.h"
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/CReplayController.h"
#include "tools/emulators/CSessionRecorder.h"
#include "tools/emulators/EmulatorFactory.h"
#include "tools/emulators/VirtualComPort.h"

#include "platform/emulation/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

// An emulator on a virtual COM port of this process.
class LineSettingsCheck : public ::testing::Test {
protected:
    void Start(const char* modelName) {
        model = CLightControlModels::Find(modelName);
        ASSERT_TRUE(model);
        emulator = lcemu::CreateEmulator(*model);
        runner = std::make_unique<lcemu::CEmulatorRunner>(*emulator);
        // The runner takes the emulator's events for its observer.
        runner->SetObserver([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            seen += line + "\n";
        });
        port = lcwin::PseudoTerminal::NextFreePortNumber();
        std::unique_ptr<lcemu::IEmulatorLink> link;
        std::string device, error;
        ASSERT_TRUE(lcemu::OpenVirtualComPort(port, link, device, error)) << error;
        runner->StartSerial(std::move(link));
    }
    void TearDown() override {
        if (runner)
            runner->Stop();
    }
    // Waits until the emulator has taken the bytes in (parsed or not).
    void WaitForFrames(size_t frames) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (emulator->FramesParsed() + emulator->FramesUnparsed() < frames &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string Events() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string all;
        all.swap(seen);
        return all;
    }

    std::mutex mutex;
    std::string seen;

    const LightControlModel* model = nullptr;
    std::unique_ptr<lcemu::CControllerEmulator> emulator;
    std::unique_ptr<lcemu::CEmulatorRunner> runner;
    int port = 0;
};

TEST_F(LineSettingsCheck, AnApplicationAt9600AgainstA19200ControllerIsCaught) {
    Start("ALT_2RSD");
    CSerial serial;
    CString name;
    name.Format("COM%d", port);
    ASSERT_EQ(serial.Open(name, 0, 0, false), 0);
    serial.Setup(CSerial::EBaud9600, CSerial::EData8, CSerial::EParityNone, CSerial::EStopBitsOne);
    const char frame[] = "L1128\r\n";
    ASSERT_EQ(serial.Write(frame, sizeof frame - 1), 0);
    WaitForFrames(1);
    EXPECT_EQ(emulator->FramesParsed(), 0u);
    EXPECT_EQ(emulator->FramesUnparsed(), 1u);
    EXPECT_EQ(emulator->Channel(1).level, 0) << "the controller acted on a frame it cannot read";
    const std::string events = Events();
    EXPECT_NE(events.find("received at 9600 baud, 1 stop bit, no flow control; the controller "
                          "needs 19200 baud, 1 stop bit, no flow control"),
              std::string::npos)
        << events;

    // Stop bits and flow control count as well; at the right settings the frame is taken.
    serial.Setup(CSerial::EBaud19200, CSerial::EData8, CSerial::EParityNone, CSerial::EStopBitsTwo);
    ASSERT_EQ(serial.Write(frame, sizeof frame - 1), 0);
    WaitForFrames(2);
    EXPECT_NE(Events().find("2 stop bits"), std::string::npos);
    serial.Setup(CSerial::EBaud19200, CSerial::EData8, CSerial::EParityNone, CSerial::EStopBitsOne);
    serial.SetupHandshaking(CSerial::EHandshakeModemLines);
    ASSERT_EQ(serial.Write(frame, sizeof frame - 1), 0);
    WaitForFrames(3);
    EXPECT_NE(Events().find("RTS/CTS flow control"), std::string::npos);
    serial.SetupHandshaking(CSerial::EHandshakeNone);
    ASSERT_EQ(serial.Write(frame, sizeof frame - 1), 0);
    WaitForFrames(4);
    EXPECT_EQ(emulator->FramesParsed(), 1u);
    EXPECT_EQ(emulator->Channel(1).level, 128);
}

// A driver that takes its line speed from the settings record is caught when the record and
// the controller disagree.
TEST_F(LineSettingsCheck, ADriverOpenedAtTheWrongRecordSpeedIsCaught) {
    Start("PlusTek_STB64C");
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create("PlusTek_STB64C", 1));
    if (!driver)
        GTEST_SKIP() << "STB64C driver not in this build";
    emulator->SetNeededBaud(19200);
    CLightControlInfo info;
    info.m_strConnectionPort.Format("%d", port);
    info.m_nBaudRate = 9600;
    ASSERT_EQ(driver->Connect(info), 1);
    WaitForFrames(1);
    EXPECT_EQ(emulator->FramesParsed(), 0u);
    EXPECT_GE(emulator->FramesUnparsed(), 1u);
    EXPECT_NE(Events().find("received at 9600 baud"), std::string::npos);
}

TEST(ReplayLoader, RefusesMalformedLinesWithTheirNumber) {
    struct Case {
        const char* text;
        const char* error; // empty: loads
    } cases[] = {
        {"# lightcontrol session ALT_2RSD\n\n1.5 in 4C 31\n2 out 0d\n", ""},
        // Blanks around the model name are not part of it.
        {"# lightcontrol session ALT_2RSD \t\r\n1.5 in 4C 31\n2 out 0d\n", ""},
        {"# lightcontrol session  ALT_2RSD\r\r\n1.5 in 4C 31\r\n2 out 0d\r\n", ""},
        {"0.000 in\n", "rec:1: a chunk without bytes"},
        {"# c\n1.0 in 4C\nx in 4C\n", "rec:3: 'x' is not a time in milliseconds"},
        {"nan in 4C\n", "rec:1: 'nan' is not a time"},
        {"-1 in 4C\n", "rec:1: '-1' is not a time"},
        {"1.0.0 in 4C\n", "rec:1: '1.0.0' is not a time"},
        // Beyond 10^15 ms the recorder's own "%.3f" would write a time the loader refuses.
        {"1000000000000001 in 4C\n", "rec:1: '1000000000000001' is not a time"},
        {"# lightcontrol session ALT_2RSD\n1000000000000000 in 4C 31\n1000000000000000.000 out "
         "0D\n",
         ""},
        {"1 IN 4C\n", "rec:1: the direction must be 'in' or 'out', not 'IN'"},
        {"1\n", "rec:1: the direction must be"},
        {"1 in 4C +F\n", "rec:1: bad byte '+F'"},
        {"1 in 4C 123\n", "rec:1: bad byte '123'"},
        {"1 in 4G\n", "rec:1: bad byte '4G'"},
        {"1 in 4\n", "rec:1: bad byte '4'"},
        // The recorder's clock never goes back; an edited file whose times do is refused.
        {"# lightcontrol session ALT_2RSD\n2 in 4C 31\n1.999 out 0D\n",
         "rec:3: the time 1.999 goes back before the chunk above it (2)"},
    };
    for (const Case& c : cases) {
        std::string model, error;
        std::vector<lcemu::RecordedChunk> chunks;
        const bool ok = lcemu::CSessionRecorder::Parse(c.text, "rec", model, chunks, error);
        if (*c.error == '\0') {
            EXPECT_TRUE(ok) << c.text << ": " << error;
            EXPECT_EQ(model, "ALT_2RSD");
            ASSERT_EQ(chunks.size(), 2u);
            EXPECT_EQ(chunks[0].bytes, "L1");
            EXPECT_TRUE(chunks[0].fromDriver);
            EXPECT_EQ(chunks[1].bytes, "\r");
            EXPECT_FALSE(chunks[1].fromDriver);
        } else {
            EXPECT_FALSE(ok) << c.text;
            EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
            EXPECT_TRUE(chunks.empty());
        }
    }
}

TEST(ReplayMatcher, NamesTheFirstDifferenceAndSurvivesAnEmptyChunk) {
    const LightControlModel& model = *CLightControlModels::Find("ALT_2RSD");
    std::vector<lcemu::RecordedChunk> chunks(3);
    chunks[0].bytes = "L1";
    chunks[1].bytes = ""; // a recorded chunk without bytes is skipped, not read past
    chunks[2].fromDriver = false;
    chunks[2].bytes = "OK";
    {
        lcemu::CReplayController replay(model, chunks);
        EXPECT_EQ(replay.Receive("L", 1), "");
        EXPECT_EQ(replay.Receive("1", 1), "OK");
        EXPECT_TRUE(replay.Finished());
        lcemu::CReplayController::Difference d;
        EXPECT_FALSE(replay.FirstDifference(d));
        // Bytes past the end are a difference too.
        replay.Receive("\0", 1);
        ASSERT_TRUE(replay.FirstDifference(d));
        EXPECT_EQ(d.offset, 2u);
        EXPECT_EQ(d.recorded, -1);
        EXPECT_EQ(d.sent, 0);
    }
    {
        std::vector<lcemu::RecordedChunk> empty(1);
        empty[0].bytes = "";
        lcemu::CReplayController replay(model, empty);
        EXPECT_TRUE(replay.Finished());
        replay.Receive("\0", 1);
        lcemu::CReplayController::Difference d;
        ASSERT_TRUE(replay.FirstDifference(d));
        EXPECT_EQ(lcemu::CReplayController::DifferenceText(d),
                  "at byte 0 the recording has ended, the driver sent 0x00");
    }
    {
        lcemu::CReplayController replay(model, chunks);
        replay.Receive("LX", 2);
        lcemu::CReplayController::Difference d;
        ASSERT_TRUE(replay.FirstDifference(d));
        EXPECT_EQ(lcemu::CReplayController::DifferenceText(d),
                  "at byte 1 the recording has 0x31, the driver sent 0x58");
    }
}

} // namespace
