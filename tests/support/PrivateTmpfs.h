#pragma once

// A tmpfs in a private mount namespace (for storage faults on a real file system).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace stationtest {

// A tmpfs mounted in the private mount namespace of a child process, reached from here through
// /proc/<child>/root, so the test's own process and the machine see no mount. The child only
// holds the namespace and remounts the tmpfs read-only or read-write when asked over a pipe.
class PrivateTmpfs {
public:
    // Mounts a tmpfs with `options` ("size=16k") at `dir`; false with the reason to skip.
    bool Mount(const std::string& dir, const std::string& options, std::string& why) {
        int toChild[2], toParent[2];
        if (::pipe(toChild) != 0 || ::pipe(toParent) != 0) {
            why = "no pipe";
            return false;
        }
        const std::string uidMap = "0 " + std::to_string(::geteuid()) + " 1\n";
        const std::string gidMap = "0 " + std::to_string(::getegid()) + " 1\n";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(toParent[0]);
            Child(toChild[0], toParent[1], dir.c_str(), options.c_str(), uidMap.c_str(),
                  gidMap.c_str());
        }
        ::close(toChild[0]);
        ::close(toParent[1]);
        m_command = toChild[1];
        m_answer = toParent[0];
        char reply[256] = {};
        const ssize_t n = ::read(m_answer, reply, sizeof reply - 1);
        if (n <= 0 || reply[0] != 'o') {
            why = n > 1 ? std::string(reply + 1) : std::string("the helper process ended");
            return false;
        }
        m_root = "/proc/" + std::to_string(m_pid) + "/root" + dir;
        struct stat st {};
        if (::stat(m_root.c_str(), &st) != 0) {
            why = "cannot reach the private mount through /proc: " + std::string(strerror(errno));
            return false;
        }
        return true;
    }
    // The mounted folder as this process reaches it.
    const std::string& Root() const { return m_root; }
    bool SetReadOnly(bool readOnly) {
        const char command = readOnly ? 'r' : 'w';
        char reply = 0;
        return ::write(m_command, &command, 1) == 1 && ::read(m_answer, &reply, 1) == 1 &&
               reply == 'o';
    }
    ~PrivateTmpfs() {
        if (m_command >= 0)
            ::close(m_command);
        if (m_answer >= 0)
            ::close(m_answer);
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }

private:
    // Only system calls from here on: the child of a threaded process.
    [[noreturn]] static void Child(int commands, int answers, const char* dir, const char* options,
                                   const char* uidMap, const char* gidMap) {
        auto fail = [&](const char* what) {
            char text[200];
            const int n = std::snprintf(text, sizeof text, "e%s: %s", what, strerror(errno));
            (void)!::write(answers, text, static_cast<size_t>(n));
            ::_exit(1);
        };
        if (::unshare(CLONE_NEWNS) != 0) {
            // Not root: a user namespace of our own brings the right to mount in it.
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                fail("no private mount namespace (unshare)");
            auto put = [&](const char* file, const char* text) {
                const int fd = ::open(file, O_WRONLY);
                const bool ok = fd >= 0 && ::write(fd, text, std::strlen(text)) > 0;
                if (fd >= 0)
                    ::close(fd);
                return ok;
            };
            put("/proc/self/setgroups", "deny");
            if (!put("/proc/self/uid_map", uidMap) || !put("/proc/self/gid_map", gidMap))
                fail("cannot map the user namespace");
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            fail("cannot make the mounts private");
        if (::mount("tmpfs", dir, "tmpfs", 0, options) != 0)
            fail("cannot mount a tmpfs");
        (void)!::write(answers, "o", 1);
        char command = 0;
        while (::read(commands, &command, 1) == 1) {
            const unsigned long flags = MS_REMOUNT | (command == 'r' ? MS_RDONLY : 0);
            const bool ok = ::mount(nullptr, dir, nullptr, flags, options) == 0;
            (void)!::write(answers, ok ? "o" : "e", 1);
        }
        ::_exit(0);
    }

    pid_t m_pid = -1;
    int m_command = -1;
    int m_answer = -1;
    std::string m_root;
};

} // namespace stationtest
