/*
 * Cuts one field out of separator-delimited text, counting fields from zero.
 */
#include "platform/internal/Afx.h"

#include <cstring>

namespace lcwin {

BOOL AfxExtractSubString(CString& out, const char* full, int index, char separator) {
    out.Empty();
    if (!full || index < 0)
        return FALSE;
    const char* p = full;
    // For "a,b,c" with index 1, p stops just behind the first comma and "b" results.
    for (int i = 0; i < index; ++i) {
        p = std::strchr(p, separator);
        if (!p)
            return FALSE;
        ++p;
    }
    const char* end = std::strchr(p, separator);
    const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    out = CString(p, static_cast<int>(length));
    return TRUE;
}

} // namespace lcwin
