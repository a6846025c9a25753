/*
 * Holds one constant row per controller model and answers questions about it by index, by name or
 * by operation. A name is resolved by a case-blind scan of the rows, and making a driver is that
 * same scan followed by a call through the row's factory pointer. The pointers handed out lead
 * into the static table, so callers may keep them and must not free them; a created driver is the
 * only thing a caller has to delete. Rows are filled by position, so a change to the order of
 * LightControlModel's fields or of LightOperation has to be repeated in every row and in the
 * operation names.
 */
#include "catalogue/CLightControlModels.h"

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

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

using E = LightOperationEffect;
using L = LightLevelKeeping;
// The letters fill a row's effects by position: in SP200's {S, S, R, X, X, ...} the fourth and
// fifth cells are On and Off, so that model refuses both switches. A cell too many or too few in
// the middle would shift the meaning of those after it.
constexpr E S = E::Sends;
// In the Status column this value decides whether CLightCommand::StatusAsksController can say yes
// at all. MVSol_TCP has it under GetLevel but Reports under Status, so its status query does not
// count as asking the controller.
constexpr E P = E::Probes;
constexpr E R = E::Reports;
constexpr E Q = E::Quiet;
// CLightCommand::Check reads this value and refuses the operation itself, so a command for such a
// cell is turned down before the driver is called.
constexpr E X = E::Refused;

// Gives each driver class a plain function of one common signature, since a constructor's address
// cannot be stored in the row's create pointer. The object comes from new, and ownership passes to
// whoever calls create.
template <class Driver> CLightControl* Make(int controllerIndex) {
    return new Driver(controllerIndex);
}

