#pragma once

// The decoder of a tty's marked input stream (PARMRK): break and line errors arrive as
// 0xFF 0x00 x, a data byte 0xFF doubled. Pure, for the port and its tests.

#include "platform/WinTypes.h"

#include <cstddef>
#include <deque>

namespace lcwin {

struct MarkDecoder {
    // Where a sequence cut at a read boundary stands, carried into the next call.
    int state = 0;
    // Appends the data bytes to out; returns the EV_ bits seen and ORs the CE_ bits into errors
    // (a line error counts as a parity error when parity is checked, else as a framing error).
    DWORD Decode(const unsigned char* in, size_t n, bool parityCheck,
                 std::deque<unsigned char>& out, DWORD& errors);
};

} // namespace lcwin
