// libFuzzer target for what a broker hands the plant view (CStationPlant::Take): the first line
// of the input is the topic, the rest the payload. One table takes every input of the run, as a
// station's table takes a hostile broker's messages one after another. Checks that it stays
// within its caps, that its snapshot is valid JSON, and that only a web address becomes a link.

#include "fuzz/FuzzInput.h"
#include "station/CStationPlant.h"

#include <nlohmann/json.hpp>

#include <string>

namespace {

lcstation::CStationPlant& Table() {
    static lcstation::CStationEvents events(16);
    static lcstation::CStationLog log;
    static lcstation::CStationPlant* table = [] {
        log.SetSink([](const std::string&) {});
        lcstation::PlantConfig config;
        config.enabled = true;
        config.stations = {"lightcontrol/+", "l/+/st"};
        config.maxStations = 4;
        config.maxControllers = 8;
        return new lcstation::CStationPlant(config, events, log);
    }();
    return *table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lcfuzz::FuzzInput input(data, size);
    const std::string text = input.Rest();
    const size_t newline = text.find('\n');
    const std::string topic = newline == std::string::npos ? text : text.substr(0, newline);
    const std::string payload = newline == std::string::npos ? "" : text.substr(newline + 1);
    lcstation::CStationPlant& table = Table();
    table.Take(topic, payload.data(), payload.size());
    const lcstation::PlantCounts counts = table.Counts();
    LC_FUZZ_CHECK(counts.stations <= 4);
    LC_FUZZ_CHECK(counts.controllers <= 8);
    const nlohmann::json snapshot = nlohmann::json::parse(table.SnapshotJson(), nullptr, false);
    LC_FUZZ_CHECK(snapshot.is_object());
    for (const nlohmann::json& station : snapshot["stations"]) {
        const nlohmann::json& panel = station["panel"];
        LC_FUZZ_CHECK(panel.is_null() || panel.get<std::string>().rfind("http://", 0) == 0 ||
                      panel.get<std::string>().rfind("https://", 0) == 0);
        for (const nlohmann::json& controller : station["controllers"])
            LC_FUZZ_CHECK(controller["channels"].size() <= lcstation::kPlantChannels);
    }
    return 0;
}
