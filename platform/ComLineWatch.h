#pragma once

// Watching the line of a COM port without sending anything on it: one thread of the process
// (started with the first watch, ended with the last) waits on every watched port's open
// descriptor for a hang-up (a USB adapter pulled, the other side of a pseudo-terminal closed)
// and on the folders that hold the port's COM link and its device node (the port folder, /dev)
// for entries created, removed or replaced (a link or device gone, a device back). It tells the
// watch's owner through a callback and never polls. Posix only: the station that uses it runs on
// Linux.

#include "platform/Export.h"

#include <functional>
#include <memory>

namespace lcwin {

class LCW_API ComLineWatch {
public:
    // Starts watching COMn. `changed` runs on the watching thread (keep it short, take no lock
    // that is held while calling this class) when the open line hangs up or an entry of the
    // link's or the device's folder with the link's or the device's name changes. No call comes
    // after the destructor returned.
    ComLineWatch(int port, std::function<void()> changed);
    ComLineWatch(const ComLineWatch&) = delete;
    ComLineWatch& operator=(const ComLineWatch&) = delete;
    ~ComLineWatch();

    // After this process opened COMn (a driver connected): watch that open line for a hang-up,
    // and the folders of its link and device as they resolve now. Sends nothing.
    void WatchOpenLine();
    // Whether COMn's line is there: the name resolves to a device node that exists, and the line
    // watched by WatchOpenLine has not hung up nor been replaced by another device. Sends
    // nothing.
    bool LineThere() const;

    struct Entry;

private:
    std::shared_ptr<Entry> m_entry;
};

// A wait a thread can be woken from: Wait blocks until Wake was called (from any thread, before
// or during the wait), an extra descriptor is readable, or the time-out passed. A wake that comes
// before the wait is kept, so none is lost.
class LCW_API WakeableWait {
public:
    WakeableWait();
    WakeableWait(const WakeableWait&) = delete;
    WakeableWait& operator=(const WakeableWait&) = delete;
    ~WakeableWait();

    // Waits up to timeoutMs (-1 without end) for a wake or `extraDescriptor` (-1 for none)
    // turning readable; true when woken (the wake is used up), false otherwise.
    bool Wait(long long timeoutMs, int extraDescriptor = -1);
    // Wakes the waiting thread, or the next wait.
    void Wake();

private:
    int m_fd = -1;
};

} // namespace lcwin
