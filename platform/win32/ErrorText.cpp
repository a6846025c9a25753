/*
 * Turns a system error code into its message, or null if there is none. The text is held per
 * thread, so the pointer lasts until that thread's next successful call.
 */
#include "platform/internal/ErrorText.h"

#include <string>

namespace lcwin {

const char* ErrorText(DWORD code) {
    thread_local std::string text;
    char* buffer = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, MakeLangId(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char*>(&buffer),
        0, nullptr);
    if (length == 0 || !buffer)
        return nullptr;
    text.assign(buffer, length);
    ::LocalFree(buffer);
    // System messages usually end in a line break, which would split the caller's sentence.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.c_str();
}

} // namespace lcwin
