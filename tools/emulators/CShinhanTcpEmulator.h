#pragma once

// The Shinhan TCP controller on port 88: *LC 0 to start, *CH CH,LEVEL to set a channel, *SV
// to ask for the status (answered OK or NG), lines ending in CR LF. After every level change it
// sends a LAMP report of its nine levels, and it sends one on request (LevelReport). Every report
// and reply is a whole line ending in CR LF, as the driver reads reports line by line.

#include "tools/emulators/CControllerEmulator.h"

namespace lcemu {

class CShinhanTcpEmulator : public CControllerEmulator {
public:
    explicit CShinhanTcpEmulator(const LightControlModel& model);
    std::string LevelReport() const override;
    std::string DescribeAnswer(const std::string& answer) const override;

protected:
    void Parse(std::string& pending, std::string& reply) override;
    std::string ReportLocked() const;
};

} // namespace lcemu
