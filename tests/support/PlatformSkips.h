#pragma once

// Why a test cannot run in this build, for GTEST_SKIP(), or null where it runs (always on Linux).
// The tests built for Windows run under Wine (scripts/test-wine.sh), on Linux pseudo-terminals.
//
//   if (const char* why = lctest::SkipWhereCopiesHoldHandlesOfTheirOwn())
//       GTEST_SKIP() << why;

namespace lctest {

// A copy of a driver or of a CSerial holds the port under a handle of its own on Windows
// (DuplicateHandle): the port stays open until the last holder closes it, where on Linux the
// first close ends it for every copy.
const char* SkipWhereCopiesHoldHandlesOfTheirOwn();
// Null everywhere now: a hung-up line's code is a line gone on every system (Wine fails the
// calls with 21, Windows with 1167; lcwin::LineGone takes both). Kept for the tests that ask.
const char* SkipWhereAHangUpIsNotReported();
// Wine lets a second open of a COM port succeed; Windows refuses it with 5.
const char* SkipWhereASecondOpenSucceeds();
// Wine reads the line settings back from the tty, and a pseudo-terminal keeps no parity.
const char* SkipWhereParityIsNotKept();

} // namespace lctest
