/*
 * Turns the port text of a settings record into a number and a number into the port name to open.
 */
#include "lightcontrol/internal/PortName.h"

#include <cctype>
#include <climits>

namespace lightcontrol {

int PortNumberFromText(const lcwin::CString& text) {
    const char* p = text.GetString();
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    long long value = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        // The limit is checked after every digit, so value never exceeds INT_MAX before the next
        // multiplication and long long cannot overflow, however long the text.
        value = value * 10 + (*p - '0');
        if (value > INT_MAX)
            return negative ? INT_MIN : INT_MAX;
        ++p;
    }
    return static_cast<int>(negative ? -value : value);
}

lcwin::CString ComPortName(int port, PortNameForm form) {
    lcwin::CString name;
    if (form == PortNameForm::LongFromTen && port >= 10)
        name.Format("\\\\.\\\\COM%d", port);
    else
        name.Format("COM%d", port);
    return name;
}

} // namespace lightcontrol
