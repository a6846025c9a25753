#pragma once

// The binary frames of the PlusTek STB64C controller: a 10-byte header (start bytes 02 55 AA 03,
// the total length little-endian, 01 0C, 10, the command code), the payload, and a CRC-16 over
// all of that, high byte first. Pure functions over bytes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lightcontrol {

constexpr std::uint8_t kStbSwitchCommand = 0x44; // 'D': the 64 switch records
constexpr std::uint8_t kStbLevelCommand = 0x49;  // 'I': the 64 level records
constexpr std::size_t kStbFrameOverhead = 12;    // header and CRC around the payload

// CRC-16 with polynomial 0x1021, initial value 0, no reflection, no final XOR (XMODEM),
// table-driven; 0x31C3 over "123456789".
std::uint16_t StbCrc16(const std::uint8_t* data, std::size_t length);

// The whole frame around length payload bytes (length + 12 bytes, the length field kept to 16
// bits as the controller reads it).
std::vector<std::uint8_t> StbFrame(std::uint8_t command, const std::uint8_t* payload,
                                   std::uint16_t length);

// The same frame written into out, which holds capacity bytes: returns its size, or 0 (nothing
// written) when it would not fit.
std::size_t StbFrameInto(std::uint8_t* out, std::size_t capacity, std::uint8_t command,
                         const std::uint8_t* payload, std::uint16_t length);

} // namespace lightcontrol
