#include "drivers/engines/internal/PlusTekStbFrames.h"

#include <array>
#include <cstring>

namespace lightcontrol {

namespace {

constexpr std::uint16_t kPolynomial = 0x1021;

// Table k, entry x: what byte x contributes to the register when k more bytes follow it. Table 0
// is the classic byte table; eight tables let the loop take eight bytes per step instead of
// waiting on the register after every byte.
constexpr int kSlices = 8;
using CrcTables = std::array<std::array<std::uint16_t, 256>, kSlices>;

constexpr CrcTables MakeCrcTables() {
    CrcTables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc =
                static_cast<std::uint16_t>((crc & 0x8000u) ? (crc << 1) ^ kPolynomial : (crc << 1));
        tables[0][i] = crc;
    }
    for (int k = 1; k < kSlices; ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const std::uint16_t prev = tables[k - 1][i];
            tables[k][i] =
                static_cast<std::uint16_t>(((prev << 8) & 0xFFFFu) ^ tables[0][prev >> 8]);
        }
    }
    return tables;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

} // namespace

std::uint16_t StbCrc16(const std::uint8_t* data, std::size_t length) {
    const auto& t = kCrcTables;
    std::uint16_t crc = 0;
    std::size_t i = 0;
    for (; i + kSlices <= length; i += kSlices) {
        const std::uint8_t* b = data + i;
        crc = static_cast<std::uint16_t>(t[7][((crc >> 8) ^ b[0]) & 0xFFu] ^
                                         t[6][(crc ^ b[1]) & 0xFFu] ^ t[5][b[2]] ^ t[4][b[3]] ^
                                         t[3][b[4]] ^ t[2][b[5]] ^ t[1][b[6]] ^ t[0][b[7]]);
    }
    for (; i < length; ++i)
        crc = static_cast<std::uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ data[i]) & 0xFFu]);
    return crc;
}

std::size_t StbFrameInto(std::uint8_t* frame, std::size_t capacity, std::uint8_t command,
                         const std::uint8_t* payload, std::uint16_t length) {
    // Sized from the payload, not from the 16-bit total, so a payload near 65535 bytes cannot
    // make the frame longer than the room checked for it.
    const std::size_t size = std::size_t{length} + kStbFrameOverhead;
    if (!frame || capacity < size)
        return 0;
    const std::uint16_t total = static_cast<std::uint16_t>(length + kStbFrameOverhead);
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
        std::memcpy(frame + 10, payload, length);
    const std::size_t covered = 10 + std::size_t{length};
    const std::uint16_t crc = StbCrc16(frame, covered);
    frame[covered] = static_cast<std::uint8_t>(crc >> 8);
    frame[covered + 1] = static_cast<std::uint8_t>(crc & 0xFFu);
    return size;
}

std::vector<std::uint8_t> StbFrame(std::uint8_t command, const std::uint8_t* payload,
                                   std::uint16_t length) {
    std::vector<std::uint8_t> frame(std::size_t{length} + kStbFrameOverhead, 0);
    StbFrameInto(frame.data(), frame.size(), command, payload, length);
    return frame;
}

} // namespace lightcontrol
