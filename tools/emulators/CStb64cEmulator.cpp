/*
 * Reads binary table frames from a byte stream and applies them to the channels. Parse finds the
 * start bytes, checks the header, waits for the stated length and compares the CRC before it
 * touches the state, so a damaged frame changes nothing. Incomplete frames stay in the pending
 * buffer until a later call brings the rest.
 */
#include "tools/emulators/CStb64cEmulator.h"

#include <cstdio>

namespace lcemu {

namespace {

const unsigned char kStart[4] = {0x02, 0x55, 0xAA, 0x03};
constexpr int kRecords = 64;

} // namespace

unsigned short CStb64cEmulator::Crc16(const unsigned char* data, size_t size) {
    unsigned int crc = 0;
    for (size_t i = 0; i < size; ++i) {
        // Each byte enters at the top of the 16-bit value. Bits pushed above bit 15 don't affect
        // the test in the loop, so one mask per byte is enough.
        crc ^= static_cast<unsigned int>(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000U) ? ((crc << 1) ^ 0x1021U) : (crc << 1);
        crc &= 0xFFFFU;
    }
    return static_cast<unsigned short>(crc);
}

CStb64cEmulator::CStb64cEmulator(const LightControlModel& model) : CControllerEmulator(model) {}

void CStb64cEmulator::Parse(std::string& pending, std::string&) {
    for (;;) {
        // Skip to the start bytes; whatever lies before them is one unparsed run.
        size_t start = 0;
        while (start < pending.size() && static_cast<unsigned char>(pending[start]) != kStart[0])
            ++start;
        if (start > 0) {
            Unparsed(pending.substr(0, start), "bytes outside a frame");
            pending.erase(0, start);
        }
        if (pending.size() < 10)
            return;
        const auto* b = reinterpret_cast<const unsigned char*>(pending.data());
        if (b[1] != kStart[1] || b[2] != kStart[2] || b[3] != kStart[3]) {
            Unparsed(pending.substr(0, 1), "bad start bytes");
            pending.erase(0, 1);
            continue;
        }
        // The length counts the whole frame, low byte first: 0C 02 is 524, made of a 10-byte
        // header, 512 bytes of switch table and 2 of CRC. The upper limit keeps a corrupt length
        // from making the parser wait for bytes that may never come.
        const size_t total = static_cast<size_t>(b[4]) | (static_cast<size_t>(b[5]) << 8);
        if (total < 12 || total > MaxFrame() || b[6] != 0x01 || b[7] != 0x0C || b[8] != 0x10) {
            Unparsed(pending.substr(0, 10), "bad header");
            pending.erase(0, 4);
            continue;
        }
        if (pending.size() < total)
            return;
        const std::string frame = pending.substr(0, total);
        pending.erase(0, total);
        // The erase above changed the buffer b pointed into, so b must now point into the copy.
        b = reinterpret_cast<const unsigned char*>(frame.data());
        const unsigned short crc = Crc16(b, total - 2);
        const unsigned short sent = static_cast<unsigned short>((b[total - 2] << 8) | b[total - 1]);
        if (crc != sent) {
            char why[64];
            std::snprintf(why, sizeof why, "bad CRC %04X, expected %04X", sent, crc);
            Unparsed(frame, why);
            continue;
        }
        const unsigned char command = b[9];
        const unsigned char* payload = b + 10;
        const size_t n = total - 12;
        if (command == 0x44 && n == kRecords * 8) {
            int on = 0;
            for (int r = 0; r < kRecords; ++r) {
                SetOn(r, payload[r * 8] ? 1 : 0);
                on += payload[r * 8] ? 1 : 0;
            }
            Note("switch table: " + std::to_string(on) + " of 64 records on, CRC ok");
        } else if (command == 0x49 && n == kRecords * 4) {
            // Levels are low byte first: 88 13 at the start of a record is 5000.
            for (int r = 0; r < kRecords; ++r)
                SetLevel(r, payload[r * 4] | (payload[r * 4 + 1] << 8));
            Note("level table: record 0 at " + std::to_string(payload[0] | (payload[1] << 8)) +
                 ", CRC ok");
        } else {
            Unparsed(frame, "unknown command or payload size");
        }
    }
}

} // namespace lcemu
