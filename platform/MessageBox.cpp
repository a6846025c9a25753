/*
 * Sends message boxes to one process-wide handler, held in an atomic so that it can be swapped
 * while other threads show boxes.
 */
#include "platform/MessageBox.h"

#include <atomic>
#include <cstdio>

namespace lcwin {

namespace {

int DefaultHandler(const char* text, const char* caption, UINT) {
    std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
    return IDOK;
}

std::atomic<MessageBoxHandler> g_handler{&DefaultHandler};

} // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    // Null is replaced by the default before the exchange, so ShowMessageBox can call the handler
    // unchecked.
    MessageBoxHandler previous = g_handler.exchange(handler ? handler : &DefaultHandler);
    return previous == &DefaultHandler ? nullptr : previous;
}

int ShowMessageBox(HWND, const char* text, const char* caption, UINT type) {
    return g_handler.load()(text ? text : "", caption ? caption : "Error", type);
}

} // namespace lcwin
