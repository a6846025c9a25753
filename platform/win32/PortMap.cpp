#include "platform/PortMap.h"

#include <map>
#include <mutex>
#include <string>

namespace lcwin {

namespace {

std::mutex& MapMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::map<int, std::string>& Map() {
    static auto* map = new std::map<int, std::string>;
    return *map;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool EqualNoCase(char a, char b) {
    auto lower = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(a) == lower(b);
}

// The port number of "COMn", "\\.\COMn" or "\\.\\COMn", or 0 when the name is none of these.
int ComPortNumber(const char* name) {
    const char* p = name;
    if (p[0] == '\\' && p[1] == '\\' && p[2] == '.' && p[3] == '\\') {
        p += 4;
        // The drivers build the long form for ports from 10 with a doubled backslash.
        if (*p == '\\')
            ++p;
    }
    if (!EqualNoCase(p[0], 'c') || !EqualNoCase(p[1], 'o') || !EqualNoCase(p[2], 'm'))
        return 0;
    p += 3;
    if (!IsDigit(*p) || *p == '0')
        return 0;
    long value = 0;
    for (; IsDigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > 999999)
            return 0;
    }
    return *p == '\0' ? static_cast<int>(value) : 0;
}

} // namespace

void SetComPortPath(int port, const char* path) {
    std::lock_guard<std::mutex> lock(MapMutex());
    if (!path || !*path)
        Map().erase(port);
    else
        Map()[port] = path;
}

// On Windows every COM name is the device "\\.\COMn", unless the application mapped the port to
// another device name; a name in the device namespace ("\\.\...") stands as it is.
CString ResolveComPortPath(const char* name) {
    if (!name || !*name)
        return CString();
    const int port = ComPortNumber(name);
    if (port <= 0) {
        if (name[0] == '\\' && name[1] == '\\')
            return CString(name);
        return CString();
    }
    {
        std::lock_guard<std::mutex> lock(MapMutex());
        auto it = Map().find(port);
        if (it != Map().end())
            return CString(it->second.c_str());
    }
    const std::string path = "\\\\.\\COM" + std::to_string(port);
    return CString(path.c_str());
}

} // namespace lcwin
