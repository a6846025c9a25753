#pragma once

// The scripted run of one model: an emulated controller on a virtual COM port (or on loopback
// TCP), the library's driver for the model connected to it, a fixed set of operations with the
// results the driver must give, and checks of the state the controller reaches. The demo prints
// these rows; the tests assert them.

#include "catalogue/CLightControlModels.h"

#include <string>

namespace lcemu {

struct ScenarioRow {
    std::string model;
    std::string result; // "pass", "FAIL" or "skipped"
    std::string commands;
    std::string state;
    std::string detail;
};

// comPort is the COM number the virtual port is registered as. With tcpAvailable false the TCP
// models are skipped with tcpReason; they are skipped, too, unless the process environment has
// LIGHTCONTROL_STATUS_TEST_ADDRESS=127.0.0.1 from before its first driver (the status probe's
// address; the demo and the test main set it). verbose prints every frame.
ScenarioRow RunScenario(const LightControlModel& model, int comPort, bool tcpAvailable,
                        const std::string& tcpReason, bool verbose);

} // namespace lcemu
