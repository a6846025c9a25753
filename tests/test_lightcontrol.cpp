// The driver interface: the settings record, the base class and the simulation driver.

#include "lightcontrol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each callback is kept as a pair of driver index and text, so a test can check which index a
// message carried. The text is copied into a std::string, so the pointer need not stay valid after
// the call.
struct RecordingParent : ILightControl2Parent {
    std::vector<std::pair<int, std::string>> messages;
    int DisplayMessage(int index, const char* text) override {
        messages.emplace_back(index, text);
        return 0;
    }
};

// Serves for both a new record and a reset one, so the two states are held to the same list. A
// field added to the record needs a line here and in ChangedRecord.
void ExpectDefaults(const CLightControlInfo& info) {
    EXPECT_EQ(info.m_nIndex, 0);
    EXPECT_STREQ(info.m_strName, "");
    EXPECT_EQ(info.m_nControlType, 0);
    EXPECT_STREQ(info.m_strConnectionPort, "");
    EXPECT_EQ(info.m_nBaudRate, 9600);
    EXPECT_EQ(info.m_nInitialValue, 0);
    EXPECT_EQ(info.m_nMinValue, 0);
    EXPECT_EQ(info.m_nMaxValue, 255);
    EXPECT_EQ(info.m_nOption, 0);
    EXPECT_EQ(info.m_nUseDevice, 0);
    EXPECT_EQ(info.m_nSpare, 0);
}

// Every value here differs from the one ExpectDefaults wants (19200 against 9600, 5 against 255),
// so a Reset that missed a field would be noticed.
CLightControlInfo ChangedRecord() {
    CLightControlInfo info;
    info.m_nIndex = 1;
    info.m_strName = "ring light";
    info.m_nControlType = 7;
    info.m_strConnectionPort = "12";
    info.m_nBaudRate = 19200;
    info.m_nInitialValue = 3;
    info.m_nMinValue = 4;
    info.m_nMaxValue = 5;
    info.m_nOption = 6;
    info.m_nUseDevice = 1;
    info.m_nSpare = 8;
    return info;
}

TEST(CLightControlInfo, DefaultsResetAndDeepCopies) {
    CLightControlInfo info;
    ExpectDefaults(info);
    info = ChangedRecord();
    CLightControlInfo copy(info);
    // The source changes after the copy is made; a copy that shared its text would now read
    // "changed".
    info.m_strName = "changed";
    EXPECT_STREQ(copy.m_strName, "ring light");
    EXPECT_EQ(copy.m_nSpare, 8);
    copy.Reset();
    ExpectDefaults(copy);
}

// A minimal concrete driver: only the base behaviour is under test.
class BaseOnly : public CLightControl_Simulation {
public:
    using CLightControl_Simulation::CLightControl_Simulation;
    // Connect in the simulation driver leaves the connected flag at 0, so tests that need a
    // connected driver set it here.
    void MarkConnected(int connected) { m_bConnected = connected; }
    void Notify(const char* text) { NotifyParent(text); }
};

TEST(CLightControl, NewDriverStateAndDefaultStatus) {
    CLightControl_Simulation light(4);
    EXPECT_EQ(light.GetConnected(), 0);
    EXPECT_EQ(light.GetPortIndex(), 1);
    EXPECT_EQ(light.GetBaudRate(), 9600);
    EXPECT_EQ(light.GetControlType(), 0);
    EXPECT_EQ(light.GetDefaultValue(), 0);
    // Both outputs start with values GetStatus must replace, so an untouched argument fails the
    // checks below.
    int status = -1;
    CString text("junk");
    EXPECT_EQ(light.GetStatus(status, text), 0);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(text, "Not_Connected");

    BaseOnly connected(1);
    connected.MarkConnected(1);
    // The qualified call runs the base class body directly, whatever a derived class overrides.
    EXPECT_EQ(connected.CLightControl::GetStatus(status, text), 1);
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(text, "Connected");
}

