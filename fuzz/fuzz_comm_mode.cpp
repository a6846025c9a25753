// libFuzzer target for the mode texts BuildCommDCBA reads ("baud=9600 parity=N data=8 stop=1"
// and "COM1: 9600,n,8,1"). The input is a starting device control block, then the text. Checks
// that a refused text leaves the block as it was and names the fault, that an accepted one leaves
// only values the line can have, and that a block written back out in either form reads back to
// the same settings.

#include "fuzz/FuzzInput.h"
#include "platform/internal/Comm.h"
#include "platform/internal/Kernel.h"

#include <cstring>
#include <string>

using namespace lcwin;

namespace {

const char* OnOff(DWORD on) {
    return on ? "on" : "off";
}

const char kParity[] = "noems";
const char* const kStop[] = {"1", "1.5", "2"};

// The settings a mode text can name.
bool SameSettings(const DCB& a, const DCB& b, bool oldForm) {
    bool same = a.BaudRate == b.BaudRate && a.Parity == b.Parity && a.ByteSize == b.ByteSize &&
                a.StopBits == b.StopBits;
    if (!oldForm)
        same = same && a.fOutX == b.fOutX && a.fInX == b.fInX && a.fOutxDsrFlow == b.fOutxDsrFlow &&
               a.fOutxCtsFlow == b.fOutxCtsFlow && a.fDsrSensitivity == b.fDsrSensitivity &&
               a.fDtrControl == b.fDtrControl && a.fRtsControl == b.fRtsControl;
    return same;
}

// Writes the block out as a mode text and reads it back into a zeroed block.
void CheckRoundTrip(const DCB& dcb) {
    // The two-digit rates are abbreviations: written out they would read back as others.
    static const DWORD kAbbreviations[] = {11, 12, 15, 19, 24, 30, 48, 60, 96};
    for (DWORD abbreviation : kAbbreviations)
        if (dcb.BaudRate == abbreviation)
            return;
    if (dcb.BaudRate == 0 || dcb.BaudRate > 999999999 || dcb.Parity > 4 || dcb.StopBits > 2 ||
        dcb.ByteSize < 5 || dcb.ByteSize > 8 || dcb.fOutX != dcb.fInX)
        return;
    const std::string rts[] = {"off", "on", "hs", "tg"};
    const std::string dtr[] = {"off", "on", "hs", ""};
    if (dcb.fDtrControl > 2)
        return;
    std::string text = "baud=" + std::to_string(dcb.BaudRate) + " parity=" + kParity[dcb.Parity] +
                       " data=" + std::to_string(dcb.ByteSize) + " stop=" + kStop[dcb.StopBits] +
                       " xon=" + OnOff(dcb.fOutX) + " odsr=" + OnOff(dcb.fOutxDsrFlow) +
                       " octs=" + OnOff(dcb.fOutxCtsFlow) + " idsr=" + OnOff(dcb.fDsrSensitivity) +
                       " dtr=" + dtr[dcb.fDtrControl] + " rts=" + rts[dcb.fRtsControl];
    DCB back{};
    LC_FUZZ_CHECK(BuildCommDCBA(text.c_str(), &back));
    LC_FUZZ_CHECK(SameSettings(dcb, back, false));

    text = "COM1: " + std::to_string(dcb.BaudRate) + "," + kParity[dcb.Parity] + "," +
           std::to_string(dcb.ByteSize) + "," + kStop[dcb.StopBits];
    DCB old{};
    LC_FUZZ_CHECK(BuildCommDCBA(text.c_str(), &old));
    LC_FUZZ_CHECK(SameSettings(dcb, old, true));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lcfuzz::FuzzInput input(data, size);
    DCB dcb{};
    const std::string start = input.Take(sizeof dcb);
    std::memcpy(&dcb, start.data(), start.size());
    // A block as the driver gets it from the port: valid values (the text may keep any of them).
    dcb.ByteSize = static_cast<BYTE>(5 + dcb.ByteSize % 4);
    dcb.Parity = static_cast<BYTE>(dcb.Parity % 5);
    dcb.StopBits = static_cast<BYTE>(dcb.StopBits % 3);
    if (dcb.fDtrControl > DTR_CONTROL_HANDSHAKE)
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
    if (dcb.BaudRate == 0)
        dcb.BaudRate = 9600;
    const std::string text = input.Field();

    const DCB before = dcb;
    SetLastError(0);
    if (!BuildCommDCBA(text.c_str(), &dcb)) {
        LC_FUZZ_CHECK(std::memcmp(&before, &dcb, sizeof dcb) == 0);
        LC_FUZZ_CHECK(GetLastError() == ERROR_INVALID_PARAMETER);
        return 0;
    }
    LC_FUZZ_CHECK(dcb.DCBlength == sizeof(DCB) && dcb.fBinary == 1);
    LC_FUZZ_CHECK(dcb.BaudRate != 0);
    LC_FUZZ_CHECK(dcb.ByteSize >= 5 && dcb.ByteSize <= 8);
    LC_FUZZ_CHECK(dcb.Parity <= SPACEPARITY && dcb.StopBits <= TWOSTOPBITS);
    LC_FUZZ_CHECK(dcb.fDtrControl <= DTR_CONTROL_HANDSHAKE);
    // Members no mode text names are kept.
    LC_FUZZ_CHECK(dcb.XonLim == before.XonLim && dcb.XoffLim == before.XoffLim &&
                  dcb.XonChar == before.XonChar && dcb.EofChar == before.EofChar &&
                  dcb.fParity == before.fParity && dcb.fAbortOnError == before.fAbortOnError);
    CheckRoundTrip(dcb);
    return 0;
}
