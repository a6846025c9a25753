#include "platform/internal/AtomicFile.h"
#include "platform/internal/ErrorText.h"

#include <string>

namespace lcwin {

namespace {

std::string Reason(const char* what, const std::string& path, DWORD code) {
    const char* text = ErrorText(code);
    return std::string(what) + " " + path + ": " + (text ? text : "error " + std::to_string(code));
}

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

} // namespace

bool ReplaceFileAtomically(const std::string& path, const std::string& contents,
                           std::string& error) {
    const std::string temporary = path + ".tmp-" + std::to_string(::GetCurrentProcessId());
    const HANDLE file = ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = Reason("cannot create", temporary, ::GetLastError());
        return false;
    }
    DWORD failure = 0;
    if (WriteAll(file, contents.data(), contents.size(), failure) && !::FlushFileBuffers(file))
        failure = ::GetLastError();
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

} // namespace lcwin
