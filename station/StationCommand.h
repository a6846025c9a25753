#pragma once

// The `station` command of lightctl.

namespace lcstation {

// `lightctl station check|serve --config FILE`, with the arguments after "station". check
// prints every error of the file with its line and column; serve refuses an invalid file the
// same way, else runs the station until SIGINT or SIGTERM. Returns the exit status: 0 done, 2 an
// invalid configuration or usage, 3 the station could not start.
int RunStationCommand(int argc, char** argv);

} // namespace lcstation
