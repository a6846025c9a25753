/*
 * Moves the running test program into a network namespace by executing it again under `unshare`.
 * An environment variable tells the two passes apart: the first probes for a usable `unshare`
 * form, rebuilds its own command line and replaces itself, and the second finds the variable set
 * and just brings up loopback.
 */
#include "support/NetPrivateNetwork.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace nettest {

namespace {

constexpr char kMarker[] = "LIGHTCONTROL_NET_PRIVATE";

void BringUpLoopback() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ::ioctl(fd, SIOCSIFFLAGS, &request);
    }
    ::close(fd);
}

std::vector<std::string> CommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    // A null byte ends an argument, so "a\0\0b\0" gives "a", "" and "b": empty arguments are kept.
    while (start < all.size()) {
        const size_t end = all.find('\0', start);
        args.push_back(all.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return args;
}

} // namespace

bool InPrivateNetwork() {
    const char* marker = std::getenv(kMarker);
    return marker && std::strcmp(marker, "1") == 0;
}

void EnterPrivateNetwork() {
    if (InPrivateNetwork()) {
        BringUpLoopback();
        return;
    }
    std::vector<std::string> prefix;
    // Probes with `true` first, because a successful exec leaves no process here to fall back to.
    if (std::system("unshare --user --map-root-user --net true >/dev/null 2>&1") == 0)
        prefix = {"unshare", "--user", "--map-root-user", "--net", "--"};
    else if (::geteuid() == 0 && std::system("unshare --net true >/dev/null 2>&1") == 0)
        prefix = {"unshare", "--net", "--"};
    else
        return;
    char exe[4096] = {0};
    const ssize_t length = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::vector<std::string> args = CommandLine();
    if (length <= 0 || args.empty())
        return;
    args[0] = std::string(exe, static_cast<size_t>(length));
    args.insert(args.begin(), prefix.begin(), prefix.end());
    std::vector<char*> argv;
    // These pointers reach into args, which must stay unchanged until the exec.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::setenv(kMarker, "1", 1);
    ::execvp(argv[0], argv.data());
    ::unsetenv(kMarker); // exec failed: stay in the shared namespace
}

} // namespace nettest
