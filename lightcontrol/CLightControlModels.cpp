/*
 * Holds a fixed table of the known controller models and answers questions from it. A caller walks
 * the table with Count and At or looks a model up by name with Find; Create goes through Find and
 * then calls the factory stored in the row it found. The remaining functions turn transports,
 * operations and effects into short texts for display. The table is constant and no function here
 * changes any state, so the calls need no particular order.
 */
#include "lightcontrol/CLightControlModels.h"

#include "drivers/engines/CLightControl_PlusTek_STB64C.h"
#include "drivers/engines/CLightControl_SP200.h"
#include "drivers/net/CLightControl_MVSol_TCP_Client.h"
#include "drivers/net/CLightControl_Shinhan_TCP.h"
#include "drivers/serial/CLightControl_ALT_2RSD.h"
#include "drivers/serial/CLightControl_ALT_8RSDF.h"
#include "drivers/serial/CLightControl_Byon_ERI2.h"
#include "drivers/serial/CLightControl_KSVision_PDSeries.h"
#include "drivers/serial/CLightControl_LFusion_PDSeries.h"
#include "drivers/serial/CLightControl_PSD1010.h"
#include "drivers/serial/CLightControl_PlusTek_PLK2CHR.h"
#include "drivers/serial/CLightControl_ShinHan_FLS2CHR.h"

#include <cctype>

namespace {

using E = LightOperationEffect;
// One-letter names keep the eleven effects of a model on a single row of kModels, where each
// position stands for one operation.
constexpr E S = E::Sends;
constexpr E P = E::Probes;
constexpr E R = E::Reports;
constexpr E Q = E::Quiet;
constexpr E X = E::Refused;

// Every instantiation has the same signature whatever the driver, so a table row can hold its
// address as a plain function pointer. The object comes from new and no pointer to it is kept
// here, so the caller has to delete it.
template <class Driver> CLightControl* Make(int controllerIndex) {
    return new Driver(controllerIndex);
}

// Effects in the order of LightOperation:
// Connect, SetLevel, GetLevel, On, Off, AllOn, AllOff, SetAllLevel, SetStatus, Status, Disconnect.
const LightControlModel kModels[] = {
    {"ALT_2RSD",
     "CLightControl_ALT_2RSD",
     LightControlTransport::Serial,
     19200,
     0,
     2,
     0,
     255,
     {S, S, R, S, S, S, S, R, R, R, S},
     "one level shared by both channels; Connect switches both on, Disconnect sets both to 0",
     Make<CLightControl_ALT_2RSD>},
    {"ALT_8RSDF",
     "CLightControl_ALT_8RSDF",
     LightControlTransport::Serial,
     19200,
     0,
     8,
     0,
     255,
     {S, S, R, S, S, S, S, R, R, R, S},
     "a level per channel; Connect switches all on at their levels, Disconnect all off",
     Make<CLightControl_ALT_8RSDF>},
    {"Byon_ERI2",
     "CLightControl_Byon_ERI2",
     LightControlTransport::Serial,
     38400,
     0,
     2,
     0,
     255,
     {Q, S, R, R, R, X, X, R, R, X, Q},
     "a level sends seton then setbrightness, 0 unless both go out; never reports connected",
     Make<CLightControl_Byon_ERI2>},
    {"PSD1010",
     "CLightControl_PSD1010",
     LightControlTransport::Serial,
     0,
     0,
     1,
     0,
     255,
     {Q, S, R, R, R, R, R, R, R, R, Q},
     "one output; the channel is not sent",
     Make<CLightControl_PSD1010>},
    {"ShinHan_FLS2CHR",
     "CLightControl_ShinHan_FLS2CHR",
     LightControlTransport::Serial,
     9600,
     0,
     1,
     0,
     255,
     {S, S, R, R, R, R, R, R, R, R, Q},
     "one level for the controller; Connect sends C (and fails if it cannot)",
     Make<CLightControl_ShinHan_FLS2CHR>},
    {"LFusion_PD",
     "CLightControl_LFusion_PDSeries",
     LightControlTransport::Serial,
     9600,
     0,
     4,
     0,
     255,
     {Q, S, R, S, S, R, R, S, S, P, Q},
     "hexadecimal levels, wire channels from 1 (negative channels refused); status asks S102 "
     "(R1OK / R1ER)",
     Make<CLightControl_LFusion_PDSeries>},
    {"KSVision_PD",
     "CLightControl_KSVision_PDSeries",
     LightControlTransport::Serial,
     9600,
     0,
     4,
     0,
     255,
     {S, S, R, R, R, R, R, R, S, P, Q},
     "PD-series levels, negative channels refused; Connect sends CTON; status sends an empty "
     "line (RERR)",
     Make<CLightControl_KSVision_PDSeries>},
    {"PlusTek_PLK2CHR",
     "CLightControl_PlusTek_PLK2CHR",
     LightControlTransport::Serial,
     38400,
     0,
     2,
     0,
     255,
     {S, S, R, R, R, R, R, R, R, R, Q},
     "Connect sends setonex ffffffff; levels in decimal",
     Make<CLightControl_PlusTek_PLK2CHR>},
    {"PlusTek_STB64C",
     "CLightControl_PlusTek_STB64C",
     LightControlTransport::Serial,
     0,
     0,
     8,
     0,
     10000,
     {S, S, R, S, S, X, X, R, R, X, Q},
     "CRC-16 framed tables of 64 records; one level and one switch for all records",
     Make<CLightControl_PlusTek_STB64C>},
    {"SP200",
     "CLightControl_SP200",
     LightControlTransport::Serial,
     0,
     0,
     1,
     0,
     255,
     {S, S, R, X, X, R, R, R, R, R, Q},
     "binary level frames scaled 0-255 to 0-4095; written by the driver's own port thread",
     Make<CLightControl_SP200>},
    {"Shinhan_TCP",
     "CLightControl_Shinhan_TCP",
     LightControlTransport::Tcp,
     0,
     88,
     9,
     0,
     255,
     {S, S, R, R, R, R, R, R, R, P, Q},
     "TCP port 88; LAMP level reports; status reconnects to the status-test address",
     Make<CLightControl_Shinhan_TCP>},
    {"MVSol_TCP",
     "CLightControl_MVSol_TCP_Client",
     LightControlTransport::VendorLibrary,
     0,
     7500,
     4,
     0,
     255,
     {S, S, P, R, R, R, R, R, R, R, Q},
     "levels go through the maker's client library mvxlc; address host[:port], port 7500",
     Make<CLightControl_MVSol_TCP_Client>},
};

// Computed from the array, so a row added to kModels is counted without a second edit.
constexpr size_t kModelCount = sizeof(kModels) / sizeof(kModels[0]);

// Compares two names without regard to letter case and with '-' equal to '_', so "alt-2rsd"
// matches "ALT_2RSD". Both must be non-null and zero-terminated; Find checks the caller's name
// before it comes here.
bool SameName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char above 127 can have.
        char ca = *a == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(*a)));
        char cb = *b == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(*b)));
        // This also ends the loop when one name is shorter: its terminator differs from the
        // other's character, so neither text is read past its end.
        if (ca != cb)
            return false;
        if (ca == '\0')
            return true;
    }
}

} // namespace

