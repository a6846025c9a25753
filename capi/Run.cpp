// How a C interface call becomes a command of the command layer and its outcome an LC_ code.

#include "capi/internal/LastError.h"
#include "capi/internal/LightHandle.h"
#include "command/Execute.h"

namespace lccapi {

namespace {

// An operation refusal means that no other channel or level would help, so it gets its own code;
// channel, level and precision refusals all become LC_ERR_ARGUMENT.
int RefusalCode(const lccommand::LightCommandOutcome& outcome) {
    return outcome.refusal == lccommand::LightRefusal::Operation ? LC_ERR_UNSUPPORTED
                                                                 : LC_ERR_ARGUMENT;
}

} // namespace

bool StillConnected(lc_light& light) {
    // The driver's flag is asked only where the model keeps it: Byon_ERI2 never sets its flag, so
    // without that test its light would count as unconnected at its first command.
    if (light.connected && light.model->keepsConnectedFlag && light.driver->GetConnected() != 1)
        light.connected = false;
    return light.connected;
}

int Run(lc_light& light, const lccommand::CLightCommand& command,
        lccommand::LightCommandOutcome& outcome) {
    using lccommand::LightCommandResult;
    if (!command.Accepted()) {
        outcome = command.Refusal();
        return Fail(RefusalCode(outcome), outcome.reason);
    }
    // Returning here leaves outcome as the caller passed it, since neither a refusal nor Execute
    // has written to it.
    if (!StillConnected(light))
        return Fail(LC_ERR_NOT_CONNECTED, std::string(light.model->name) + " is not connected");
    outcome = lccommand::Execute(*light.driver, *light.model, command);
    switch (outcome.result) {
    case LightCommandResult::Done:
        return LC_OK;
    case LightCommandResult::Refused:
        return Fail(RefusalCode(outcome), outcome.reason);
    case LightCommandResult::NotConnected:
        light.connected = false;
        return Fail(LC_ERR_NOT_CONNECTED, std::string(light.model->name) + " is not connected");
    case LightCommandResult::LinkLost:
        // The controller is out of reach: the connection ends here, as a lost line does.
        light.connected = false;
        return Fail(LC_ERR_NOT_CONNECTED, std::string(light.model->name) + " at " + light.target +
                                              ": link lost: " + outcome.reason);
    // This result leaves light.connected set, unlike the two before it: the caller gets the code
    // and the text, and the next command still goes to the driver.
    case LightCommandResult::NotDone:
        break;
    }
    return Fail(LC_ERR_NOT_DONE,
                std::string(light.model->name) + " at " + light.target + ": " + outcome.reason);
}

} // namespace lccapi
