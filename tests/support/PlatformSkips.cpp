#include "support/PlatformSkips.h"

#include "support/VirtualComPort.h"

namespace lctest {

const char* SkipWhereCopiesHoldHandlesOfTheirOwn() {
#if defined(_WIN32)
    return "on Windows a copy holds the port under a handle of its own (DuplicateHandle), so "
           "one copy's close leaves the port open for the others";
#else
    return nullptr;
#endif
}

const char* SkipWhereAHangUpIsNotReported() {
    // Every system's code for a hung-up line is taken for a line gone (lcwin::LineGone), Wine's
    // 21 too: the hang-up tests run everywhere.
    return nullptr;
}

const char* SkipWhereASecondOpenSucceeds() {
    return RunningUnderWine()
               ? "Wine lets a second open of a COM port succeed (Windows refuses it with 5)"
               : nullptr;
}

const char* SkipWhereParityIsNotKept() {
    return RunningUnderWine()
               ? "a pseudo-terminal keeps no parity (the kernel clears it) and Wine reads "
                 "the settings back from the line"
               : nullptr;
}

} // namespace lctest
