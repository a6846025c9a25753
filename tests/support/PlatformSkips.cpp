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
    return RunningUnderWine() ? "Wine fails calls on a hung-up line with 21 (not ready), which the "
                                "drivers do not take for a line gone (Windows: 1167)"
                              : nullptr;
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
