#pragma once

// The port-number and port-name rules shared by the serial drivers.

#include "platform/CString.h"

namespace lightcontrol {

// The decimal integer at the start of the text, read as atoi reads it (leading blanks and one
// sign allowed; a text that does not begin with a number gives 0). Saturates instead of
// overflowing.
int PortNumberFromText(const lcwin::CString& text);

enum class PortNameForm {
    ComAlways,   // "COM%d" for every port
    LongFromTen, // "COM%d" for 1 to 9, "\\\\.\\\\COM%d" for 10 and above
};

lcwin::CString ComPortName(int port, PortNameForm form);

} // namespace lightcontrol
