#pragma once

// The SP200 controller: the start frame 55 55 55 55 5A 5C 49 and level frames 2B A2 HH LL
// with a 16-bit device value (0 to 4095 for levels 0 to 255), no checksum. The state holds the
// device value. The controller never answers.

#include "tools/emulators/CControllerEmulator.h"

namespace lcemu {

class CSp200Emulator : public CControllerEmulator {
public:
    explicit CSp200Emulator(const LightControlModel& model);

protected:
    void Parse(std::string& pending, std::string& reply) override;
    size_t MaxFrame() const override { return 64; }
};

} // namespace lcemu
