#pragma once

// The PSD1010 controller: one output, levels as w and at least three digits, CR. The
// controller never answers.

#include "tools/emulators/CControllerEmulator.h"

namespace lcemu {

class CPsd1010Emulator : public CControllerEmulator {
public:
    explicit CPsd1010Emulator(const LightControlModel& model);

protected:
    void Parse(std::string& pending, std::string& reply) override;
};

} // namespace lcemu
