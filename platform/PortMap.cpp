/*
 * Reads the port number out of a COM device name and keeps a process-wide table from port number
 * to device path, guarded by one mutex.
 */
#include "platform/PortMap.h"

#include "platform/internal/PortMapTable.h"

#include <map>
#include <mutex>
#include <string>

namespace lcwin {

namespace {

std::mutex& MapMutex() {
    static std::mutex* mutex = new std::mutex; // outlives every static destructor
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

} // namespace

// Returns 0 for anything but a whole COM name: "com3" gives 3, while "COM03", "COM3:" and "COM"
// give 0. The name must not be null.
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
        // Checked after each digit, so a long row of digits cannot overflow value.
        if (value > 999999)
            return 0;
    }
    return *p == '\0' ? static_cast<int>(value) : 0;
}

// A null or empty path removes the port's entry.
void SetComPortPath(int port, const char* path) {
    std::lock_guard<std::mutex> lock(MapMutex());
    if (!path || !*path)
        Map().erase(port);
    else
        Map()[port] = path;
}

bool MappedComPortPath(int port, std::string& path) {
    std::lock_guard<std::mutex> lock(MapMutex());
    auto it = Map().find(port);
    if (it == Map().end())
        return false;
    // Copied under the lock, so later table changes cannot touch the caller's string.
    path = it->second;
    return true;
}

} // namespace lcwin
