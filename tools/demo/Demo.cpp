// The demo: starts an emulated controller for every model in the model table, drives each through
// the library's driver for that model (connect, levels, on and off, status, disconnect), and
// prints one row per model: the commands sent, the emulator's state afterwards, and whether that
// is what was asked. No hardware and no network beyond loopback. Exits 1 if any row fails; a row
// that cannot run is reported as skipped with its reason, never as passed.
#include "lightcontrol.h"
#include "platform/PortMap.h"
#include "platform/emulation/EmulatorSocket.h"
#include "platform/emulation/ProcessEnvironment.h"
#include "tools/emulators/ModelScenario.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::printf("usage: lightcontrol-demo [-v]\n"
                        "Drives an emulated controller of every model through the library and\n"
                        "prints what the controller ended up doing. -v shows every frame.\n"
                        "Exit status 1 if any model fails.\n");
            return 0;
        } else {
            std::fprintf(stderr, "lightcontrol-demo: unknown option %s (try --help)\n", argv[i]);
            return 2;
        }
    }

    // The library's status query of the Shinhan model goes to the status-test address; point it
    // at the emulator. The ports are mapped in-process, so an outside port folder must not win.
    lcwin::SetProcessEnvironment("LIGHTCONTROL_STATUS_TEST_ADDRESS", "127.0.0.1");
    lcwin::SetProcessEnvironment("LIGHTCONTROL_PORT_DIR", nullptr);

    // The Shinhan driver always connects to port 88. Without the right to listen there, move
    // into a private user and network namespace (before any thread starts) where we may.
    bool tcpAvailable = true;
    std::string tcpReason;
    std::string where = "loopback";
    {
        lcwin::EmulatorListener probe;
        std::string error;
        if (!probe.Listen("127.0.0.1", 88, error)) {
            std::string nsError;
            if (lcwin::EnterPrivateNetworkNamespace(nsError) &&
                probe.Listen("127.0.0.1", 88, error)) {
                where = "loopback of a private network namespace";
            } else {
                tcpAvailable = false;
                tcpReason = "cannot listen on port 88 (" + error +
                            ") and no private network namespace (" + nsError + ")";
            }
        }
    }

    std::printf("LightControl demo: one emulated controller per model, driven through the "
                "library (TCP on %s)\n\n",
                where.c_str());
    std::vector<lcemu::ScenarioRow> rows;
    int comPort = 41;
    for (size_t i = 0; i < CLightControlModels::Count(); ++i) {
        const LightControlModel& model = *CLightControlModels::At(i);
        rows.push_back(lcemu::RunScenario(model, comPort++, tcpAvailable, tcpReason, verbose));
    }

    int passed = 0, failed = 0, skipped = 0;
    std::printf("%-16s %-7s %s\n", "MODEL", "RESULT", "COMMANDS SENT / CONTROLLER STATE");
    for (const lcemu::ScenarioRow& row : rows) {
        std::printf("%-16s %-7s %s\n", row.model.c_str(), row.result.c_str(),
                    row.commands.empty() ? "-" : row.commands.c_str());
        if (!row.state.empty())
            std::printf("%-24s state: %s\n", "", row.state.c_str());
        std::printf("%-24s %s\n", "", row.detail.c_str());
        if (row.result == "pass")
            ++passed;
        else if (row.result == "FAIL")
            ++failed;
        else
            ++skipped;
    }
    std::printf("\n%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    return failed ? 1 : 0;
}
