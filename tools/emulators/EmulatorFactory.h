#pragma once

// Makes the emulator of a model from the model table.

#include "tools/emulators/CControllerEmulator.h"

#include <memory>

namespace lcemu {

// Null for a model that has no emulator.
std::unique_ptr<CControllerEmulator> CreateEmulator(const LightControlModel& model);
std::unique_ptr<CControllerEmulator> CreateEmulator(const char* modelName);

} // namespace lcemu