// One row a model, its cells in the order of LightControlModel (each column is explained there):
// name, driver class, transport, line baud, TCP port, channels, level min and max, clamps above
// max, controller baud; the effects in the order of LightOperation (Connect, SetLevel, GetLevel,
// On, Off, AllOn, AllOff, SetAllLevel, SetStatus, Status, Disconnect); notes, what Connect and
// Disconnect do to the lights, the factory; then how levels are kept, one switch for all,
// level decimals, keeps the connected flag, status reconnects, an odd status answer shows the
// controller there, the status-test address, the notification of a level report, the loss the
// station cannot see.
const LightControlModel kModels[] = {
    {"ALT_2RSD",
     "CLightControl_ALT_2RSD",
     LightControlTransport::Serial,
     19200,
     0,
     2,
     0,
     255,
     false,
     19200,
     {S, S, R, S, S, S, S, Q, Q, R, S},
     "one level shared by both channels; Connect switches both on, Disconnect sets both to 0",
     "Connect switches both channels on at the driver's stored level (0 in a new driver)",
     "Disconnect sets both channels to 0",
     Make<CLightControl_ALT_2RSD>,
     L::OneStored,
     false,
     0,
     true,
     false,
     false,
     nullptr,
     nullptr,
     "a controller that stops answering while its line stays (power lost behind a fixed RS-232 "
     "port) is not noticed"},
    {"ALT_8RSDF",
     "CLightControl_ALT_8RSDF",
     LightControlTransport::Serial,
     19200,
     0,
     8,
     0,
     255,
     false,
     19200,
     {S, S, R, S, S, S, S, Q, Q, R, S},
     "a level per channel; Connect switches all on at their levels, Disconnect all off",
     "Connect switches every channel on at the driver's stored level (0 in a new driver)",
     "Disconnect switches every channel off",
     Make<CLightControl_ALT_8RSDF>,
     L::PerChannel,
     false,
     0,
     true,
     false,
     false,
     nullptr,
     nullptr,
     "a controller that stops answering while its line stays (power lost behind a fixed RS-232 "
     "port) is not noticed"},
    {"Byon_ERI2",
     "CLightControl_Byon_ERI2",
     LightControlTransport::Serial,
     38400,
     0,
     2,
     0,
     255,
     false,
     38400,
     {Q, S, R, Q, Q, X, X, Q, Q, X, Q},
     "a level sends seton then setbrightness, 0 unless both go out; never reports connected",
     nullptr,
     nullptr,
     Make<CLightControl_Byon_ERI2>,
     L::OneStored,
     false,
     0,
     false,
     false,
     false,
     nullptr,
     nullptr,
     "a controller that stops answering while its line stays (power lost behind a fixed RS-232 "
     "port) is not noticed"},
    {"PSD1010",
     "CLightControl_PSD1010",
     LightControlTransport::Serial,
     9600,
     0,
     1,
     0,
     255,
     false,
     9600,
     {Q, S, R, Q, Q, Q, Q, Q, Q, R, Q},
     "one output; the channel is not sent; the line runs at 9600 whatever the record says",
     nullptr,
     nullptr,
     Make<CLightControl_PSD1010>,
     L::PerChannel,
     false,
     0,
     true,
     false,
     false,
     nullptr,
     nullptr,
     "a controller that stops answering while its line stays (power lost behind a fixed RS-232 "
     "port) is not noticed"},
    {"ShinHan_FLS2CHR",
     "CLightControl_ShinHan_FLS2CHR",
     LightControlTransport::Serial,
     9600,
     0,
     1,
     0,
     255,
     false,
     9600,
     {S, S, R, Q, Q, Q, Q, Q, Q, R, Q},
     "one level for the controller; Connect sends C (and fails if it cannot)",
     nullptr,
     nullptr,
     Make<CLightControl_ShinHan_FLS2CHR>,
     L::PerChannel,
     false,
     0,
     true,
     false,
     false,
     nullptr,
     nullptr,
     "a controller that stops answering while its line stays (power lost behind a fixed RS-232 "
     "port) is not noticed"},
    {"LFusion_PD",
     "CLightControl_LFusion_PDSeries",
     LightControlTransport::Serial,
     9600,
     0,
     4,
     0,
     255,
     false,
     9600,
     {Q, S, R, S, S, Q, Q, S, S, P, Q},
     "hexadecimal levels, wire channels from 1 (negative channels refused); status asks S102 "
     "(R1OK / R1ER)",
     nullptr,
     nullptr,
     Make<CLightControl_LFusion_PDSeries>,
     L::OneStored,
     false,
     0,
     true,
     false,
     false,
     nullptr,
     nullptr,
     nullptr},
    {"KSVision_PD",
     "CLightControl_KSVision_PDSeries",
     LightControlTransport::Serial,
     9600,
     0,
     4,
     0,
     255,
     false,
     9600,
     {S, S, R, S, S, Q, Q, S, S, P, Q},
     "PD-series levels, negative channels refused; Connect sends CTON; status sends an empty "
     "line, which the controller answers with RERR (taken as alive)",
     nullptr,
     nullptr,
     Make<CLightControl_KSVision_PDSeries>,
     L::OneStored,
     false,
     0,
     true,
     false,
     false,
     nullptr,
     nullptr,
     nullptr},
    {"PlusTek_PLK2CHR",
     "CLightControl_PlusTek_PLK2CHR",
     LightControlTransport::Serial,
     38400,
     0,
     2,
     0,
     255,
     false,
     38400,
     {S, S, R, Q, Q, Q, Q, Q, Q, R, Q},
     "Connect sends setonex ffffffff; levels in decimal",
     "Connect switches every channel on (setonex ffffffff)",
     nullptr,
     Make<CLightControl_PlusTek_PLK2CHR>,
     L::OneStored,
     false,
     0,
     true,
     false,
     false,
     nullptr,
     nullptr,
     "a controller that stops answering while its line stays (power lost behind a fixed RS-232 "
     "port) is not noticed"},
    {"PlusTek_STB64C",
     "CLightControl_PlusTek_STB64C",
     LightControlTransport::Serial,
     0,
     0,
     8,
     0,
     10000,
     true,
     9600,
     {S, S, R, S, S, X, X, Q, Q, X, Q},
     "CRC-16 framed tables of 64 records; one level and one switch for all records; levels above "
     "10000 are sent as 10000; status always says Not_Connected",
     "Connect switches all 64 records off",
     nullptr,
     Make<CLightControl_PlusTek_STB64C>,
     L::SharedByAll,
     true,
     0,
     false,
     false,
     false,
     nullptr,
     nullptr,
     "a controller that stops answering while its line stays (power lost behind a fixed RS-232 "
     "port) is not noticed"},
    {"SP200",
     "CLightControl_SP200",
     LightControlTransport::Serial,
     0,
     0,
     1,
     0,
     255,
     false,
     9600,
     {S, S, R, X, X, Q, Q, Q, Q, R, Q},
     "binary level frames scaled 0-255 to 0-4095; written by the driver's own port thread; a "
     "lost line is noticed there and refuses levels",
     nullptr,
     nullptr,
     Make<CLightControl_SP200>,
     L::NotKept,
     false,
     0,
     true,
     false,
     false,
     nullptr,
     nullptr,
     "a controller that stops answering while its line stays (power lost behind a fixed RS-232 "
     "port) is not noticed"},
    {"Shinhan_TCP",
     "CLightControl_Shinhan_TCP",
     LightControlTransport::Tcp,
     0,
     88,
     9,
     0,
     255,
     false,
     0,
     {S, S, R, Q, Q, Q, Q, Q, Q, P, Q},

     "TCP port 88; LAMP report lines; a lost connection is reported and refuses levels; "
     "status reconnects to the status-test address, waits 2 s for the reply",
     nullptr,
     nullptr,
     Make<CLightControl_Shinhan_TCP>,
     L::PerChannel,
     false,
     1,
     true,
     true,
     true,
     &CLightControl_Shinhan_TCP::GetStatusTestAddress,
     lightcontrol::kShinhanTcpReportNotice,
     nullptr},
    {"MVSol_TCP",
     "CLightControl_MVSol_TCP_Client",
     LightControlTransport::VendorLibrary,
     0,
     7500,
     4,
     0,
     255,
     false,
     0,
     {Q, S, P, Q, Q, Q, Q, Q, Q, R, Q},

     "levels go through the maker's client library mvxlc; address host[:port], port 7500; "
     "levels no int can hold are refused",
     nullptr,
     nullptr,
     Make<CLightControl_MVSol_TCP_Client>,
     L::PerChannel,
     false,
     0,
     true,
     false,
     false,
     nullptr,
     nullptr,
     "a controller that stops answering while its connection stays is not noticed"},
};