size_t CLightControlModels::Count() {
    return kModelCount;
}

// The pointer leads into the static table: it must not be deleted and stays good while the library
// is loaded. An index at or past Count gives null, so a loop may also run until null.
const LightControlModel* CLightControlModels::At(size_t index) {
    return index < kModelCount ? &kModels[index] : nullptr;
}

// Accepts either the short model name or the driver's class name, so "SP200" and
// "CLightControl_SP200" find the same row. The scan runs in table order and the first match wins,
// so a new row must not reuse a name already present. A null or unknown name gives null.
const LightControlModel* CLightControlModels::Find(const char* name) {
    if (!name)
        return nullptr;
    for (const LightControlModel& model : kModels)
        if (SameName(model.name, name) || SameName(model.driverClass, name))
            return &model;
    return nullptr;
}

// Returns null for a name that Find does not know, so the result must be checked before use. The
// controller index goes to the driver's constructor unchecked.
CLightControl* CLightControlModels::Create(const char* name, int controllerIndex) {
    const LightControlModel* model = Find(name);
    // The second test covers a row without a factory; such a model could be listed but not
    // created.
    if (!model || !model->create)
        return nullptr;
    return model->create(controllerIndex);
}

const char* CLightControlModels::TransportName(LightControlTransport transport) {
    switch (transport) {
    case LightControlTransport::Serial:
        return "serial";
    case LightControlTransport::Tcp:
        return "tcp";
    case LightControlTransport::VendorLibrary:
        return "vendor library";
    }
    // Reached only by a value outside the enumerators above, such as a cast integer; the caller
    // still gets a printable text.
    return "?";
}

// The enumerator's number picks the text, so this list must keep the order of LightOperation. An
// operation inserted there needs its text at the same place here, or the later names shift.
const char* CLightControlModels::OperationName(LightOperation op) {
    static const char* const names[] = {"connect",    "set",    "get",       "on",
                                        "off",        "all-on", "all-off",   "set-all",
                                        "set-status", "status", "disconnect"};
    const int i = static_cast<int>(op);
    // Both ends are checked before the array is read; Count itself is not an operation and gives
    // "?".
    return i >= 0 && i < static_cast<int>(LightOperation::Count) ? names[i] : "?";
}

const char* CLightControlModels::EffectName(LightOperationEffect effect) {
    switch (effect) {
    case LightOperationEffect::Sends:
        return "sends";
    case LightOperationEffect::Probes:
        return "probes";
    case LightOperationEffect::Reports:
        return "reports";
    case LightOperationEffect::Quiet:
        return "quiet";
    case LightOperationEffect::Refused:
        return "refused";
    }
    return "?";
}
