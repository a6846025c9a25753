#pragma once

// What became of one command: done (with what was read), not done with the driver's reason,
// refused by the model (with the range or the reason), not connected, or link lost. Front ends
// turn an outcome into their own words, exit codes or replies; nothing here knows of them.

#include "catalogue/CLightControlModels.h"

#include <string>

namespace lccommand {

enum class LightCommandResult {
    Done,         // the driver did it; values read are in the outcome
    NotDone,      // the driver was called and did not do it; the link is still there
    Refused,      // refused by the model's table: the driver was not called
    NotConnected, // the driver is not connected: it was not called
    LinkLost,     // the driver was called and the link to the controller is gone (or unknown)
};

// Why a command was refused by the model.
enum class LightRefusal {
    None,
    Channel,   // a channel the model does not have (range: 0..channels-1)
    Level,     // a level outside the model's range, or not a number (range: levelMin..levelMax)
    Precision, // a level with more decimals than the model takes
    Operation, // the model has no such operation (its table cell says refused)
};

// What a status query learnt.
enum class LightStatusAnswer {
    None,         // not a status query, or it did not run
    Flag,         // the driver's connected flag was reported; the controller was not asked
    Ok,           // the controller answered OK
    Error,        // the controller answered with an error
    Unrecognised, // an answer the driver does not recognise, or nothing within the time
    NoReply,      // connected, but no reply came to the query
    NoConnection, // the query could not connect
};

struct LightCommandOutcome {
    LightCommandResult result = LightCommandResult::Done;
    LightOperation operation = LightOperation::Count;
    // One line that says why, for every result but Done (and for a Done status query that was
    // answered from the flag, nothing).
    std::string reason;
    LightRefusal refusal = LightRefusal::None;
    // The range a Channel or Level refusal names.
    int rangeLow = 0;
    int rangeHigh = 0;
    // What the driver returned; -1 when it was not called.
    int driverResult = -1;
    // SetLevel: the level the controller was sent (levelMax when clamped); GetLevel: the level
    // read. SetAllLevel: the level sent.
    double level = 0.0;
    // GetLevel: how the driver keeps the level it reported (the model's cell): a OneStored
    // level is the last set on any channel, not the asked channel's own.
    LightLevelKeeping levelKeeping = LightLevelKeeping::PerChannel;
    // SetLevel: the level was above the model's range and went out as levelMax.
    bool clamped = false;
    // Status query: the driver's status value and text, and what it learnt.
    int status = 0;
    std::string statusText;
    LightStatusAnswer answer = LightStatusAnswer::None;
    // Status query: it made a new connection to the controller (a controller that restarted
    // since is at its power-on levels).
    bool reconnected = false;

    // Whether the result is Done.
    bool Done() const { return result == LightCommandResult::Done; }
};

// The result's name: "done", "not done", "refused", "not connected", "link lost".
const char* ResultName(LightCommandResult result);

} // namespace lccommand
