/*
 * Turns error codes into fixed English messages and hands them out through a FormatMessageA that
 * serves system messages only. FormatMessageA looks the code up with ErrorText and copies the text
 * either into the caller's buffer or into a block it allocates. A block of the second kind belongs
 * to the caller, who gives it back through LocalFree.
 */
#include "platform/internal/ErrorText.h"

#include "platform/internal/Kernel.h"

#include <cstdlib>
#include <cstring>

namespace lcwin {

// Returns a string literal, which the caller must neither change nor free, or null for a code
// without a text. Each message ends in "\r\n", so a caller that wants a bare line has to cut that
// off.
const char* ErrorText(DWORD code) {
    switch (code) {
    case ERROR_SUCCESS:
        return "The operation completed successfully.\r\n";
    case ERROR_INVALID_FUNCTION:
        return "Incorrect function.\r\n";
    case ERROR_FILE_NOT_FOUND:
        return "The system cannot find the file specified.\r\n";
    case ERROR_PATH_NOT_FOUND:
        return "The system cannot find the path specified.\r\n";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "The system cannot open the file.\r\n";
    case ERROR_ACCESS_DENIED:
        return "Access is denied.\r\n";
    case ERROR_INVALID_HANDLE:
        return "The handle is invalid.\r\n";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "Not enough memory resources are available to process this command.\r\n";
    case ERROR_BAD_COMMAND:
        return "The device does not recognize the command.\r\n";
    case ERROR_GEN_FAILURE:
        return "A device attached to the system is not functioning.\r\n";
    case ERROR_NOT_SUPPORTED:
        return "The request is not supported.\r\n";
    case ERROR_INVALID_PARAMETER:
        return "The parameter is incorrect.\r\n";
    case ERROR_BROKEN_PIPE:
        return "The pipe has been ended.\r\n";
    case ERROR_INSUFFICIENT_BUFFER:
        return "The data area passed to a system call is too small.\r\n";
    case ERROR_BUSY:
        return "The requested resource is in use.\r\n";
    case WAIT_TIMEOUT:
        return "The wait operation timed out.\r\n";
    case ERROR_OPERATION_ABORTED:
        return "The I/O operation has been aborted because of either a thread exit or an "
               "application request.\r\n";
    case ERROR_IO_INCOMPLETE:
        return "Overlapped I/O event is not in a signaled state.\r\n";
    case ERROR_IO_PENDING:
        return "Overlapped I/O operation is in progress.\r\n";
    case ERROR_IO_DEVICE:
        return "The request could not be performed because of an I/O device error.\r\n";
    case ERROR_DEVICE_NOT_CONNECTED:
        return "The device is not connected.\r\n";
    case ERROR_ALREADY_INITIALIZED:
        return "An attempt was made to perform an initialization "
               "operation when initialization has already been "
               "completed.\r\n";
    case ERROR_TIMEOUT:
        return "This operation returned because the timeout period expired.\r\n";
    // The cast brings the constant to the unsigned type of the switch, so it can stand beside the
    // plain codes.
    case static_cast<DWORD>(E_INVALIDARG):
        return "The parameter is incorrect.\r\n";
    default:
        return nullptr;
    }
}

// Returns the number of characters without the closing zero, or 0 with the last error set. The
// unnamed parameters are ignored, so no inserts are filled in.
DWORD FormatMessageA(DWORD flags, const void*, DWORD messageId, DWORD, char* buffer, DWORD size,
                     va_list*) {
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char* text = ErrorText(messageId);
    if (!text) {
        SetLastError(317); // the message number was not found
        return 0;
    }
    const size_t length = std::strlen(text);
    // In this mode buffer is really the address of a char pointer, which receives the new block,
    // and size is not looked at. The pointer is written only after the allocation succeeded.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        char* copy = static_cast<char*>(std::malloc(length + 1));
        if (!copy) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        std::memcpy(copy, text, length + 1);
        *reinterpret_cast<char**>(buffer) = copy;
        return static_cast<DWORD>(length);
    }
    // The closing zero needs room too: "Access is denied.\r\n" has 19 characters, so a size of 19
    // fails and 20 is enough. Nothing is written when the buffer is too small.
    if (size <= length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, text, length + 1);
    return static_cast<DWORD>(length);
}

// Counterpart of the malloc in FormatMessageA, so both must stay with the same allocator. Null is
// accepted, as free ignores it.
void* LocalFree(void* memory) {
    std::free(memory);
    return nullptr;
}

} // namespace lcwin
