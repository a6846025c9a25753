/*
 * Builds settings records for serial drivers and checks the bytes they send to a virtual port. A
 * check asks for as many bytes as it expects, compares them, then listens for a quiet period, so
 * surplus bytes fail as well as wrong or missing ones. Failures are recorded with EXPECT macros,
 * so the test carries on after them.
 */
#include "support/DriverTestHelpers.h"

namespace lctest {

namespace {
// How long the fixture waits for the expected bytes and then for silence.
constexpr unsigned kFixtureReadMs = 1000;
constexpr unsigned kFixtureQuietMs = 30;
} // namespace

CLightControlInfo SerialRecord(int portNumber, int baudRate) {
    CLightControlInfo info;
    info.m_strConnectionPort = std::to_string(portNumber).c_str();
    info.m_nBaudRate = baudRate;
    return info;
}

CLightControlInfo InfoFor(const std::string& portText, int baud) {
    CLightControlInfo info;
    info.m_strConnectionPort = portText.c_str();
    info.m_nBaudRate = baud;
    info.m_nUseDevice = 1;
    return info;
}

void ExpectSent(VirtualComPort& port, const std::string& bytes, const std::string& what,
                unsigned readMs, unsigned quietMs) {
    EXPECT_EQ(port.ReadMasterText(bytes.size(), readMs), bytes) << what;
    ExpectQuiet(port, what, quietMs);
}

void ExpectQuiet(VirtualComPort& port, const std::string& what, unsigned quietMs) {
    EXPECT_TRUE(port.ReadMaster(1, quietMs).empty()) << what << ": unexpected bytes";
}

std::vector<std::uint8_t> Repeat(const std::vector<std::uint8_t>& record, int times) {
    std::vector<std::uint8_t> out;
    // Zero or negative times gives an empty vector; a 2-byte record with times 3 gives 6 bytes.
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), record.begin(), record.end());
    return out;
}

CLightControlInfo DriverPortTest::Info(int baud) const {
    return InfoFor(std::to_string(port.Number()), baud);
}

void DriverPortTest::ExpectSent(const std::string& expected, const std::string& what) {
    EXPECT_EQ(port.ReadMasterText(expected.size(), kFixtureReadMs), expected) << what;
    ExpectQuiet(what);
}

void DriverPortTest::ExpectQuiet(const std::string& what) {
    // The lctest:: qualifier is needed because this member hides the free function of the same
    // name.
    lctest::ExpectQuiet(port, what, kFixtureQuietMs);
    port.DrainMaster();
}

} // namespace lctest
