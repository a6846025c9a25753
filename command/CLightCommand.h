#pragma once

// One operation for a controller model, checked against the model's table once, when it is made:
// the channel is one the model has, the level is in its range (or above it on a model that sends
// such a level as its largest), the level has no more decimals than the model takes, and the
// model has the operation at all. A command that fails a check carries its refusal; Execute
// (command/Execute.h) answers with it and calls no driver. A command refers to its model's row of
// the static model table and is cheap to copy.

#include "catalogue/CLightControlModels.h"
#include "command/LightCommandOutcome.h"

#include <string>

namespace lccommand {

class CLightCommand {
public:
    // `op` on `model`, checked at once. `channel` is the interface channel of SetLevel,
    // GetLevel, On, Off and SetStatus; `level` the level of SetLevel and SetAllLevel; `status`
    // the value of SetStatus. Arguments an operation does not take are not looked at. Connect
    // is refused here (it takes a settings record: lccommand::Connect).
    CLightCommand(const LightControlModel& model, LightOperation op, int channel = 0,
                  double level = 0.0, int status = 0);

    // Set `channel` to `level`.
    static CLightCommand SetLevel(const LightControlModel& model, int channel, double level);
    // The level of `channel` as the driver reports it.
    static CLightCommand GetLevel(const LightControlModel& model, int channel);
    // Switch `channel` on or off with the model's switch command.
    static CLightCommand Switch(const LightControlModel& model, int channel, bool on);
    // The driver's all-channels switch (which on some models sends nothing: see the table).
    static CLightCommand SwitchAll(const LightControlModel& model, bool on);
    // The status query. With `askController` false, or on a model whose query does not ask the
    // controller, the driver's connected flag is reported and nothing is sent.
    static CLightCommand Status(const LightControlModel& model, bool askController = true);
    // Close the connection.
    static CLightCommand Disconnect(const LightControlModel& model);

    // Whether the status query of `model` asks the very controller at `address`: a query that
    // reconnects to a status-test address asks this controller only when that address is its
    // own. False for a model whose status query does not probe.
    static bool StatusAsksController(const LightControlModel& model, const std::string& address);
    // The same for a driver given a status-test address of its own (UseStatusTestAddress in
    // command/Execute.h); an empty `testAddress` is the process-wide one.
    static bool StatusAsksController(const LightControlModel& model, const std::string& address,
                                     const std::string& testAddress);

    // Whether every check passed; otherwise Refusal says why.
    bool Accepted() const { return m_refusal.result != LightCommandResult::Refused; }
    // The Refused outcome of a command that failed a check (result Done when it passed).
    const LightCommandOutcome& Refusal() const { return m_refusal; }

    // The model row the command was checked against.
    const LightControlModel& Model() const { return *m_model; }
    // The operation.
    LightOperation Operation() const { return m_op; }
    // The interface channel (0 for operations that take none).
    int Channel() const { return m_channel; }
    // The level as given (before any clamping).
    double Level() const { return m_level; }
    // The level the controller gets: levelMax for a clamped level, else Level.
    double LevelSent() const;
    // The level is above the model's range and the driver sends levelMax instead.
    bool Clamped() const { return m_clamped; }
    // The level is a whole number an int holds (it goes through the drivers' int form).
    bool WholeLevel() const;
    // SetStatus: the status value to store.
    int StatusValue() const { return m_status; }
    // Status: whether the query is to ask the controller (where the model's query does).
    bool AskController() const { return m_askController; }

    // A level as a short text: whole levels without decimals ("300"), others as printf's %g.
    static std::string LevelText(double level);

private:
    void Check();
    void Refuse(LightRefusal refusal, const std::string& reason, int low = 0, int high = 0);

    const LightControlModel* m_model;
    LightOperation m_op;
    int m_channel;
    double m_level;
    int m_status;
    bool m_clamped = false;
    bool m_askController = true;
    LightCommandOutcome m_refusal;
};

} // namespace lccommand
