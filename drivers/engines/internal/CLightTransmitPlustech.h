#pragma once

// The port of the PlusTek STB64C driver: a serial port that also holds the controller's two
// tables, 64 switch records and 64 level records (8 groups of 8, record 0 first), and sends a
// whole table per CRC-protected frame. It only writes; the controller's answers are not read.
//
// Every frame write is bounded by the port's write time-outs (500 ms + twice the frame's line
// time). A table changes only when its frame went out whole; a frame that did not is purged from
// the output queue. A write that finds the line gone (device removed or hung up) closes the port
// and clears m_bPortOpen, so the driver answers as not connected until it connects again.
//
// Ownership: the STB64C driver creates it and owns it (shared between the driver's copies); the
// transmitter owns its port and closes it in its destructor. Not exported.

#include "serial/CSerial.h"

#include <cstddef>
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

    // Opens "COM<port>" for overlapped I/O at baud, 8N1, no handshaking, with the frame write
    // time-outs; 1 on success (m_bPortOpen = 1), 0 with the port closed.
    int OpenPort(int port, int baud);
    // m_bPortOpen = 0 and the port closed.
    void ClosePort();
    // Sends the switch frame with the on/off byte of every switch record set to the low byte of
    // on; 1 when it went out whole (the table then holds it), 0 (table unchanged) when not or on
    // a closed port.
    int SendAllOnOff(int on);
    // Sends the level frame with every level record set to word and 30000; 1 when it went out
    // whole (the table then holds it), 0 (table unchanged) when not or on a closed port.
    int SendLevel(std::uint16_t word);
    // Writes one frame around the payload; 1 when it went out whole. A line that is gone closes
    // the port (ClosePort).
    int SendFrame(std::uint8_t command, const std::uint8_t* payload, std::uint16_t length);
    // Writes size bytes of a built frame; 1 when they went out whole. A line that is gone closes
    // the port (ClosePort).
    int WriteWhole(const std::uint8_t* frame, std::size_t size);

    // Switch record: on/off, 1, word 0, word 500, word 700 (words little-endian).
    std::uint8_t m_SwitchTable[kRecordCount][kSwitchRecordSize];
    // Level record: level word 0 to 10000, word 30000.
    std::uint8_t m_LevelTable[kRecordCount][kLevelRecordSize];
    int m_bPortOpen;
    int m_nPort;
    int m_nBaud;
};
