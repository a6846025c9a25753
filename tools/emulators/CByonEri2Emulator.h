#pragma once

// The Byon ERI2 controller: "seton CH STATE" and "setbrightness CH LEVEL" lines ending in
// CR. The controller never answers.

#include "tools/emulators/CControllerEmulator.h"

namespace lcemu {

class CByonEri2Emulator : public CControllerEmulator {
public:
    explicit CByonEri2Emulator(const LightControlModel& model);

protected:
    void Parse(std::string& pending, std::string& reply) override;
};

} // namespace lcemu
