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

void WriteHeader(std::uint8_t* frame, std::uint8_t command, std::uint16_t length) {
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
}

constexpr std::size_t kLevelPayload = kStbLevelRecords * 4;
constexpr std::size_t kLevelCovered = 10 + kLevelPayload;

// With no initial value and no final XOR the CRC is linear: the CRC of a XOR of two frames of one
// length is the XOR of their CRCs. A uniform level frame is its header over zero records, XOR
// byte k of every record set to v, for k = 0..3; table k, entry v, holds the CRC of the second
// part, so a frame's CRC is five lookups.
struct UniformLevelCrc {
    std::uint16_t header = 0;
    std::uint16_t byteAt[4][256] = {};
};

UniformLevelCrc MakeUniformLevelCrc() {
    UniformLevelCrc out;
    std::array<std::uint8_t, kLevelCovered> frame{};
    WriteHeader(frame.data(), kStbLevelCommand, static_cast<std::uint16_t>(kLevelPayload));
    out.header = StbCrc16(frame.data(), frame.size());
    for (int k = 0; k < 4; ++k) {
        std::uint16_t bit[8];
        for (int b = 0; b < 8; ++b) {
            std::array<std::uint8_t, kLevelCovered> part{};
            for (std::size_t r = 0; r < kStbLevelRecords; ++r)
                part[10 + r * 4 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(1u << b);
            bit[b] = StbCrc16(part.data(), part.size());
        }
        for (unsigned v = 0; v < 256; ++v) {
            std::uint16_t crc = 0;
            for (int b = 0; b < 8; ++b) {
                if (v & (1u << b))
                    crc = static_cast<std::uint16_t>(crc ^ bit[b]);
            }
            out.byteAt[k][v] = crc;
        }
    }
    return out;
}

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
    WriteHeader(frame, command, length);
    if (length > 0)
        std::memcpy(frame + 10, payload, length);
    const std::size_t covered = 10 + std::size_t{length};
    const std::uint16_t crc = StbCrc16(frame, covered);
    frame[covered] = static_cast<std::uint8_t>(crc >> 8);
    frame[covered + 1] = static_cast<std::uint8_t>(crc & 0xFFu);
    return size;
}

std::size_t StbUniformLevelFrameInto(std::uint8_t* frame, std::size_t capacity, std::uint16_t first,
                                     std::uint16_t second) {
    if (!frame || capacity < kStbLevelFrameSize)
        return 0;
    static const UniformLevelCrc crcOf = MakeUniformLevelCrc();
    const std::uint8_t record[4] = {
        static_cast<std::uint8_t>(first & 0xFFu), static_cast<std::uint8_t>(first >> 8),
        static_cast<std::uint8_t>(second & 0xFFu), static_cast<std::uint8_t>(second >> 8)};
    WriteHeader(frame, kStbLevelCommand, static_cast<std::uint16_t>(kLevelPayload));
    for (std::size_t r = 0; r < kStbLevelRecords; ++r)
        std::memcpy(frame + 10 + r * 4, record, 4);
    const std::uint16_t crc = static_cast<std::uint16_t>(
        crcOf.header ^ crcOf.byteAt[0][record[0]] ^ crcOf.byteAt[1][record[1]] ^
        crcOf.byteAt[2][record[2]] ^ crcOf.byteAt[3][record[3]]);
    frame[kLevelCovered] = static_cast<std::uint8_t>(crc >> 8);
    frame[kLevelCovered + 1] = static_cast<std::uint8_t>(crc & 0xFFu);
    return kStbLevelFrameSize;
}

std::vector<std::uint8_t> StbFrame(std::uint8_t command, const std::uint8_t* payload,
                                   std::uint16_t length) {
    std::vector<std::uint8_t> frame(std::size_t{length} + kStbFrameOverhead, 0);
    StbFrameInto(frame.data(), frame.size(), command, payload, length);
    return frame;
}

} // namespace lightcontrol
