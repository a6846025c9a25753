#pragma once

// The PlusTek PLK2CHR controller: "setonex MASK" switches the channels in the hexadecimal
// mask on, "setbrightness CH LEVEL" sets a level; lines end in CR. The controller never answers.

#include "tools/emulators/CControllerEmulator.h"

namespace lcemu {

class CPlk2chrEmulator : public CControllerEmulator {
public:
    explicit CPlk2chrEmulator(const LightControlModel& model);

protected:
    void Parse(std::string& pending, std::string& reply) override;
};

} // namespace lcemu
