// The C interface's operations on a connected light: levels, switches and the status query,
// each one checked command of the command layer.

#include "capi/internal/LastError.h"
#include "capi/internal/LightHandle.h"

#include <algorithm>
#include <cstring>

using lccapi::Fail;
using lccapi::Guarded;
using lccommand::CLightCommand;
using lccommand::LightCommandOutcome;

namespace {

int NullLight(const char* function) {
    return Fail(LC_ERR_ARGUMENT, std::string(function) + ": the light is NULL");
}

} // namespace

extern "C" {

int lc_set_level(lc_light* light, int channel, double level) {
    return Guarded([&] {
        if (!light)
            return NullLight("lc_set_level");
        LightCommandOutcome outcome;
        // Channel and level go on unchecked from here, as the checks against the model belong to
        // the command layer. The outcome is needed only for the call: the returned code tells the
        // caller everything.
        return lccapi::Run(*light, CLightCommand::SetLevel(*light->model, channel, level), outcome);
    });
}

int lc_get_level(lc_light* light, int channel, double* level) {
    return Guarded([&] {
        if (!light)
            return NullLight("lc_get_level");
        // Tested before the command runs, so no query is made whose answer has nowhere to go.
        if (!level)
            return Fail(LC_ERR_ARGUMENT, "lc_get_level: level is NULL");
        LightCommandOutcome outcome;
        const int code =
            lccapi::Run(*light, CLightCommand::GetLevel(*light->model, channel), outcome);
        // The caller's value is written only on success; after a failure it still holds what it
        // held before.
        if (code == LC_OK)
            *level = outcome.level;
        return code;
    });
}

int lc_set_on(lc_light* light, int channel, int on) {
    return Guarded([&] {
        if (!light)
            return NullLight("lc_set_on");
        LightCommandOutcome outcome;
        // Any value other than 0 means on, so -1 switches on as 1 does.
        return lccapi::Run(*light, CLightCommand::Switch(*light->model, channel, on != 0), outcome);
    });
}

int lc_set_all_on(lc_light* light, int on) {
    return Guarded([&] {
        if (!light)
            return NullLight("lc_set_all_on");
        LightCommandOutcome outcome;
        return lccapi::Run(*light, CLightCommand::SwitchAll(*light->model, on != 0), outcome);
    });
}

int lc_set_all_level(lc_light* light, double level) {
    return Guarded([&] {
        if (!light)
            return NullLight("lc_set_all_level");
        LightCommandOutcome outcome;
        // The 0 only fills the channel argument, as this operation names no single channel.
        return lccapi::Run(
            *light, CLightCommand(*light->model, LightOperation::SetAllLevel, 0, level), outcome);
    });
}

int lc_get_status(lc_light* light, int* status, char* text, size_t text_size) {
    return Guarded([&] {
        if (!light)
            return NullLight("lc_get_status");
        // A size of 0 has to be refused: there would be no room for the closing zero, and
        // text_size - 1 below would wrap round to the largest size. Once past this test both
        // results are set to 0 and empty text, so a later failure leaves them defined.
        if (!status || !text || text_size == 0)
            return Fail(LC_ERR_ARGUMENT,
                        "lc_get_status: status or text is NULL, or text_size is 0");
        *status = 0;
        text[0] = '\0';
        // A query that would reconnect to another address than the light's own asks another
        // controller: then the connection is reported instead.
        const bool ask = CLightCommand::StatusAsksController(*light->model, light->target);
        LightCommandOutcome outcome;
        const int code = lccapi::Run(*light, CLightCommand::Status(*light->model, ask), outcome);
        // The results depend on the driver's answer and not on the code, so a caller can receive a
        // status and its text beside a failure code. An outcome that does not belong to a status
        // query is left out.
        if (outcome.operation == LightOperation::Status && outcome.driverResult >= 0) {
            *status = outcome.status;
            // A longer text is cut to fit: with text_size 8 and 12 characters, 7 are copied and
            // the closing zero goes to text[7].
            const size_t n = std::min(outcome.statusText.size(), text_size - 1);
            std::memcpy(text, outcome.statusText.data(), n);
            text[n] = '\0';
        }
        return code;
    });
}

} // extern "C"
