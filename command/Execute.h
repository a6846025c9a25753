#pragma once

// The one place that carries out a command on a driver and says what came of it. Every front end
// (lightctl, the station, the C interface) calls these; the model's particularities are read from
// its table row, never from its name.

#include "catalogue/CLightControlModels.h"
#include "command/CLightCommand.h"
#include "command/LightCommandOutcome.h"

#include <string>

class CLightControl;
class CLightControlInfo;

namespace lccommand {

// Carries out `command` on `driver`, a driver of `model` (a command checked against another
// model is checked again against this one). Sends what the driver's operation sends (the model's
// effect cell says what that is):
// - a refused command: Refused with the reason (and the range); the driver is not called;
// - a model that keeps its connected flag, with the flag down: NotConnected; not called (but
//   Disconnect always is);
// - SetLevel: a whole level goes through the int form, a fractional one (only where the model
//   takes it) through the double form; Done with the level sent (levelMax when clamped);
// - GetLevel: Done with the level the driver reports (how it keeps levels is the model's
//   `levels` cell);
// - Status: a probe asks the controller and judges the answer: Done (OK); NotDone (an error
//   answer, or an answer not recognised on a model whose odd answers show the controller there);
//   LinkLost (no recognised answer, no reply, or the query could not connect); `reconnected` on
//   a model whose query makes a new connection. A status that is not a probe (or not to ask the
//   controller) reports the connected flag: Done or NotConnected;
// - any other operation: Done when the driver returns 1. A 0 is LinkLost when the model's flag
//   went down, or when an operation that writes failed on a model without a flag; else NotDone.
LightCommandOutcome Execute(CLightControl& driver, const LightControlModel& model,
                            const CLightCommand& command);

// Connects `driver` (a driver of `model`) with `info`: Done, or NotConnected when its Connect
// returned 0 (nothing is left open then). Sends the model's start-up frames, if it has any.
LightCommandOutcome Connect(CLightControl& driver, const LightControlModel& model,
                            const CLightControlInfo& info);

// Gives `driver` (a driver of `model`) a status-test address of its own, which its status query
// then connects to in place of the process-wide one (LIGHTCONTROL_STATUS_TEST_ADDRESS, else the
// controller's private address); an empty address goes back to the process-wide one. Sends
// nothing. False, with the driver untouched, for a model whose status query tests no address
// (its statusTestAddress cell is null) or a driver that is not of such a model.
bool UseStatusTestAddress(CLightControl& driver, const LightControlModel& model,
                          const std::string& address);

} // namespace lccommand
