#include "platform/internal/ListenQueue.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace lcwin {

bool AllowRebind(int fd, std::string& error) {
    const int yes = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
        error = std::string("cannot set SO_REUSEADDR: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool WidenListenQueue(int fd, int backlog, std::string& error) {
    // listen() on a socket that listens already only sets the new queue length.
    if (::listen(fd, backlog) != 0) {
        error = std::string("cannot set the accept queue: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace lcwin
