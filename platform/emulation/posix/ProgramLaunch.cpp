/*
 * Answers path questions from /proc/self/exe, stat and PATH, and replaces the process image with
 * execv. The lookups report failure as an empty text, and FindOnPath accepts a candidate only if
 * IsExecutableFile does; the path it finds can go straight to ReplaceProcess.
 */
#include "platform/emulation/ProgramLaunch.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace lcwin {

std::string OwnExecutableFolder() {
    char path[PATH_MAX + 1];
    const ssize_t length = ::readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0)
        return std::string();
    // readlink adds no terminating zero, so the length delimits the text.
    const std::string file(path, static_cast<size_t>(length));
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    return ::access(path.c_str(), X_OK) == 0;
}

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // A name with a slash is a path already and is not searched for.
    if (!path || name.empty() || name.find('/') != std::string::npos)
        return std::string();
    const std::string folders = path;
    size_t begin = 0;
    while (begin <= folders.size()) {
        size_t end = folders.find(':', begin);
        if (end == std::string::npos)
            end = folders.size();
        // In "/bin::/opt" the middle entry has begin equal to end and is passed over.
        if (end > begin) {
            std::string candidate = folders.substr(begin, end - begin);
            if (candidate.back() != '/')
                candidate += '/';
            candidate += name;
            if (IsExecutableFile(candidate))
                return candidate;
        }
        begin = end + 1;
    }
    return std::string();
}

bool ReplaceProcess(const std::string& path, const std::vector<std::string>& args,
                    std::string& error) {
    // The pointers borrow from args, which must outlive the call; execv does not write through
    // them.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    const int code = errno;
    error = "cannot run " + path + ": " + std::strerror(code);
    return false;
}

} // namespace lcwin
