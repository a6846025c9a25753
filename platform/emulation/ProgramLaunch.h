#pragma once

// Finding and starting another program of this package from a tool: a front end that hands a
// whole command over to a program of its own (lightctl's `station` alias runs the station
// program) looks for it beside its own executable first, then in the folders of PATH, and
// becomes that program, so the caller sees the program's own exit status and signals reach it
// directly.

#include <string>
#include <vector>

namespace lcwin {

// The folder that holds the running program's executable file, symbolic links resolved, without
// a trailing slash. Returns an empty text when the system does not tell.
std::string OwnExecutableFolder();

// Whether `path` names a regular file that this process may execute.
bool IsExecutableFile(const std::string& path);

// The first executable file called `name` in the folders of PATH, in order, as "FOLDER/name";
// an empty text when there is none (or PATH is unset or empty). An empty entry of PATH is
// skipped, not taken for the current folder.
std::string FindOnPath(const std::string& name);

// Replaces the running program by the executable at `path`, which receives `args` as its
// arguments (args[0] is the name it sees itself called by), the same environment and the same
// open standard streams. Returns only when that failed: false, with the reason in `error`.
bool ReplaceProcess(const std::string& path, const std::vector<std::string>& args,
                    std::string& error);

} // namespace lcwin
