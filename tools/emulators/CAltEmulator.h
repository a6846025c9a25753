#pragma once

// The ALT 2RSD and 8RSDF controllers: L, the channel, three level digits, CR LF. The
// 2RSD takes the channel in decimal, the 8RSDF as one character from 0 to 7. The controller
// never answers.

#include "tools/emulators/CControllerEmulator.h"

namespace lcemu {

class CAltEmulator : public CControllerEmulator {
public:
    explicit CAltEmulator(const LightControlModel& model);

protected:
    void Parse(std::string& pending, std::string& reply) override;
};

} // namespace lcemu
