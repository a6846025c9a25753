#pragma once

// Replacing a small file so that a reader (or a process started after a crash or power loss)
// finds either the old contents or the new, whole, never a torn mix: the new text goes to a
// temporary file beside the target, is flushed to the disk, and is renamed over the target; the
// folder is flushed too, so the rename itself survives.

#include "platform/Export.h"

#include <string>

namespace lcwin {

// Writes `contents` to `path` atomically as described above. Returns true when the file holds
// the new contents; false with the reason in `error` (the target is then unchanged and the
// temporary file removed).
LCW_INTERNAL bool ReplaceFileAtomically(const std::string& path, const std::string& contents,
                                        std::string& error);

} // namespace lcwin
