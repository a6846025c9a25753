#pragma once

// The body of a channel command, POST /api/controllers/NAME/channels/CH: a JSON object with
// "level" (a whole number) and "on" (true or false), either or both, nothing else, at most
// kCommandBodyLimit bytes. Parsing only: whether the model takes the level is the command
// layer's to say. Pure (no I/O, no state), so the fuzz target runs it alone.

#include "station/CStationWorker.h"

#include <cstddef>
#include <string>

namespace lcstation {

constexpr size_t kCommandBodyLimit = 1024;

class CStationCommandBody {
public:
    // Parses the channel text of the path (decimal digits, at most six) and the body into
    // `command` (a SetChannel). False with a one-line reason for the 400 answer otherwise;
    // `command` is then unspecified.
    static bool ParseChannel(const std::string& channelText, const std::string& body,
                             StationCommand& command, std::string& error);
    // Whether the text is a channel number of the path; `channel` gets its value.
    static bool ChannelNumber(const std::string& text, int& channel);
    // The deepest nesting of objects and arrays in a JSON text, strings skipped: counted before
    // parsing, so a hostile payload nested thousands deep is refused unparsed.
    static int JsonDepth(const char* text, size_t size);
};

} // namespace lcstation