// Taken from the array itself, so an added or removed row changes Count() and the bound in At
// without another edit.
constexpr size_t kModelCount = sizeof(kModels) / sizeof(kModels[0]);

// Compares two names in step, folding case and turning '-' into '_' on both sides, so "alt-2rsd"
// equals "ALT_2RSD". Both pointers must be non-null and end in a zero character; Find sees to that
// for the name it is given.
bool SameName(const char* a, const char* b) {
    for (;; ++a, ++b) {
        // The cast to unsigned char matters: tolower is undefined for negative values, which a
        // plain char can hold for characters outside ASCII.
        char ca = *a == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(*a)));
        char cb = *b == '-' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(*b)));
        // The mismatch test comes before the end test, which keeps the loop inside both strings.
        // For "SP20" against "SP200" the fifth step compares the terminator with '0' and returns
        // false before either pointer moves past its end.
        if (ca != cb)
            return false;
        if (ca == '\0')
            return true;
    }
}

} // namespace

// Scales the level so that the model's smallest step becomes 1, then asks whether the result is a
// whole number. With levelDecimals 1, 37.5 becomes 375 and fits, while 37.55 becomes 375.5 and
// does not; with levelDecimals 0 the loop does not run and 37.5 itself fails. The range is not
// looked at here, that is LevelInRange's part.
bool LightControlModel::LevelPrecisionFits(double level) const {
    if (!std::isfinite(level))
        return false;
    double scale = 1.0;
    for (int i = 0; i < levelDecimals; ++i)
        scale *= 10.0;
    // Within a millionth of a step: 37.5 read from text is exactly 37.5, 0.1 steps are not exact
    // in binary.
    const double steps = level * scale;
    // The tolerance grows with the value, as the rounding error of a double does: 0.000375 of a
    // step at 375 steps, 0.01 at 10000. The max with 1.0 keeps it from shrinking to nothing for
    // levels near 0.
    return std::fabs(steps - std::round(steps)) <= 1e-6 * std::max(1.0, std::fabs(steps));
}

size_t CLightControlModels::Count() {
    return kModelCount;
}

// Since the index is unsigned, a negative number passed by mistake arrives as a huge one and also
// gives null. Valid indices run from 0 to Count() - 1.
const LightControlModel* CLightControlModels::At(size_t index) {
    return index < kModelCount ? &kModels[index] : nullptr;
}

// Accepts the driver class as well as the model name, so "sp200" and "CLightControl_SP200" give
// the same row. The first match in table order wins, so a new row whose name or class repeats an
// earlier one would not be found by it.
const LightControlModel* CLightControlModels::Find(const char* name) {
    // SameName reads its arguments without a null test, so a null name has to be answered here.
    if (!name)
        return nullptr;
    for (const LightControlModel& model : kModels)
        if (SameName(model.name, name) || SameName(model.driverClass, name))
            return &model;
    return nullptr;
}

// Goes through Find, so the same spellings work here. The controller index is handed to the
// driver's constructor unchecked.
CLightControl* CLightControlModels::Create(const char* name, int controllerIndex) {
    const LightControlModel* model = Find(name);
    // The row is tested before its create pointer is read, because Find gives null for an unknown
    // name. Both cases look alike to the caller; Find tells them apart.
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
    // Reached only by a value that is none of the enumerators, for instance one cast from an
    // integer; callers get printable text instead of null.
    return "?";
}

// The array must keep the order of LightOperation, because the enum value is the index:
// SetAllLevel is 7 and names[7] is "set-all". The strings are static, so the returned pointer
// stays valid.
const char* CLightControlModels::OperationName(LightOperation op) {
    static const char* const names[] = {"connect",    "set",    "get",       "on",
                                        "off",        "all-on", "all-off",   "set-all",
                                        "set-status", "status", "disconnect"};
    const int i = static_cast<int>(op);
    // Count is one past the last name, so it gets "?" like any other value outside the array,
    // instead of a read beyond its end.
    return i >= 0 && i < static_cast<int>(LightOperation::Count) ? names[i] : "?";
}

// Searches through OperationName, so both directions share one list and cannot drift apart. Unlike
// model names, the match is exact: "Set" or "all_on" finds nothing. When nothing matches, op keeps
// its former value.
bool CLightControlModels::OperationFromName(const char* name, LightOperation& op) {
    if (!name)
        return false;
    // Stopping before Count keeps the "?" placeholder out of the comparison, so the input "?" is
    // not taken for an operation.
    for (int i = 0; i < static_cast<int>(LightOperation::Count); ++i) {
        const auto candidate = static_cast<LightOperation>(i);
        if (std::strcmp(OperationName(candidate), name) == 0) {
            op = candidate;
            return true;
        }
    }
    return false;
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
    // As with transports, only a value outside the enumerators gets here.
    return "?";
}
