/*
 * Replaces, reads and sets aside whole files, keeping half-written contents away from the real
 * name. New contents go to a temporary file beside the target, are flushed, and then take the name
 * in one rename. The temporary's name carries the process id, which RemoveStaleTemporaries reads
 * back later to tell leftovers from files still being written. Failures come back as a text built
 * from the path and the system's error code.
 */
#include "platform/internal/AtomicFile.h"
#include "platform/internal/ErrorText.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace lcwin {

namespace {

// When this process started, as a file time (the layer is loaded at the start).
FILETIME ProcessStart() {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
        ::GetSystemTimeAsFileTime(&created);
    return created;
}

// The age limit in RemoveStaleTemporaries: a temporary last written before this moment cannot be
// one this process made.
const FILETIME kProcessStart = ProcessStart();

std::string Reason(const char* what, const std::string& path, DWORD code) {
    const char* text = ErrorText(code);
    return std::string(what) + " " + path + ": " + (text ? text : "error " + std::to_string(code));
}

// WriteFile takes a 32-bit length, so larger data goes out in pieces of at most 1 GiB: 2.5 GiB
// becomes 1, 1 and 0.5. On success error is left as it was, and the callers rely on that when they
// test their failure variable for 0.
bool WriteAll(HANDLE file, const char* data, size_t size, DWORD& error) {
    while (size > 0) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr)) {
            error = ::GetLastError();
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Keeps the separator, so that a file name can be appended directly: "a\b.txt" gives "a\", and a
// bare "b.txt" gives an empty string, which leaves the name relative.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A temporary file beside `path` that no other writer uses (see the POSIX side): the process, a
// number counted up in the process, CREATE_NEW.
HANDLE CreateTemporary(const std::string& path, std::string& temporary, DWORD flags, DWORD& error) {
    static std::atomic<unsigned long> counter{0};
    // A name already taken, perhaps by a leftover of an earlier process with the same id, only
    // costs one step of the counter. Other errors would repeat under the next name too, so they
    // end the loop at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(::GetCurrentProcessId()) + "-" +
                    std::to_string(counter.fetch_add(1));
        const HANDLE file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL | flags, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            return INVALID_HANDLE_VALUE;
    }
    return INVALID_HANDLE_VALUE;
}

// Zero-padded fields from year to second give a fixed width, so names made from them sort by time.
// There are no colons because Windows file names cannot hold them.
std::string UtcStamp() {
    SYSTEMTIME now{};
    ::GetSystemTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u%02u%02uT%02u%02u%02uZ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond);
    return text;
}

// Tries the bare stamp, then "-2", "-3" and so on. The name is only free at the moment of the
// look; callers must still create or move without replacing, and ask again if it was taken
// meanwhile.
std::string FreeAsideName(const std::string& path) {
    const std::string base = path + ".bad-" + UtcStamp();
    std::string name = base;
    for (int n = 2; ::GetFileAttributesA(name.c_str()) != INVALID_FILE_ATTRIBUTES && n < 10000; ++n)
        name = base + "-" + std::to_string(n);
    return name;
}

// Returns the process id in a temporary's name, or 0 when the name does not have that form. With
// base "a.cfg", both "a.cfg.tmp-412-7" and "a.cfg.tmp-412" give 412, while "a.cfg.tmp-412-" and
// "a.cfg.tmp-412-x" give 0, so files that merely look similar are left alone.
long TemporaryProcess(const std::string& name, const std::string& base) {
    const std::string prefix = base + ".tmp-";
    if (name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    size_t at = prefix.size();
    long pid = 0;
    const size_t digits = at;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - digits < 10)
        pid = pid * 10 + (name[at++] - '0');
    if (at == digits || pid <= 0)
        return 0;
    if (at == name.size())
        return pid;
    if (name[at++] != '-' || at == name.size())
        return 0;
    for (; at < name.size(); ++at)
        if (name[at] < '0' || name[at] > '9')
            return 0;
    return pid;
}

bool ProcessRunning(long pid) {
    const HANDLE process =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Access denied means that the process exists but may not be queried, so it counts as running.
    if (!process)
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    // An ended process can still be opened while someone holds a handle to it, so opening it
    // proves nothing; the exit code decides.
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    ::CloseHandle(process);
    return running;
}

} // namespace

