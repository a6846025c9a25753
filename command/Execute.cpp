/*
 * Runs a checked command on a driver and turns the driver's return value into an outcome. Execute
 * first settles what needs no driver operation: another model's command, a refusal, a connected
 * flag that is down. It then makes the one driver call that fits the operation. A status query is
 * judged entirely by Status; for the rest, a return other than 1 goes to Failed, which tells a
 * lost link from a plain failure. Connect takes a settings record instead of a command, and must
 * succeed before Execute gets past the flag check on a model that keeps one.
 */
#include "command/Execute.h"

#include "drivers/net/CLightControl_Shinhan_TCP.h"
#include "lightcontrol/CLightControl.h"

namespace lccommand {

namespace {

// Only these effects reach the line, so only their failure can say anything about the controller.
bool Writes(LightOperationEffect effect) {
    return effect == LightOperationEffect::Sends || effect == LightOperationEffect::Probes;
}

// A driver call that returned 0: whether the link went with it.
void Failed(LightCommandOutcome& out, CLightControl& driver, const LightControlModel& model) {
    const char* name = CLightControlModels::OperationName(out.operation);
    // Read after the failed call: Execute saw the flag at 1 before it, so any other value now
    // means the connection dropped meanwhile.
    const bool flagDown = model.keepsConnectedFlag && driver.GetConnected() != 1;
    // Without a flag, a failed write is the only sign of a lost link: a 0 from a Sends operation
    // gives LinkLost, a 0 from a Reports one gives NotDone.
    if (flagDown || (!model.keepsConnectedFlag && Writes(model.Effect(out.operation)))) {
        out.result = LightCommandResult::LinkLost;
        out.reason =
            std::string("'") + name + "' failed: " +
            (flagDown ? "the driver lost the connection" : "the controller was not reached");
        return;
    }
    out.result = LightCommandResult::NotDone;
    out.reason = std::string("the driver returned 0 for '") + name + "'";
}

void Status(LightCommandOutcome& out, CLightControl& driver, const LightControlModel& model,
            const CLightCommand& command) {
    lcwin::CString text;
    if (model.Effect(LightOperation::Status) != LightOperationEffect::Probes ||
        !command.AskController()) {
        // On a probing model GetStatus would itself send the query, so the flag is read directly.
        if (model.Effect(LightOperation::Status) == LightOperationEffect::Probes) {
            // The query would ask elsewhere (or reconnect): the flag says as much without it.
            out.status = driver.GetConnected();
            out.statusText = out.status ? "Connected" : "Not_Connected";
            out.driverResult = out.status;
        } else {
            out.driverResult = driver.GetStatus(out.status, text);
            out.statusText = text.GetString();
        }
        out.answer = LightStatusAnswer::Flag;
        // Here driverResult stands for the connected flag, so anything but 1 means not connected.
        if (out.driverResult != 1) {
            out.result = LightCommandResult::NotConnected;
            out.reason = "not connected";
        }
        return;
    }
    out.driverResult = driver.GetStatus(out.status, text);
    out.statusText = text.GetString();
    out.reconnected = model.statusReconnects;
    switch (out.driverResult) {
    case 1:
        out.answer = LightStatusAnswer::Ok;
        return;
    // An error answer still proves that the controller is there, hence NotDone and not LinkLost.
    case 2:
        out.answer = LightStatusAnswer::Error;
        out.result = LightCommandResult::NotDone;
        out.reason = "the controller answered the status query with an error";
        return;
    // Some drivers also return 3 when nothing arrived in time, so the link counts as lost unless
    // the model's row says an odd answer shows life.
    case 3:
        out.answer = LightStatusAnswer::Unrecognised;
        out.result =
            model.statusOddAnswerAlive ? LightCommandResult::NotDone : LightCommandResult::LinkLost;
        out.reason = "no recognised answer to the status query";
        return;
    // The status value separates the two failures: 1 means the connection stood but no reply came,
    // anything else that none was made.
    default:
        out.answer = out.status == 1 ? LightStatusAnswer::NoReply : LightStatusAnswer::NoConnection;
        out.result = LightCommandResult::LinkLost;
        out.reason =
            out.status == 1 ? "no reply to the status query" : "the status query could not connect";
        return;
    }
}

} // namespace

LightCommandOutcome Execute(CLightControl& driver, const LightControlModel& model,
                            const CLightCommand& given) {
    if (&given.Model() != &model) {
        const CLightCommand again(model, given.Operation(), given.Channel(), given.Level(),
                                  given.StatusValue());
        return Execute(driver, model, again);
    }
    const CLightCommand& command = given;
    if (!command.Accepted())
        return command.Refusal();
    LightCommandOutcome out;
    out.operation = command.Operation();
    const LightOperation op = command.Operation();
    // Disconnect is exempt so that a driver whose flag is already down can still be closed.
    if (op != LightOperation::Disconnect && model.keepsConnectedFlag &&
        driver.GetConnected() != 1) {
        out.result = LightCommandResult::NotConnected;
        out.reason = "not connected";
        return out;
    }
    const int ch = command.Channel();
    int r = 0;
    switch (op) {
    case LightOperation::SetLevel:
        // Whole levels go through the int form, as an application would call it.
        r = command.WholeLevel() ? driver.SetLightLevel(static_cast<int>(command.Level()), ch)
                                 : driver.SetLightLevel(command.Level(), ch);
        // The driver gets the level as given and does the clamping; the outcome names what went
        // out. With levelMax 10000 on a clamping model, 12000 is passed on and 10000 reported.
        out.level = command.LevelSent();
        out.clamped = command.Clamped();
        break;
    case LightOperation::GetLevel:
        r = driver.GetLightLevel(out.level, ch);
        out.levelKeeping = model.levels;
        break;
    case LightOperation::On:
        r = driver.SetLightOn(ch);
        break;
    case LightOperation::Off:
        r = driver.SetLightOff(ch);
        break;
    case LightOperation::AllOn:
        r = driver.SetLightAllOn();
        break;
    case LightOperation::AllOff:
        r = driver.SetLightAllOff();
        break;
    case LightOperation::SetAllLevel:
        r = driver.SetAllLightLevel(static_cast<int>(command.Level()));
        out.level = command.Level();
        break;
    case LightOperation::SetStatus:
        r = driver.SetLightStatus(command.StatusValue(), ch);
        break;
    case LightOperation::Status:
        Status(out, driver, model, command);
        return out;
    case LightOperation::Disconnect:
        driver.Disconnect();
        // Disconnect yields no result to judge, so it counts as done.
        r = 1;
        break;
    // Connect is refused when its command is made; an operation not listed would keep r at 0 and
    // end in Failed.
    default:
        break;
    }
    out.driverResult = r;
    // On 1 the result keeps its initial value, Done.
    if (r != 1)
        Failed(out, driver, model);
    return out;
}

LightCommandOutcome Connect(CLightControl& driver, const LightControlModel& model,
                            const CLightControlInfo& info) {
    LightCommandOutcome out;
    out.operation = LightOperation::Connect;
    out.driverResult = driver.Connect(info);
    if (out.driverResult != 1) {
        out.result = LightCommandResult::NotConnected;
        out.reason = std::string("the ") + model.driverClass + " driver did not connect";
    }
    return out;
}

bool UseStatusTestAddress(CLightControl& driver, const LightControlModel& model,
                          const std::string& address) {
    if (!model.statusTestAddress)
        return false;
    // The one driver whose status query tests an address of its own; the model's cell says
    // whether it does, the driver's type where the setting lives.
    auto* shinhan = dynamic_cast<CLightControl_Shinhan_TCP*>(&driver);
    // The cast gives null for a driver of another type, which is then left untouched even if the
    // model's row allows a test address.
    if (!shinhan)
        return false;
    shinhan->UseStatusTestAddress(address.c_str());
    return true;
}

} // namespace lccommand
