#pragma once

// The port of the PlusTek STB64C driver: a serial port that also holds the controller's two
// tables, 64 switch records and 64 level records (8 groups of 8, record 0 first), and sends a
// whole table per CRC-protected frame. It only writes; the controller's answers are not read.
//
// Ownership: the STB64C driver creates it and owns it (shared between the driver's copies); the
// transmitter owns its port and closes it in its destructor. Not exported.

#include "serial/CSerial.h"

#include <cstdint>

class CLightTransmitPlustech : public CSerial {
public:
    static constexpr int kRecordCount = 64;
    static constexpr int kSwitchRecordSize = 8;
    static constexpr int kLevelRecordSize = 4;
    static constexpr std::uint16_t kLevelWordLimit = 10000;
    static constexpr std::uint16_t kLevelSecondWord = 30000;

    CLightTransmitPlustech();
    CLightTransmitPlustech(const CLightTransmitPlustech&) = delete;
    CLightTransmitPlustech& operator=(const CLightTransmitPlustech&) = delete;
    ~CLightTransmitPlustech() override;

    // Opens "COM<port>" for overlapped I/O at baud, 8N1, no handshaking; 1 on success.
    int OpenPort(int port, int baud);
    // Sets the on/off byte of every switch record to the low byte of on and sends the switch
    // frame; 0 without writing on a closed port.
    int SendAllOnOff(int on);
    // Writes one frame around the payload; 1 if the port took it.
    int SendFrame(std::uint8_t command, const std::uint8_t* payload, std::uint16_t length);

    // Switch record: on/off, 1, word 0, word 500, word 700 (words little-endian).
    std::uint8_t m_SwitchTable[kRecordCount][kSwitchRecordSize];
    // Level record: level word 0 to 10000, word 30000.
    std::uint8_t m_LevelTable[kRecordCount][kLevelRecordSize];
    int m_bPortOpen;
    int m_nPort;
    int m_nBaud;
};
