#pragma once

// Message boxes. The one port engine that reports failures in a box calls ShowMessageBox; a library
// on a headless station has no screen, so the box goes to a handler the application can replace.
// The default handler writes the caption and the text to stderr and returns IDOK at once.

#include "platform/Export.h"
#include "platform/WinTypes.h"

namespace lcwin {

// What shows a message box: called with the text, the caption and the MB_ flags of the box;
// returns the button that ends it (IDOK).
using MessageBoxHandler = int (*)(const char* text, const char* caption, UINT type);

// Installs a handler (null restores the default) and returns the previous one. Thread-safe; the
// handler runs on the thread that shows the box. The previous handler comes back as null when it
// was the default.
LCW_API MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
// The box itself: calls the handler on the calling thread with the text, the caption (null: ""
// and "Error") and the type, and returns what the handler returns; the default writes
// "[caption] text" to stderr and returns IDOK. The owner window is not used.
LCW_API int ShowMessageBox(HWND owner, const char* text, const char* caption, UINT type);

} // namespace lcwin
