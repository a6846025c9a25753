/*
 * Wraps how serial reads behave under Wine, keeping the time-outs each caller asked for in a map
 * keyed by port handle and guarded by one mutex. TimeoutsForSystem picks the values to set,
 * RememberTimeouts stores the wanted ones, and ReadSizeForSystem compares the two before it limits
 * a read. Off Wine the map stays empty and reads pass unchanged.
 */
#include "platform/win32/Compat.h"

#include <map>
#include <mutex>

namespace lcwin::win32 {

namespace {

std::mutex& TimeoutsMutex() {
    // Allocated once and never freed, so a port closed during static destruction can still lock
    // it.
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

std::map<HANDLE, COMMTIMEOUTS>& Timeouts() {
    static auto* timeouts = new std::map<HANDLE, COMMTIMEOUTS>;
    return *timeouts;
}

bool AsksForAtOnce(const COMMTIMEOUTS& t) {
    // Return at once, or wait for the first byte only (MAXDWORD interval with a multiplier or
    // constant of MAXDWORD, the other forms the system documents).
    return t.ReadIntervalTimeout == MAXDWORD &&
           ((t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) ||
            t.ReadTotalTimeoutMultiplier == MAXDWORD);
}

} // namespace

bool RunningUnderWine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

COMMTIMEOUTS TimeoutsForSystem(const COMMTIMEOUTS& wanted) {
    if (!RunningUnderWine() || !AsksForAtOnce(wanted))
        return wanted;
    COMMTIMEOUTS given = wanted;
    // Only these three read fields change; the caller's write time-outs stay in the copy.
    given.ReadIntervalTimeout = 0;
    given.ReadTotalTimeoutMultiplier = 0;
    given.ReadTotalTimeoutConstant = 1;
    return given;
}

bool ReadSizeForSystem(HANDLE port, DWORD& toRead) {
    COMMTIMEOUTS wanted{};
    if (toRead == 0 || !RememberedTimeouts(port, wanted) || !AsksForAtOnce(wanted))
        return true;
    COMMTIMEOUTS now{};
    const COMMTIMEOUTS given = TimeoutsForSystem(wanted);
    // The read is limited only while the port still has the replacement values; if something else
    // changed them, the size is left alone.
    if (!::GetCommTimeouts(port, &now) ||
        now.ReadTotalTimeoutConstant != given.ReadTotalTimeoutConstant ||
        now.ReadIntervalTimeout != given.ReadIntervalTimeout)
        return true;
    // The queue's size is read with ClearCommError, which also clears the line's error state;
    // pseudo-terminals, the only lines under Wine here, have none.
    COMSTAT status{};
    DWORD errors = 0;
    if (!::ClearCommError(port, &errors, &status))
        return true;
    if (status.cbInQue == 0) {
        toRead = 0;
        return false;
    }
    // With 10 bytes queued, a request for 100 becomes 10 and one for 4 stays 4.
    if (status.cbInQue < toRead)
        toRead = status.cbInQue;
    return true;
}

void RememberTimeouts(HANDLE port, const COMMTIMEOUTS& wanted) {
    if (!RunningUnderWine())
        return;
    std::lock_guard<std::mutex> lock(TimeoutsMutex());
    Timeouts()[port] = wanted;
}

bool RememberedTimeouts(HANDLE port, COMMTIMEOUTS& wanted) {
    if (!RunningUnderWine())
        return false;
    std::lock_guard<std::mutex> lock(TimeoutsMutex());
    auto it = Timeouts().find(port);
    if (it == Timeouts().end())
        return false;
    wanted = it->second;
    return true;
}

bool ReuseAddressOnBind() {
    return RunningUnderWine();
}

void ForgetPort(HANDLE port) {
    if (!RunningUnderWine())
        return;
    std::lock_guard<std::mutex> lock(TimeoutsMutex());
    // Handle values are reused, so an entry left behind would be applied to a later port with the
    // same value.
    Timeouts().erase(port);
}

} // namespace lcwin::win32
