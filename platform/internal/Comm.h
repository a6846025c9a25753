#pragma once

// The communication and file calls of the layer, on Linux ttys. Device names: "COMn",
// "\\.\COMn" and "\\.\\COMn" (n >= 1) resolve at every open to $LIGHTCONTROL_PORT_DIR/COMn when
// that variable is set, else to an in-process mapping (SetComPortPath), else to /dev/ttyS<n-1>;
// a name starting with '/' is a device path as it stands; anything else is a missing device (2),
// and so is every COM name while LIGHTCONTROL_PORT_DIR holds a relative folder. Only terminal
// devices open (another path fails with 50 and is not touched); opens are exclusive across
// processes (5 while another open holds the device). Once the device hangs up (a USB adapter
// pulled, the far end of a pseudo-terminal closed) every operation fails with 1167.
//
// Overlapped operations that cannot finish at once return FALSE with ERROR_IO_PENDING and
// complete later by themselves: the record is filled and its event signalled.
//
// A line that stops taking bytes (a controller that stops reading) loses and cuts nothing, this
// library's own rule on both systems: a write is whole or nothing. A write the line has started
// on is never cut: when the line stops part-way, the layer keeps the rest of it (up to 4096
// bytes), writes it ahead of anything written later, and counts the write done whole. A write
// that cannot start within its write time-outs (behind a kept rest, or on a full queue) ends with
// nothing written. The layer never purges output by itself; only PurgeComm does. On Linux the
// port's worker sends the rest as soon as the line takes bytes again (and a close gives it the
// write time-outs' bound first); on Windows the system drops what a timed-out write did not send,
// and the layer writes the rest at the start of the port's next write, which ends with nothing
// written when the rest still cannot go within its bound.

#include "platform/Export.h"
#include "platform/WinTypes.h"

namespace lcwin {
// True for the codes with which a serial line that has gone away fails the calls on it, on
// either system; the one place CSerial, the drivers and the SP200 port thread ask. The set:
// 1167 (ERROR_DEVICE_NOT_CONNECTED, the system's code for a removed device and Linux's for a
// hang-up), 21 (ERROR_NOT_READY: Wine, and USB adapters' drivers after a surprise removal),
// 22 (ERROR_BAD_COMMAND) and 31 (ERROR_GEN_FAILURE: adapters' drivers whose device no longer
// answers), 55 (ERROR_DEV_NOT_EXIST), 995 (ERROR_OPERATION_ABORTED: the system ended a request
// that the caller did not cancel; the layer's callers turn their own cancels into other codes
// before they ask), and 6 (ERROR_INVALID_HANDLE: the handle was closed under the caller).
LCW_INTERNAL bool LineGone(DWORD code);
// Cancels the operations started on the handle with that record (all of the handle's for null)
// and nothing else: other records, copies' handles and the event mask stay. On Linux an
// operation belongs to the thread that started it, which is the one cancelling.
LCW_INTERNAL BOOL CancelIoEx(HANDLE file, OVERLAPPED* record);

// The test seam of the Windows port calls (no effect on Linux): with a fault set, the layer's
// ReadFile and WriteFile on that port fail with the code (0 clears it), as a removed adapter's
// do; with cancels held, CancelIoEx on the port does nothing, as a driver's whose cancel never
// completes. Not exported: the tests that use it link the static library.
void SetPortFaultForTest(HANDLE port, DWORD code);
DWORD PortFaultForTest(HANDLE port);
void HoldCancelsForTest(HANDLE port, bool hold);
bool CancelsHeldForTest(HANDLE port);
} // namespace lcwin

#if defined(_WIN32)
// The system's calls, with some of the layer's own in front of them: CreateFileA applies the
// in-process port map (SetComPortPath), CancelIoEx honours the test seam above, and the read
// time-outs and reads pass through the run-time work-arounds of win32/Compat.h. CancelIo is the
// system's: it cancels the calling thread's I/O on the handle only (CancelIoEx cancels one
// record's).
namespace lcwin {
LCW_INTERNAL HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode,
                                SECURITY_ATTRIBUTES* security, DWORD creation, DWORD flags,
                                HANDLE templateFile);
LCW_INTERNAL BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read,
                           OVERLAPPED* overlapped);
// On a COM port with write time-outs: whole or nothing, as above; the write ends within the call
// (an overlapped record is filled and its event set as for a write done at once). Any other
// handle: the system's call.
LCW_INTERNAL BOOL WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* written,
                            OVERLAPPED* overlapped);
// PURGE_TXCLEAR also drops a rest the layer keeps for the port.
LCW_INTERNAL BOOL PurgeComm(HANDLE port, DWORD flags);
LCW_INTERNAL BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
LCW_INTERNAL BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts);
using ::BuildCommDCBA;
using ::CancelIo;
using ::ClearCommBreak;
using ::ClearCommError;
using ::GetCommMask;
using ::GetCommModemStatus;
using ::GetCommState;
using ::GetDefaultCommConfigA;
using ::GetOverlappedResult;
using ::SetCommBreak;
using ::SetCommConfig;
using ::SetCommMask;
using ::SetCommState;
using ::SetupComm;
using ::WaitCommEvent;
} // namespace lcwin
#else

namespace lcwin {

LCW_INTERNAL HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode,
                                SECURITY_ATTRIBUTES* security, DWORD creation, DWORD flags,
                                HANDLE templateFile);
LCW_INTERNAL BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read,
                           OVERLAPPED* overlapped);
LCW_INTERNAL BOOL WriteFile(HANDLE file, const void* data, DWORD toWrite, DWORD* written,
                            OVERLAPPED* overlapped);
LCW_INTERNAL BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* transferred,
                                      BOOL wait);
// Cancels the operations on the handle that the calling thread started; they end with 995.
LCW_INTERNAL BOOL CancelIo(HANDLE file);

LCW_INTERNAL BOOL SetupComm(HANDLE port, DWORD inQueue, DWORD outQueue);
LCW_INTERNAL BOOL GetCommState(HANDLE port, DCB* dcb);
LCW_INTERNAL BOOL SetCommState(HANDLE port, const DCB* dcb);
// Fills the members the mode text names ("baud=9600 parity=N data=8 stop=1"); FALSE with 87 for a
// text it cannot read.
LCW_INTERNAL BOOL BuildCommDCBA(const char* mode, DCB* dcb);
LCW_INTERNAL BOOL GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
LCW_INTERNAL BOOL SetCommTimeouts(HANDLE port, const COMMTIMEOUTS* timeouts);
LCW_INTERNAL BOOL SetCommMask(HANDLE port, DWORD mask);
LCW_INTERNAL BOOL GetCommMask(HANDLE port, DWORD* mask);
LCW_INTERNAL BOOL WaitCommEvent(HANDLE port, DWORD* events, OVERLAPPED* overlapped);
LCW_INTERNAL BOOL ClearCommError(HANDLE port, DWORD* errors, COMSTAT* status);
LCW_INTERNAL BOOL PurgeComm(HANDLE port, DWORD flags);
LCW_INTERNAL BOOL SetCommBreak(HANDLE port);
LCW_INTERNAL BOOL ClearCommBreak(HANDLE port);
LCW_INTERNAL BOOL GetCommModemStatus(HANDLE port, DWORD* status);
LCW_INTERNAL BOOL GetDefaultCommConfigA(const char* name, COMMCONFIG* config, DWORD* size);
LCW_INTERNAL BOOL SetCommConfig(HANDLE port, const COMMCONFIG* config, DWORD size);

} // namespace lcwin

#endif // _WIN32
