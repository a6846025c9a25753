#include "capi/internal/LastError.h"

namespace lccapi {

namespace {
thread_local std::string t_lastError;
} // namespace

int Fail(int code, const std::string& text) {
    try {
        t_lastError = text;
    } catch (...) {
        t_lastError.clear(); // no room for the text: the code still says what happened
    }
    return code;
}

const char* LastError() {
    return t_lastError.c_str();
}

} // namespace lccapi
