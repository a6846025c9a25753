/*
 * Turns an errno value into the platform's error code with one switch, in which several causes may
 * share a code. It works on the number passed in, so a caller has to save errno before a later
 * call overwrites it.
 */
#include "platform/internal/Kernel.h"

#include <cerrno>

namespace lcwin {

DWORD ErrorFromErrno(int err) {
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
    case ERANGE:
        return ERROR_INVALID_PARAMETER;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP:
        return ERROR_NOT_SUPPORTED;
    case EPIPE:
        return ERROR_BROKEN_PIPE;
    case ETIMEDOUT:
        return ERROR_TIMEOUT;
    case ECANCELED:
        return ERROR_OPERATION_ABORTED;
    case EIO:
        return ERROR_IO_DEVICE;
    case EHOSTDOWN:
    case ENETDOWN:
        return ERROR_DEVICE_NOT_CONNECTED;
    // An unlisted value becomes a general failure, so a nonzero errno is not reported as success.
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace lcwin