TEST(CLightControl, CopiesCarryEveryFieldAndTheSameCallback) {
    RecordingParent parent;
    BaseOnly source(9);
    source.SetLC2P(&parent);
    source.SetDefaultValue(42);
    source.Connect(ChangedRecord());
    source.MarkConnected(1);

    BaseOnly copy(source);
    EXPECT_EQ(copy.GetDefaultValue(), 42);
    EXPECT_EQ(copy.GetControlType(), 7);
    EXPECT_EQ(copy.GetConnected(), 1);
    copy.Notify("from the copy");

    // Starts with index 2, yet its message is expected under 9: assignment takes over the source's
    // index along with the callback.
    BaseOnly assigned(2);
    assigned = source;
    EXPECT_EQ(assigned.GetDefaultValue(), 42);
    assigned.Notify("from the assigned");
    // ASSERT ends the test here if a message is missing, before the indexing below could read past
    // the end.
    ASSERT_EQ(parent.messages.size(), 2u);
    EXPECT_EQ(parent.messages[0], std::make_pair(9, std::string("from the copy")));
    EXPECT_EQ(parent.messages[1], std::make_pair(9, std::string("from the assigned")));

    // Without a callback (or after it is removed) nothing is notified and nothing breaks.
    assigned.SetLC2P(nullptr);
    assigned.Notify("nobody hears this");
    EXPECT_EQ(parent.messages.size(), 2u);
}

TEST(CLightControl_Simulation, AnswersEveryOperationWithoutATransport) {
    CLightControl_Simulation light(1);
    CLightControlInfo info;
    info.m_nControlType = 7;
    EXPECT_EQ(light.Connect(info), 1);
    EXPECT_EQ(light.GetControlType(), 7);
    EXPECT_EQ(light.GetConnected(), 0);
    EXPECT_EQ(light.GetPortIndex(), 1);

    CLightControlInfo other;
    other.m_nControlType = 3;
    EXPECT_EQ(light.ConnectEx(other), 1);
    EXPECT_EQ(light.GetControlType(), 7); // ConnectEx stores nothing

    // The getters return 1 but leave their outputs alone, which these odd starting values make
    // visible.
    int level = 55;
    double dlevel = 5.5;
    int status = 66;
    EXPECT_EQ(light.GetLightLevel(level, 0), 1);
    EXPECT_EQ(light.GetLightLevel(dlevel, 0), 1);
    EXPECT_EQ(light.GetLightStatus(status, 0), 1);
    EXPECT_EQ(level, 55);
    EXPECT_EQ(dlevel, 5.5);
    EXPECT_EQ(status, 66);

    // A level of 300 and channels -1 and 99 are accepted: this driver does no range check.
    EXPECT_EQ(light.SetLightLevel(300, -1), 1);
    EXPECT_EQ(light.SetLightLevel(1.5, 99), 1);
    EXPECT_EQ(light.SetLightStatus(1, 0), 1);
    EXPECT_EQ(light.SetAllLightLevel(10), 1);
    EXPECT_EQ(light.SetLightOn(0), 1);
    EXPECT_EQ(light.SetLightOff(0), 1);
    EXPECT_EQ(light.SetLightOn(), 1);
    EXPECT_EQ(light.SetLightOff(), 1);
    // Unlike the other switching calls, the two all-channel ones answer 0.
    EXPECT_EQ(light.SetLightAllOn(), 0);
    EXPECT_EQ(light.SetLightAllOff(), 0);
    CString text;
    // Here the output is written: status goes from 66 to 0.
    EXPECT_EQ(light.GetStatus(status, text), 0);
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(text, "Not_Connected");
    light.Disconnect();
    light.DisconnectEx();
    // Neither disconnect call clears the stored record, so the type from Connect remains.
    EXPECT_EQ(light.GetControlType(), 7);
}

} // namespace
