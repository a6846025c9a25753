#pragma once

// The table of controller models this library drives: for each model its driver class, how the
// controller is reached, the line speed, the channels and level range it takes, and which
// operations of its driver act on the controller and which only report. Tools, emulators and
// applications that pick a driver by name read it from here; Create makes a driver for a model
// name. The table is static and read-only; a driver made by Create belongs to the caller (delete
// it).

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

    // The effect of one operation (its cell of effects).
    LightOperationEffect Effect(LightOperation op) const { return effects[static_cast<int>(op)]; }
    // Whether the channel is one of 0 .. channels-1.
    bool ValidChannel(int channel) const { return channel >= 0 && channel < channels; }
    // A level the model takes as it is (levelMin..levelMax).
    bool LevelInRange(double level) const { return level >= levelMin && level <= levelMax; }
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
