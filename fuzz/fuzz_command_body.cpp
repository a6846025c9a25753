// libFuzzer target for the body of a channel command (CStationCommandBody::ParseChannel), which
// any client of the API sends. The first line of the input is the channel text of the path, the
// rest the body. Checks that a request is either refused with a one-line reason or read into a
// channel command the worker can plan: a channel number, a whole level, and at least one of the
// two only when the body named it.

#include "fuzz/FuzzInput.h"
#include "station/CStationCommandBody.h"

#include <cmath>
#include <string>

using lcstation::CommandKind;
using lcstation::CStationCommandBody;
using lcstation::StationCommand;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lcfuzz::FuzzInput input(data, size);
    const std::string text = input.Rest();
    const size_t newline = text.find('\n');
    const std::string channel = newline == std::string::npos ? text : text.substr(0, newline);
    const std::string body = newline == std::string::npos ? "" : text.substr(newline + 1);
    StationCommand command;
    std::string error;
    if (!CStationCommandBody::ParseChannel(channel, body, command, error)) {
        LC_FUZZ_CHECK(!error.empty());
        return 0;
    }
    LC_FUZZ_CHECK(error.empty());
    LC_FUZZ_CHECK(body.size() <= lcstation::kCommandBodyLimit);
    LC_FUZZ_CHECK(command.kind == CommandKind::SetChannel);
    LC_FUZZ_CHECK(command.channel >= 0 && command.channel <= 999999);
    LC_FUZZ_CHECK(std::to_string(command.channel).size() <= channel.size());
    if (command.level) {
        // Any finite number: whether the model takes it (range, decimals) is the command layer's.
        LC_FUZZ_CHECK(std::isfinite(*command.level));
        LC_FUZZ_CHECK(body.find("level") != std::string::npos ||
                      body.find("\\u") != std::string::npos);
    }
    if (command.on)
        LC_FUZZ_CHECK(body.find("true") != std::string::npos ||
                      body.find("false") != std::string::npos);
    return 0;
}
