// The C interface's model table calls and versions; also the row of "Simulation", the driver
// without a controller, which the table does not list.

#include "capi/internal/LastError.h"
#include "capi/internal/LightHandle.h"
#include "lightcontrol/CLightControl_Simulation.h"

#include <string>

#ifndef LIGHTCONTROL_VERSION_TEXT
#error "the build defines LIGHTCONTROL_VERSION_TEXT (the project's version)"
#endif

namespace lccapi {

namespace {

using E = LightOperationEffect;

CLightControl* MakeSimulation(int controllerIndex) {
    return new CLightControl_Simulation(controllerIndex);
}

// The simulation driver takes any channel and level and keeps nothing; the interface gives it
// the common shape of a controller so that programs written against it meet the same checks.
// Its all-channel switches and its status always answer 0 (it never counts as connected), so
// they are refused here as the table does for such models.
const LightControlModel kSimulation = {
    "Simulation",
    "CLightControl_Simulation",
    LightControlTransport::Serial,
    0,
    0,
    8,
    0,
    255,
    false,
    9600,
    {E::Quiet, E::Quiet, E::Reports, E::Quiet, E::Quiet, E::Refused, E::Refused, E::Quiet, E::Quiet,
     E::Refused, E::Quiet},
    "no controller: nothing is opened or sent, no level is kept",
    nullptr,
    nullptr,
    &MakeSimulation,
    LightLevelKeeping::NotKept,
    false,
    0,
    false,
    false,
    false,
    nullptr,
    nullptr,
};

std::string Quoted(const char* name) {
    return std::string("'") + name + "'";
}

} // namespace

const LightControlModel* FindModel(const char* name) {
    if (const LightControlModel* model = CLightControlModels::Find(name))
        return model;
    const LightControlModel* simulation = &kSimulation;
    std::string given(name);
    for (char& c : given)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return given == "simulation" ? simulation : nullptr;
}

int UnknownModel(const char* name) {
    std::string names;
    for (size_t i = 0; i < CLightControlModels::Count(); ++i)
        names += std::string(i ? ", " : "") + CLightControlModels::At(i)->name;
    return Fail(LC_ERR_UNKNOWN_MODEL,
                "unknown model " + Quoted(name) + "; models: " + names + ", Simulation");
}

} // namespace lccapi

using lccapi::Fail;
using lccapi::Guarded;

extern "C" {

int lc_abi_version(void) {
    return 1;
}

const char* lc_version(void) {
    return LIGHTCONTROL_VERSION_TEXT;
}

const char* lc_last_error(void) {
    return lccapi::LastError();
}

int lc_model_count(void) {
    return static_cast<int>(CLightControlModels::Count());
}

const char* lc_model_name(int index) {
    if (index < 0)
        return nullptr;
    const LightControlModel* model = CLightControlModels::At(static_cast<size_t>(index));
    return model ? model->name : nullptr;
}

int lc_model_channels(const char* name) {
    return Guarded([&] {
        if (!name)
            return Fail(LC_ERR_ARGUMENT, "lc_model_channels: the model name is NULL");
        const LightControlModel* model = lccapi::FindModel(name);
        return model ? model->channels : lccapi::UnknownModel(name);
    });
}

int lc_model_level_range(const char* name, int* low, int* high) {
    return Guarded([&] {
        if (!name || !low || !high)
            return Fail(LC_ERR_ARGUMENT, "lc_model_level_range: a NULL argument");
        const LightControlModel* model = lccapi::FindModel(name);
        if (!model)
            return lccapi::UnknownModel(name);
        *low = model->levelMin;
        *high = model->levelMax;
        return LC_OK;
    });
}

} // extern "C"
