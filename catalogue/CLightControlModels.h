#pragma once

// The table of controller models this library drives: for each model its driver class, how the
// controller is reached, the line speed, the channels and level range it takes, and which
// operations of its driver act on the controller and which only report, and the particularities
// a front end must not guess: how the driver keeps levels, one switch for all channels, the
// decimals a level may have, whether the connected flag says anything, what the status query
// does. The command layer (command/) reads them; no front end compares model names. Tools,
// emulators and applications that pick a driver by name read it from here; Create makes a driver
// for a model name. The table is static and read-only; a driver made by Create belongs to the
// caller (delete it).

#include "lightcontrol/CLightControl.h"
#include "platform/Export.h"

#include <cstddef>

// How a model's controller is reached.
enum class LightControlTransport {
    Serial,        // a COM port; m_strConnectionPort holds its number
    Tcp,           // a TCP client; m_strConnectionPort holds the controller's address
    VendorLibrary, // the maker's client library does the talking
};

// What one operation of a driver does with the controller. The table's cells are checked against
// the bytes that reach an emulated controller, operation by operation.
enum class LightOperationEffect {
    Sends,   // writes a command to the controller
    Probes,  // writes a query and judges the controller's answer
    Reports, // a query answered from the driver's own state (or connected flag); nothing is sent
    Quiet,   // a setter, Connect or Disconnect that is done (1) without sending anything
    Refused, // always returns 0 for this model, and sends nothing
};

// How a driver keeps the levels of its channels.
enum class LightLevelKeeping {
    PerChannel, // a level per channel, set and reported channel by channel
    // The controller has a level per channel, but the driver stores one value for all of them:
    // GetLightLevel reports the last level set on any channel, not the asked channel's.
    OneStored,
    // The controller has one level for all its channels: a level set on any channel sets every
    // channel to it (and GetLightLevel reports it for every channel).
    SharedByAll,
    // The driver keeps no level it was set: GetLightLevel reports something else (SP200: the
    // low end of its level mapping).
    NotKept,
};

// The operations of a driver that the table describes, one column of effects each, in the
// order of LightControlModel::effects; Count is their number.
enum class LightOperation {
    Connect,
    SetLevel,
    GetLevel,
    On,
    Off,
    AllOn,
    AllOff,
    SetAllLevel,
    SetStatus,
    Status,
    Disconnect,
    Count
};

// One row of the table: a controller model and what its driver does.
struct LightControlModel {
    const char* name;        // the name tools take, e.g. "ALT_2RSD"
    const char* driverClass; // e.g. "CLightControl_ALT_2RSD"
    // How the controller is reached.
    LightControlTransport transport;
    int lineBaud;           // serial line speed the driver sets; 0 = the record's m_nBaudRate
    int tcpPort;            // TCP port the driver connects to; 0 for serial models
    int channels;           // interface channels 0 .. channels-1 that the controller has
    int levelMin, levelMax; // levels the controller takes
    // true: the driver sends a level above levelMax as levelMax; false: a level outside
    // levelMin..levelMax is refused by the driver or reaches the wire as something else.
    bool clampsAboveMax;
    // The bit rate the controller itself runs at (what an emulator of it demands); for models
    // whose driver takes the rate from the record (lineBaud 0), the record's default 9600.
    int controllerBaud;
    LightOperationEffect effects[static_cast<int>(LightOperation::Count)];
    const char* notes; // one line about the model's peculiarities
    // What Connect and Disconnect do to the lights, for models where they change them (a
    // one-shot command line connects and disconnects around every call); null where they don't.
    const char* connectChangesLights;
    const char* disconnectChangesLights;
    // Makes the driver; null when this build has no driver for the model.
    CLightControl* (*create)(int controllerIndex);
    // How the driver keeps levels (per channel, one stored value, one level for all channels).
    LightLevelKeeping levels;
    // true: switching any channel on or off switches every channel (one switch for all).
    bool oneSwitchForAll;
    // Decimals of a level the controller takes: 0 for whole levels only, 1 where a level such
    // as 37.5 reaches the wire as it is. A level with more decimals is not the model's.
    int levelDecimals;
    // true: GetConnected follows the link (set by Connect, cleared when the line or connection
    // is lost); false: the driver never sets its connected flag, so it says nothing.
    bool keepsConnectedFlag;
    // true: the status query drops the connection and connects anew, to the status-test
    // address; a controller that restarted since the last connection is back at its power-on
    // levels afterwards, and the query asks this controller only when that address is its own.
    bool statusReconnects;
    // true: a status answer the driver does not recognise (result 3) still shows that the
    // controller is there (a level report may come before the answer); false: it counts as no
    // answer.
    bool statusOddAnswerAlive;
    // The address the status query connects to (see statusReconnects); null where the query
    // stays on the driver's own port.
    const char* (*statusTestAddress)();
    // The parent notification by which the driver says the controller sent a level report (the
    // levels are then read with GetLightLevel); null where the controller sends none.
    const char* levelReportNotice;
    // A loss of the controller that neither its line (or connection) nor its status query shows,
    // in words for the front ends; null where both a lost line and a controller that stopped
    // answering are noticed. refresh_interval (the station) re-sends the levels for these.
    const char* unnoticedLoss;

    // The effect of one operation (its cell of effects).
    LightOperationEffect Effect(LightOperation op) const { return effects[static_cast<int>(op)]; }
    // Whether the channel is one of 0 .. channels-1.
    bool ValidChannel(int channel) const { return channel >= 0 && channel < channels; }
    // A level the model takes as it is (levelMin..levelMax).
    bool LevelInRange(double level) const { return level >= levelMin && level <= levelMax; }
    // A level with no more decimals than the model takes (levelDecimals).
    bool LevelPrecisionFits(double level) const;
    // Whether Connect or Disconnect switches or sets the lights.
    bool SessionChangesLights() const { return connectChangesLights || disconnectChangesLights; }
};

class LC_API CLightControlModels {
public:
    // The number of models in the table.
    static size_t Count();
    // The model at an index in table order; null past the end.
    static const LightControlModel* At(size_t index);
    // The model of that name (case does not matter, '-' and '_' count the same); null if none.
    static const LightControlModel* Find(const char* name);
    // A new driver for the model, owned by the caller; null for an unknown name or a model whose
    // driver is not in this build.
    static CLightControl* Create(const char* name, int controllerIndex);

    // The name of a transport as tools print it ("serial", "tcp", "vendor library").
    static const char* TransportName(LightControlTransport transport);
    // The command name of an operation as lightctl takes it ("set", "all-on"); "?" if none.
    static const char* OperationName(LightOperation op);
    // The operation of a command name; false if there is none.
    static bool OperationFromName(const char* name, LightOperation& op);
    // The name of an effect as tools print it ("sends", "probes", ...).
    static const char* EffectName(LightOperationEffect effect);
};
