#pragma once

// The ShinHan FLS2CHR controller: C and CR to connect, A and at least three level digits and
// CR to set its one level. The controller never answers.

#include "tools/emulators/CControllerEmulator.h"

namespace lcemu {

class CFls2chrEmulator : public CControllerEmulator {
public:
    explicit CFls2chrEmulator(const LightControlModel& model);

protected:
    void Parse(std::string& pending, std::string& reply) override;
};

} // namespace lcemu
