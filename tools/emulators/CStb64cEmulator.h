#pragma once

// The PlusTek STB64C controller: binary frames of a whole 64-record table (switch table,
// command D; level table, command I) behind the start bytes 02 55 AA 03 and a length, closed by a
// CRC-16 (XMODEM) high byte first. Frames with a bad CRC or header are counted, not applied.
// Records are channels 0 to 63 of the state. The controller never answers.

#include "tools/emulators/CControllerEmulator.h"

namespace lcemu {

class CStb64cEmulator : public CControllerEmulator {
public:
    explicit CStb64cEmulator(const LightControlModel& model);
    // The CRC-16 the frames carry (polynomial 0x1021, initial 0).
    static unsigned short Crc16(const unsigned char* data, size_t size);

protected:
    void Parse(std::string& pending, std::string& reply) override;
    size_t MaxFrame() const override { return 2048; }
};

} // namespace lcemu
