#pragma once

// Small class-library helpers used by the drivers.

#include "platform/CString.h"
#include "platform/Export.h"
#include "platform/WinTypes.h"

namespace lcwin {

// Field `index` of `full` split at `separator` into `out`; FALSE (and an empty out) when the
// text has fewer fields. Field 0 always exists.
LCW_INTERNAL BOOL AfxExtractSubString(CString& out, const char* full, int index, char separator);

} // namespace lcwin
