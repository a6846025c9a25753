// libFuzzer target for the station's state file reader (CStationStateFile::FromJson), which reads
// whatever an operator, a crash or a full disk left in the file. The input is the file's text.
// Checks that a text is either refused whole with a reason or read into values the station can
// use (levels from 0, on states 0 or 1, or "never commanded"), that each dropped value is named
// on a line of its own, and that what was read, written back out, reads back the same with
// nothing dropped.

#include "fuzz/FuzzInput.h"
#include "station/CStationStateFile.h"

#include <map>
#include <string>
#include <vector>

using lcstation::CommandedController;
using lcstation::CStationStateFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lcfuzz::FuzzInput input(data, size);
    const std::string text = input.Rest();
    std::map<std::string, CommandedController> all;
    std::vector<std::string> dropped;
    std::string error;
    if (!CStationStateFile::FromJson(text, all, dropped, error)) {
        LC_FUZZ_CHECK(!error.empty());
        LC_FUZZ_CHECK(all.empty());
        return 0;
    }
    for (const std::string& line : dropped) {
        LC_FUZZ_CHECK(line.find("dropped") != std::string::npos);
        LC_FUZZ_CHECK(line.find('\n') == std::string::npos);
    }
    for (const auto& entry : all)
        for (const auto& channel : entry.second.channels) {
            LC_FUZZ_CHECK(channel.level >= -1);
            LC_FUZZ_CHECK(channel.on >= -1 && channel.on <= 1);
        }
    std::map<std::string, CommandedController> back;
    std::vector<std::string> droppedBack;
    LC_FUZZ_CHECK(
        CStationStateFile::FromJson(CStationStateFile::ToJson(all), back, droppedBack, error));
    LC_FUZZ_CHECK(droppedBack.empty());
    LC_FUZZ_CHECK(back.size() == all.size());
    for (const auto& [name, state] : all) {
        const auto it = back.find(name);
        LC_FUZZ_CHECK(it != back.end());
        LC_FUZZ_CHECK(it->second.model == state.model);
        LC_FUZZ_CHECK(it->second.channels == state.channels);
    }
    return 0;
}
