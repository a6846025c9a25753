#pragma once

// The system's text for an error code, as FormatMessageA gives it, and LocalFree for the buffer
// it allocates.

#include "platform/Export.h"
#include "platform/WinTypes.h"

#include <cstdarg>

#if defined(_WIN32)
namespace lcwin {
// The system's text for a code (from FormatMessageA, without the line end), or null; the text
// stays valid until the calling thread's next call.
LCW_INTERNAL const char* ErrorText(DWORD code);
using ::FormatMessageA;
using ::LocalFree;
} // namespace lcwin
#else

namespace lcwin {

// The text for a code, or null when the layer has none.
LCW_INTERNAL const char* ErrorText(DWORD code);

// Supports FORMAT_MESSAGE_FROM_SYSTEM, with FORMAT_MESSAGE_ALLOCATE_BUFFER (buffer is then a
// char** that receives a buffer to release with LocalFree) or into the caller's buffer of size
// bytes. Returns the length of the text, 0 with the last error when there is none.
LCW_INTERNAL DWORD FormatMessageA(DWORD flags, const void* source, DWORD messageId,
                                  DWORD languageId, char* buffer, DWORD size, va_list* arguments);
LCW_INTERNAL void* LocalFree(void* memory);

} // namespace lcwin

#endif // _WIN32
