#include "drivers/engines/internal/CLightTransmitPlustech.h"

#include "drivers/engines/internal/PlusTekStbFrames.h"
#include "lightcontrol/internal/PortName.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {
constexpr std::uint8_t kSwitchRecordInit[CLightTransmitPlustech::kSwitchRecordSize] = {
    0x00, 0x01, 0x00, 0x00, 0xF4, 0x01, 0xBC, 0x02};
// Room for a frame around the larger of the two tables.
constexpr std::size_t kTableFrameCapacity =
    CLightTransmitPlustech::kRecordCount * std::max(CLightTransmitPlustech::kSwitchRecordSize,
                                                    CLightTransmitPlustech::kLevelRecordSize) +
    lightcontrol::kStbFrameOverhead;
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
    if (CSerial::Open(name, 0, 0, true) == 0) {
        CSerial::Setup(static_cast<EBaudrate>(m_nBaud), EData8, EParityNone, EStopBitsOne);
        CSerial::SetupHandshaking(EHandshakeNone);
        m_bPortOpen = 1;
    } else {
        m_bPortOpen = 0;
    }
    return m_bPortOpen;
}

int CLightTransmitPlustech::SendAllOnOff(int on) {
    if (!m_bPortOpen)
        return 0;
    for (auto& record : m_SwitchTable)
        record[0] = static_cast<std::uint8_t>(on & 0xFF);
    return SendFrame(lightcontrol::kStbSwitchCommand, &m_SwitchTable[0][0],
                     static_cast<std::uint16_t>(sizeof m_SwitchTable));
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
    return CSerial::Write(bytes, size, nullptr, nullptr, INFINITE) == 0 ? 1 : 0;
}
