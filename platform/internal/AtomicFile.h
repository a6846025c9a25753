#pragma once

// A small file that must survive crashes and power loss, and must never be read from something
// that is not a file. Replacing: the new text goes to a temporary file beside the target
// ("<target>.tmp-<process>-<n>"), is flushed to the disk, and is renamed over the target; the
// folder is flushed too, so the rename itself survives. A reader (or a process started after a
// crash) finds either the old contents or the new, whole, never a torn mix. Reading: only a
// regular file below a size cap is read, and nothing can make the read wait (a FIFO) or allocate
// more than the cap (a huge or endless file). The helpers below it serve a program's start: is
// the folder writable, which temporaries did killed writers leave, where does a bad file go.

#include "platform/Export.h"

#include <cstddef>
#include <string>
#include <vector>

namespace lcwin {

// Writes `contents` to `path` atomically as described above: one flush of the file and one of
// the folder. Returns true when the new contents are on the disk; false with the reason in
// `error` (the target is then unchanged, or, when only the folder flush failed, replaced but
// perhaps not yet durable; the temporary file is removed). A file system that cannot flush
// folders at all (it answers "not supported") counts as flushed.
LCW_INTERNAL bool ReplaceFileAtomically(const std::string& path, const std::string& contents,
                                        std::string& error);

enum class FileReadResult {
    Read,       // `contents` holds the whole file
    Missing,    // nothing of that name
    NotRegular, // a symbolic link, a FIFO, a device, a folder or a socket: not opened for reading
    TooLarge,   // larger than the cap: nothing read
    Failed      // it is a regular file but could not be read
};

// Reads the regular file `path` whole into `contents` when it holds at most `maxBytes` bytes.
// Never follows a symbolic link, never waits on a FIFO or a device, never allocates more than
// about `maxBytes`. Every result but Read and Missing comes with the reason in `error`, which
// names what the path is ("a FIFO", "a symbolic link to a character device", ...).
LCW_INTERNAL FileReadResult ReadRegularFile(const std::string& path, size_t maxBytes,
                                            std::string& contents, std::string& error);

// Proves that new files can be made beside `path`: creates a temporary file of the replacing
// pattern there, writes a byte, flushes and removes it. Returns true when all of that worked;
// false with the reason (a missing or read-only folder, a full disk, no permission).
LCW_INTERNAL bool ProbeFolderWritable(const std::string& path, std::string& error);

// Removes the temporaries that writers of `path` left behind when they were killed: names of the
// replacing pattern whose process is no longer running, or that are older than the start of this
// process (their number then belongs to another process). A temporary of a running writer that
// started before this process is thus removed too; that writer's rename then fails and it
// reports the failure, so nothing it has not yet reported as saved is lost. Other files are never
// touched. Returns the names removed; a name that could not be removed is in `failures` with the
// reason.
LCW_INTERNAL std::vector<std::string> RemoveStaleTemporaries(const std::string& path,
                                                             std::vector<std::string>& failures);

// Renames `path` to a new name beside it, "<path>.bad-<UTC date and time>", with "-2", "-3" ...
// added when that name is taken, so a file that cannot be used is kept for the operator and never
// overwritten. Returns the new name; empty with the reason in `error` when it could not be moved.
LCW_INTERNAL std::string MoveAside(const std::string& path, std::string& error);

// Writes a copy of `contents` to a new name beside `path`, chosen as MoveAside chooses it, and
// flushes it; `path` itself is left as it is. Returns the new name; empty with the reason.
LCW_INTERNAL std::string CopyAside(const std::string& path, const std::string& contents,
                                   std::string& error);

} // namespace lcwin
