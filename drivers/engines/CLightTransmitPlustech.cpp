#include "drivers/engines/internal/CLightTransmitPlustech.h"

#include "drivers/common/internal/SerialDriverPort.h"
#include "drivers/engines/internal/PlusTekStbFrames.h"
#include "lightcontrol/internal/PortName.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {
constexpr std::uint8_t kSwitchRecordInit[CLightTransmitPlustech::kSwitchRecordSize] = {
    0x00, 0x01, 0x00, 0x00, 0xF4, 0x01, 0xBC, 0x02};
// Room for a frame around the larger of the two tables.
constexpr std::size_t kTableFrameCapacity =
    CLightTransmitPlustech::kRecordCount * std::max(CLightTransmitPlustech::kSwitchRecordSize,
                                                    CLightTransmitPlustech::kLevelRecordSize) +
    lightcontrol::kStbFrameOverhead;
static_assert(CLightTransmitPlustech::kRecordCount * CLightTransmitPlustech::kLevelRecordSize +
                      lightcontrol::kStbFrameOverhead ==
                  lightcontrol::kStbLevelFrameSize,
              "the level frame builder writes the transmitter's whole level table");
constexpr std::uint8_t kLevelRecordInit[CLightTransmitPlustech::kLevelRecordSize] = {0x00, 0x00,
                                                                                     0x30, 0x75};
} // namespace

CLightTransmitPlustech::CLightTransmitPlustech()
    : CSerial(), m_SwitchTable(), m_LevelTable(), m_bPortOpen(0), m_nPort(0), m_nBaud(0) {
    for (int record = 0; record < kRecordCount; ++record) {
        for (int i = 0; i < kSwitchRecordSize; ++i)
            m_SwitchTable[record][i] = kSwitchRecordInit[i];
        for (int i = 0; i < kLevelRecordSize; ++i)
            m_LevelTable[record][i] = kLevelRecordInit[i];
    }
}

CLightTransmitPlustech::~CLightTransmitPlustech() {
    CSerial::Close();
}

int CLightTransmitPlustech::OpenPort(int port, int baud) {
    m_nPort = port;
    m_nBaud = baud;
    // The layer reaches every port under the plain name, above COM9 as well.
    const lcwin::CString name =
        lightcontrol::ComPortName(port, lightcontrol::PortNameForm::ComAlways);
    m_bPortOpen = 0;
    if (CSerial::Open(name, 0, 0, true) != 0)
        return 0;
    CSerial::Setup(static_cast<EBaudrate>(m_nBaud), EData8, EParityNone, EStopBitsOne);
    CSerial::SetupHandshaking(EHandshakeNone);
    // The write limit follows the rate the line runs at (the old one when the device refused
    // the new rate); without it a table frame could block for ever, so no connection.
    if (lightcontrol::BoundFrameWrites(GetCommHandle()) != 0) {
        CSerial::Close();
        return 0;
    }
    m_bPortOpen = 1;
    return 1;
}

void CLightTransmitPlustech::ClosePort() {
    m_bPortOpen = 0;
    CSerial::Close();
}

int CLightTransmitPlustech::SendAllOnOff(int on) {
    if (!m_bPortOpen)
        return 0;
    // The table changes only once its frame went out whole.
    std::uint8_t table[kRecordCount][kSwitchRecordSize];
    std::memcpy(table, m_SwitchTable, sizeof table);
    for (auto& record : table)
        record[0] = static_cast<std::uint8_t>(on & 0xFF);
    if (!SendFrame(lightcontrol::kStbSwitchCommand, &table[0][0],
                   static_cast<std::uint16_t>(sizeof table)))
        return 0;
    std::memcpy(m_SwitchTable, table, sizeof table);
    return 1;
}

int CLightTransmitPlustech::SendLevel(std::uint16_t word) {
    if (!m_bPortOpen)
        return 0;
    std::array<std::uint8_t, lightcontrol::kStbLevelFrameSize> frame;
    const std::size_t size =
        lightcontrol::StbUniformLevelFrameInto(frame.data(), frame.size(), word, kLevelSecondWord);
    if (!WriteWhole(frame.data(), size))
        return 0;
    std::memcpy(m_LevelTable, frame.data() + 10, sizeof m_LevelTable);
    return 1;
}

int CLightTransmitPlustech::SendFrame(std::uint8_t command, const std::uint8_t* payload,
                                      std::uint16_t length) {
    // The tables' frames are built on the stack; only a larger payload takes the heap.
    std::array<std::uint8_t, kTableFrameCapacity> local;
    std::size_t size =
        lightcontrol::StbFrameInto(local.data(), local.size(), command, payload, length);
    const std::uint8_t* bytes = local.data();
    std::vector<std::uint8_t> large;
    if (size == 0) {
        large = lightcontrol::StbFrame(command, payload, length);
        bytes = large.data();
        size = large.size();
    }
    return WriteWhole(bytes, size);
}

int CLightTransmitPlustech::WriteWhole(const std::uint8_t* frame, std::size_t size) {
    const long code = lightcontrol::WriteFrame(*this, frame, size);
    if (lightcontrol::PortGone(code))
        ClosePort();
    return code == 0 ? 1 : 0;
}
