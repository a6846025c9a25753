#include "drivers/engines/internal/PlusTekStbFrames.h"

#include <array>
#include <cstring>

namespace lightcontrol {

namespace {

constexpr std::uint16_t kPolynomial = 0x1021;

// Entry i is the CRC of the single byte i.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc =
                static_cast<std::uint16_t>((crc & 0x8000u) ? (crc << 1) ^ kPolynomial : (crc << 1));
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint16_t, 256> kCrcTable = MakeCrcTable();

} // namespace

std::uint16_t StbCrc16(const std::uint8_t* data, std::size_t length) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFFu]);
    return crc;
}

std::vector<std::uint8_t> StbFrame(std::uint8_t command, const std::uint8_t* payload,
                                   std::uint16_t length) {
    const std::uint16_t total = static_cast<std::uint16_t>(length + kStbFrameOverhead);
    // Sized from the payload, not from the 16-bit total, so a payload near 65535 bytes cannot
    // make the buffer shorter than what is copied into it.
    std::vector<std::uint8_t> frame(std::size_t{length} + kStbFrameOverhead, 0);
    frame[0] = 0x02;
    frame[1] = 0x55;
    frame[2] = 0xAA;
    frame[3] = 0x03;
    frame[4] = static_cast<std::uint8_t>(total & 0xFFu);
    frame[5] = static_cast<std::uint8_t>(total >> 8);
    frame[6] = 0x01;
    frame[7] = 0x0C;
    frame[8] = 0x10;
    frame[9] = command;
    if (length > 0)
        std::memcpy(frame.data() + 10, payload, length);
    const std::size_t covered = 10 + std::size_t{length};
    const std::uint16_t crc = StbCrc16(frame.data(), covered);
    frame[covered] = static_cast<std::uint8_t>(crc >> 8);
    frame[covered + 1] = static_cast<std::uint8_t>(crc & 0xFFu);
    return frame;
}

} // namespace lightcontrol
