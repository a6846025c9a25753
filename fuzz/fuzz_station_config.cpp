// libFuzzer target for the station's configuration (CStationConfig::Parse), a TOML file an
// operator writes by hand. The input is the file's text. Checks that a text is either refused
// with errors that each have a message on one line, or read into a configuration the station can
// start from: a listen port in range, unique controller names, a model for every controller, one
// name and start value per channel of the model, and settings in their documented ranges.

#include "fuzz/FuzzInput.h"
#include "station/CStationConfig.h"

#include <set>
#include <string>
#include <vector>

using lcstation::CStationConfig;
using lcstation::StationConfig;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lcfuzz::FuzzInput input(data, size);
    const std::string text = input.Rest();
    StationConfig config;
    std::vector<lcstation::ConfigError> errors;
    if (!CStationConfig::Parse(text, config, errors)) {
        LC_FUZZ_CHECK(!errors.empty());
        for (const auto& e : errors) {
            LC_FUZZ_CHECK(!e.message.empty());
            LC_FUZZ_CHECK(e.line >= 0 && e.column >= 0);
        }
        LC_FUZZ_CHECK(!CStationConfig::Format("f", errors).empty());
        return 0;
    }
    LC_FUZZ_CHECK(errors.empty());
    LC_FUZZ_CHECK(config.listenPort >= 0 && config.listenPort <= 65535);
    LC_FUZZ_CHECK(config.probeSeconds >= 0.0 && config.probeSeconds <= 3600.0);
    LC_FUZZ_CHECK(config.maxEventStreams >= 1 && config.maxEventStreams <= 4096);
    LC_FUZZ_CHECK(config.connectionsPerAddress >= 1 && config.connectionsPerAddress <= 65536);
    std::set<std::string> names;
    for (const auto& c : config.controllers) {
        LC_FUZZ_CHECK(c.model != nullptr);
        LC_FUZZ_CHECK(!c.name.empty());
        LC_FUZZ_CHECK(names.insert(c.name).second);
        const size_t channels = static_cast<size_t>(c.model->channels);
        LC_FUZZ_CHECK(c.channelNames.size() == channels);
        LC_FUZZ_CHECK(c.startLevels.size() == channels);
        LC_FUZZ_CHECK(c.startOn.size() == channels);
        for (int on : c.startOn)
            LC_FUZZ_CHECK(on >= -1 && on <= 1);
    }
    return 0;
}
