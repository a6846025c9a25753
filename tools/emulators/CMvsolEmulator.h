#pragma once

// The MVSol controller as the emulators see it: the lines of the maker's client library go to the
// controller side that ships with mvxlc, which answers them and keeps the levels; this class
// frames the lines, mirrors the levels into the emulator state and counts refused lines.

#include "tools/emulators/CControllerEmulator.h"

#include "tools/emulators/MvxlcController.h"

namespace lcemu {

class CMvsolEmulator : public CControllerEmulator {
public:
    explicit CMvsolEmulator(const LightControlModel& model);
    std::string DescribeAnswer(const std::string& answer) const override;

protected:
    void Parse(std::string& pending, std::string& reply) override;

private:
    mvsol::MvxlcController m_controller;
};

} // namespace lcemu