bool ReplaceFileAtomically(const std::string& path, const std::string& contents,
                           std::string& error) {
    std::string temporary;
    DWORD failure = 0;
    // Being in the target's own folder keeps the temporary on the same volume, where the final
    // move is a rename and not a copy.
    const HANDLE file = CreateTemporary(path, temporary, 0, failure);
    if (file == INVALID_HANDLE_VALUE) {
        error = Reason("cannot create", temporary, failure);
        return false;
    }
    // The data must reach the disk before the rename; otherwise a power cut could leave the real
    // name on a file whose contents were never stored.
    if (WriteAll(file, contents.data(), contents.size(), failure) && !::FlushFileBuffers(file))
        failure = ::GetLastError();
    // The handle is closed before the move because it was opened without sharing. A close error is
    // kept only if nothing failed earlier, so the first cause is reported.
    if (!::CloseHandle(file) && failure == 0)
        failure = ::GetLastError();
    if (failure != 0) {
        error = Reason("cannot write", temporary, failure);
        ::DeleteFileA(temporary.c_str());
        return false;
    }
    // Write-through: the call returns once the new entry is on the disk, which on Windows takes
    // the place of flushing the folder.
    if (!::MoveFileExA(temporary.c_str(), path.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = Reason("cannot rename over", path, ::GetLastError());
        ::DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}

// Contents are filled only for the result Read; the others leave them empty. Missing is an
// ordinary answer and sets no error text.
FileReadResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string& contents,
                               std::string& error) {
    contents.clear();
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return FileReadResult::Missing;
        error = Reason("cannot look at", path, code);
        return FileReadResult::Failed;
    }
    if (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
        error = path + " is " +
                ((attributes & FILE_ATTRIBUTE_DIRECTORY) ? "a folder" : "a symbolic link") +
                ", not a regular file";
        return FileReadResult::NotRegular;
    }
    // If a link takes the name after the check above, the flag opens the link itself and does not
    // follow it to its target.
    const HANDLE file =
        ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
            return FileReadResult::Missing;
        error = Reason("cannot open", path, code);
        return FileReadResult::Failed;
    }
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        error = path + " is a device or a pipe, not a regular file";
        return FileReadResult::NotRegular;
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file, &size) ||
        static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        ::CloseHandle(file);
        error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
        return FileReadResult::TooLarge;
    }
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            error = Reason("cannot read", path, ::GetLastError());
            ::CloseHandle(file);
            contents.clear();
            return FileReadResult::Failed;
        }
        if (got == 0)
            break;
        // Others may write while this handle is open, so the file can outgrow the size measured
        // earlier. With a limit of 100000, a first read of 65536 and a second of 40000 would make
        // 105536, and the result is TooLarge.
        if (contents.size() + got > maxBytes) {
            ::CloseHandle(file);
            contents.clear();
            error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
            return FileReadResult::TooLarge;
        }
        contents.append(buffer, got);
    }
    ::CloseHandle(file);
    return FileReadResult::Read;
}

// Tries a real write beside path, never touching path itself. The system deletes the file when its
// handle closes, so neither the success nor the failure path has to remove it.
bool ProbeFolderWritable(const std::string& path, std::string& error) {
    std::string temporary;
    DWORD failure = 0;
    const HANDLE file = CreateTemporary(path, temporary, FILE_FLAG_DELETE_ON_CLOSE, failure);
    if (file == INVALID_HANDLE_VALUE) {
        error = Reason("cannot create a file in the folder of", path, failure);
        return false;
    }
    // One flushed byte also brings out errors that creating an empty file would not show, such as
    // a full disk.
    if (WriteAll(file, "\n", 1, failure) && !::FlushFileBuffers(file))
        failure = ::GetLastError();
    ::CloseHandle(file);
    if (failure != 0) {
        error = Reason("cannot write", temporary, failure);
        return false;
    }
    return true;
}

std::vector<std::string> RemoveStaleTemporaries(const std::string& path,
                                                std::vector<std::string>& failures) {
    std::vector<std::string> removed;
    const std::string folder = FolderOf(path);
    const std::string base = BaseOf(path);
    WIN32_FIND_DATAA found{};
    const HANDLE search = ::FindFirstFileA((path + ".tmp-*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return removed;
    const long self = static_cast<long>(::GetCurrentProcessId());
    do {
        const long pid = TemporaryProcess(found.cFileName, base);
        if (pid == 0 || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        // Process ids are used again, so an older file goes even if its id is running now or is
        // our own. A newer one stays while its process, this one included, may still be writing
        // it.
        const bool older = ::CompareFileTime(&found.ftLastWriteTime, &kProcessStart) < 0;
        if (!older && (pid == self || ProcessRunning(pid)))
            continue;
        const std::string full = folder + found.cFileName;
        // A file that has vanished meanwhile, perhaps through another process cleaning up, is
        // listed neither as removed nor as a failure.
        if (::DeleteFileA(full.c_str()))
            removed.push_back(full);
        else if (::GetLastError() != ERROR_FILE_NOT_FOUND)
            failures.push_back(Reason("cannot remove", full, ::GetLastError()));
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
    return removed;
}

// Returns the new name, or an empty string with error set. Losing the chosen name to someone else
// leads to a fresh one, up to five times.
std::string MoveAside(const std::string& path, std::string& error) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string aside = FreeAsideName(path);
        // Without MOVEFILE_REPLACE_EXISTING the move never replaces a file of the new name.
        if (::MoveFileExA(path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH))
            return aside;
        const DWORD code = ::GetLastError();
        if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) {
            error = Reason("cannot rename", path, code);
            return std::string();
        }
    }
    error = "cannot find a free name beside " + path;
    return std::string();
}

// Saves the contents given by the caller, not what is on disk, and leaves path as it is.
// CREATE_NEW keeps an existing file from being overwritten.
std::string CopyAside(const std::string& path, const std::string& contents, std::string& error) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string aside = FreeAsideName(path);
        const HANDLE file = ::CreateFileA(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS)
                continue;
            error = Reason("cannot create", aside, code);
            return std::string();
        }
        DWORD failure = 0;
        if (WriteAll(file, contents.data(), contents.size(), failure) && !::FlushFileBuffers(file))
            failure = ::GetLastError();
        ::CloseHandle(file);
        // A partial copy is deleted, so that it cannot be taken for a complete one later.
        if (failure != 0) {
            error = Reason("cannot write", aside, failure);
            ::DeleteFileA(aside.c_str());
            return std::string();
        }
        return aside;
    }
    error = "cannot find a free name beside " + path;
    return std::string();
}

} // namespace lcwin
