#pragma once

// The PD-series controllers (LFusion and KSVision): C with the channel from 1 and two
// hexadecimal level digits, CT for every channel, H..ON and H..OF to switch, CTON to connect, all
// ending in CR LF. The LFusion controller answers the status query S102 with R1OK (or R1ER);
// the KSVision controller answers an empty line with RERR.

#include "tools/emulators/CControllerEmulator.h"

namespace lcemu {

class CPdSeriesEmulator : public CControllerEmulator {
public:
    explicit CPdSeriesEmulator(const LightControlModel& model);
    std::string DescribeAnswer(const std::string& answer) const override;

protected:
    void Parse(std::string& pending, std::string& reply) override;
};

} // namespace lcemu
