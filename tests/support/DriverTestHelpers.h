#pragma once

// Helpers that the driver, engine, fault and resource tests share: settings records for a serial
// driver, checks of the bytes a driver sends to a virtual COM port, a table of driver calls with
// their results and bytes, and a fixture that owns one virtual port.

#include "lightcontrol/CLightControlInfo.h"
#include "support/VirtualComPort.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lctest {

// The settings record for a serial driver on a port: the port number as text and the bit rate;
// the other fields keep the record's defaults.
CLightControlInfo SerialRecord(int portNumber, int baudRate);

// The settings record for a driver on the device named by portText, with the device in use.
CLightControlInfo InfoFor(const std::string& portText, int baud = 9600);

// Exactly these bytes arrive within readMs, and after them nothing within quietMs; what names
// the step in failure messages.
void ExpectSent(VirtualComPort& port, const std::string& bytes, const std::string& what = "",
                unsigned readMs = 2000, unsigned quietMs = 50);

// Nothing arrives within quietMs.
void ExpectQuiet(VirtualComPort& port, const std::string& what = "", unsigned quietMs = 50);

// One call on a driver, what it returns and the bytes it must send.
struct Step {
    const char* what;
    std::function<int()> call;
    int result;
    std::string bytes;
};

// A block of bytes repeated, as the controllers' table frames carry one record per channel.
std::vector<std::uint8_t> Repeat(const std::vector<std::uint8_t>& record, int times);

// A test with one virtual COM port, for the drivers that are their own port.
class DriverPortTest : public ::testing::Test {
protected:
    // The record for this port with the device in use.
    CLightControlInfo Info(int baud = 9600) const;
    // Exactly the expected bytes arrive, and nothing after them; the port is drained after
    // each check, so that one step's stray bytes do not fail the next.
    void ExpectSent(const std::string& expected, const std::string& what = "");
    void ExpectQuiet(const std::string& what = "");
    // Makes every call in turn and checks its result and the bytes it sent.
    template <std::size_t N> void RunSteps(const Step (&steps)[N]) {
        for (const Step& step : steps) {
            EXPECT_EQ(step.call(), step.result) << step.what;
            ExpectSent(step.bytes, step.what);
        }
    }

    VirtualComPort port;
};

} // namespace lctest
