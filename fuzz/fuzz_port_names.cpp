// libFuzzer target for the port texts: the connection-port text of a settings record read as a
// port number (PortNumberFromText), the COM names the drivers build from it (ComPortName), and
// the resolution of a port name to a device (ResolveComPortPath) through an in-process map entry
// and the port folder of LIGHTCONTROL_PORT_DIR. The input is a flags byte, then NUL-separated
// fields: port name, port-number text, mapped path, port folder. Each result is checked against
// the naming rules written out here on their own.

#include "fuzz/FuzzInput.h"
#include "lightcontrol/internal/PortName.h"
#include "platform/PortMap.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <string>

namespace {

// atoi's reading with saturation instead of overflow.
int ExpectedNumber(const std::string& text) {
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

bool IEquals(const std::string& a, const char* b) {
    const std::string lower(b);
    if (a.size() != lower.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != lower[i])
            return false;
    return true;
}

// The port of "COMn", "\\.\COMn" or "\\.\\COMn" (case-insensitive, n from 1 to 999999 without a
// sign, blank or leading zero); 0 for anything else.
int ExpectedPort(std::string name) {
    if (name.compare(0, 4, "\\\\.\\") == 0) {
        name.erase(0, 4);
        if (!name.empty() && name[0] == '\\')
            name.erase(0, 1);
    }
    if (name.size() < 4 || !IEquals(name.substr(0, 3), "com"))
        return 0;
    const std::string digits = name.substr(3);
    if (digits.size() > 6 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::atoi(digits.c_str());
}

struct Setup {
    bool useDir = false;
    std::string dir;
    int mappedPort = 0;
    std::string mappedPath;
};

std::string Expected(const Setup& setup, const std::string& name) {
    if (name.empty())
        return std::string();
    if (name[0] == '/')
        return name;
    const int port = ExpectedPort(name);
    if (port == 0)
        return std::string();
    if (setup.useDir && !setup.dir.empty()) {
        if (setup.dir[0] != '/')
            return std::string();
        return setup.dir + (setup.dir.back() == '/' ? "" : "/") + "COM" + std::to_string(port);
    }
    if (port == setup.mappedPort && !setup.mappedPath.empty())
        return setup.mappedPath[0] == '/' ? setup.mappedPath : std::string();
    return "/dev/ttyS" + std::to_string(port - 1);
}

std::string Resolve(const std::string& name) {
    return lcwin::ResolveComPortPath(name.c_str()).GetString();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lcfuzz::FuzzInput input(data, size);
    const uint8_t flags = input.Byte();
    const std::string name = input.Field();
    const std::string numberText = input.Field();
    Setup setup;
    setup.mappedPath = input.Field();
    setup.dir = input.Field();
    setup.useDir = (flags & 1) != 0;

    const int number = lightcontrol::PortNumberFromText(lcwin::CString(numberText.c_str()));
    LC_FUZZ_CHECK(number == ExpectedNumber(numberText));

    if (setup.useDir)
        setenv("LIGHTCONTROL_PORT_DIR", setup.dir.c_str(), 1);
    else
        unsetenv("LIGHTCONTROL_PORT_DIR");
    setup.mappedPort = (flags & 2) ? number : ExpectedPort(name);
    lcwin::SetComPortPath(setup.mappedPort, setup.mappedPath.c_str());

    const std::string resolved = Resolve(name);
    LC_FUZZ_CHECK(resolved == Expected(setup, name));
    LC_FUZZ_CHECK(resolved.empty() || resolved[0] == '/');

    // The names the drivers build lead where the number says.
    for (const lightcontrol::PortNameForm form :
         {lightcontrol::PortNameForm::ComAlways, lightcontrol::PortNameForm::LongFromTen}) {
        const std::string built = lightcontrol::ComPortName(number, form).GetString();
        LC_FUZZ_CHECK(ExpectedPort(built) == (number >= 1 && number <= 999999 ? number : 0));
        LC_FUZZ_CHECK(Resolve(built) == Expected(setup, built));
    }

    lcwin::SetComPortPath(setup.mappedPort, nullptr);
    unsetenv("LIGHTCONTROL_PORT_DIR");
    return 0;
}
