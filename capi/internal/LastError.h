#pragma once

// The C interface's failure texts: one per thread, so that lc_last_error() of one thread never
// shows another thread's failure.

#include "include/lightcontrol_c.h"

#include <exception>
#include <string>

namespace lccapi {

// Stores `text` as the calling thread's last error and returns `code` (an LC_ERR_ value).
int Fail(int code, const std::string& text);
// The calling thread's last error text, "" if it has none; valid until its next Fail.
const char* LastError();

// Runs `body` (returning an LC_ code), turning an exception that would cross into C code into
// LC_ERR_NOT_DONE with its text.
template <class Body> int Guarded(Body body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return Fail(LC_ERR_NOT_DONE, std::string("internal failure: ") + e.what());
    } catch (...) {
        return Fail(LC_ERR_NOT_DONE, "internal failure");
    }
}

} // namespace lccapi
