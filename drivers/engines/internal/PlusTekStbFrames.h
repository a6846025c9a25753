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
constexpr std::size_t kStbLevelRecords = 64;     // records in the level table
constexpr std::size_t kStbLevelFrameSize = kStbLevelRecords * 4 + kStbFrameOverhead;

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

// The level frame (command 0x49) whose 64 records all hold the words first and second
// (little-endian), written into out, which holds capacity bytes: returns kStbLevelFrameSize, or 0
// (nothing written) when it would not fit. The same bytes as StbFrameInto over that table; the
// CRC is not run over the frame but put together from per-byte tables, since the CRC is linear
// and every record is alike, which makes a level command cost little more than its write.
std::size_t StbUniformLevelFrameInto(std::uint8_t* out, std::size_t capacity, std::uint16_t first,
                                     std::uint16_t second);

} // namespace lightcontrol
