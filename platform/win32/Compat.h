#pragma once

// The one place for what the layer does differently when it runs under Wine rather than on
// Windows. Chosen at run time: the same DLL runs on both.
//
// Under Wine an overlapped read with nothing queued never completes when the read time-outs ask
// for "return at once" ({MAXDWORD, 0, 0}) or "wait for the first byte". Such a port gets the
// shortest total time-out ({0, 0, 1}) instead, GetCommTimeouts reports the caller's values back,
// and each read in that mode asks for no more than is queued (with nothing queued it ends at once
// without the system), which is what the mode means for the callers. Under Wine, too, CancelIo
// does not end a pending WaitCommEvent; lcwin::CancelIo sets the event mask again first, which
// ends it on both systems.

#include "platform/WinTypes.h"

namespace lcwin::win32 {

// Whether the process runs under Wine (ntdll exports wine_get_version there).
bool RunningUnderWine();

// A read in one of those modes asks the system for no more than has arrived, so that it completes
// at once under Wine as well; with nothing queued it is not handed to the system at all and ends
// at once with no bytes (false, with toRead 0).
bool ReadSizeForSystem(HANDLE port, DWORD& toRead);

// The time-outs to hand to the system for the ones a caller asked for, and back.
COMMTIMEOUTS TimeoutsForSystem(const COMMTIMEOUTS& wanted);
void RememberTimeouts(HANDLE port, const COMMTIMEOUTS& wanted);
bool RememberedTimeouts(HANDLE port, COMMTIMEOUTS& wanted);
void ForgetPort(HANDLE port);

// Whether a socket is bound with SO_REUSEADDR. Under Wine that is Linux's option, which lets a
// restarted controller take its port back while old connections linger in TIME_WAIT; on Windows
// the option would let another program take over a bound port, and is not needed there.
bool ReuseAddressOnBind();

} // namespace lcwin::win32
