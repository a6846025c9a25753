#pragma once

// What an lc_light handle of the C interface is: a driver of one model, the callback that
// forwards its texts, and the interface's own connection state (drivers of some models never
// report themselves connected). The handle owns the driver.

#include "capi/internal/CApiParent.h"
#include "catalogue/CLightControlModels.h"
#include "command/CLightCommand.h"
#include "command/LightCommandOutcome.h"
#include "include/lightcontrol_c.h"
#include "lightcontrol/CLightControl.h"

#include <memory>
#include <string>

struct lc_light {
    const LightControlModel* model = nullptr;
    // Declared before the driver, so that it outlives a driver that still tells it something
    // as it goes.
    lccapi::CApiParent parent;
    std::unique_ptr<CLightControl> driver;
    // Set by a successful lc_connect, cleared by lc_disconnect and by a lost link.
    bool connected = false;
    // The address or port text the light was connected with (for texts and the status query).
    std::string target;
};

namespace lccapi {

// The model of a name: the table's, or the interface's row for "Simulation"; null if none.
const LightControlModel* FindModel(const char* name);
// LC_ERR_UNKNOWN_MODEL, with a last error that names the models there are.
int UnknownModel(const char* name);

// Whether the light counts as connected now: the interface's state, ended at once when a model
// that keeps its connected flag has lost it.
bool StillConnected(lc_light& light);

// Carries out a checked command on the light through the command layer and turns the outcome
// into an LC_ code (with the last error set): a refused command answers before the connection
// is looked at, an unconnected light before the driver is called. A lost link ends the light's
// connection. `outcome` receives what the command layer said (when it was asked).
int Run(lc_light& light, const lccommand::CLightCommand& command,
        lccommand::LightCommandOutcome& outcome);

} // namespace lccapi
