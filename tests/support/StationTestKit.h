#pragma once

// What the station tests share (header only; only the station tests link the station and the
// emulators): an emulated controller of any model on a virtual COM port or a loopback listener
// that can be unplugged and plugged in again, a station started in the test's own process from a
// configuration text, and small HTTP helpers against it.

#include "station/CStation.h"
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/EmulatorFactory.h"
#include "tools/emulators/VirtualComPort.h"

#include "platform/emulation/PseudoTerminal.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace stationtest {

using nlohmann::json;

// Polls until the condition holds or timeoutMs passed; the condition's last value.
inline bool WaitFor(const std::function<bool()>& condition, unsigned timeoutMs = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// A controller of one model played by its emulator: on a virtual COM port for a serial model
// (registered under a COM number of the test process), on a loopback listener for a networked
// one (the Shinhan model's fixed port 88 needs the private network of the test process).
class EmulatedController {
public:
    explicit EmulatedController(const LightControlModel& model)
        : m_model(model), m_emulator(lcemu::CreateEmulator(model)) {}
    ~EmulatedController() { Unplug(); }

    const LightControlModel& Model() const { return m_model; }
    lcemu::CControllerEmulator& Emulator() { return *m_emulator; }
    bool Serial() const { return m_model.transport == LightControlTransport::Serial; }

    // Plugs the controller in (again): a fresh line under the same COM number, or a listener on
    // the same port. False with the reason.
    bool Plug(std::string& error) {
        m_runner = std::make_unique<lcemu::CEmulatorRunner>(*m_emulator);
        if (Serial()) {
            if (!m_comPort)
                m_comPort = lcwin::PseudoTerminal::NextFreePortNumber();
            std::unique_ptr<lcemu::IEmulatorLink> link;
            std::string device;
            if (!lcemu::OpenVirtualComPort(m_comPort, link, device, error))
                return false;
            m_runner->StartSerial(std::move(link));
            return true;
        }
        const int port = m_model.tcpPort == 88 ? 88 : m_tcpPort;
        if (!m_runner->StartTcp("127.0.0.1", port, error))
            return false;
        m_tcpPort = m_runner->ListeningPort();
        return true;
    }
    // Pulls the cable: the line hangs up, or the listener and its connection go away.
    void Unplug() {
        if (m_runner)
            m_runner->Stop();
        m_runner.reset();
    }
    // A power cycle while unplugged: the controller forgets its levels.
    void PowerCycle() { m_emulator->Reset(); }
    // A controller that stops (as under SIGSTOP): it takes the bytes and answers nothing, the
    // line or connection stays; false resumes it.
    void Silence(bool silent) {
        if (m_runner)
            m_runner->Silence(silent);
    }
    // Bytes the controller took from the driver so far (since the last Plug).
    size_t BytesFromDriver() const { return m_runner ? m_runner->BytesFromDriver() : 0; }

    // The configuration lines saying where the controller is.
    std::string Where() const {
        if (Serial())
            return "port = " + std::to_string(m_comPort) + "\n";
        if (m_model.tcpPort == 88)
            return "address = \"127.0.0.1\"\n";
        return "address = \"127.0.0.1:" + std::to_string(m_tcpPort) + "\"\n";
    }
    double Level(int channel) const { return m_emulator->Channel(channel).level; }
    lcemu::ChannelState Channel(int channel) const { return m_emulator->Channel(channel); }

private:
    const LightControlModel& m_model;
    std::unique_ptr<lcemu::CControllerEmulator> m_emulator;
    std::unique_ptr<lcemu::CEmulatorRunner> m_runner;
    int m_comPort = 0;
    int m_tcpPort = 0;
};

// A station in the test process, listening on 127.0.0.1 at a free port, logging to memory.
class InProcessStation {
public:
    // Stopped before the log it writes to goes away.
    ~InProcessStation() { Stop(); }
    // The text holds the [[controller]] tables; [station] is added unless `withStation`.
    bool Start(const std::string& controllers, std::string& error,
               const std::string& stationTable = "[station]\nlisten = \"127.0.0.1:0\"\n"
                                                 "probe_interval = 0.3\n") {
        lcstation::StationConfig config;
        std::vector<lcstation::ConfigError> errors;
        if (!lcstation::CStationConfig::Parse(stationTable + controllers, config, errors)) {
            error = lcstation::CStationConfig::Format("config", errors);
            return false;
        }
        m_station = std::make_unique<lcstation::CStation>(config);
        m_station->Log().SetSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_logMutex);
            m_log += line + "\n";
        });
        if (!m_station->Start(error))
            return false;
        return true;
    }
    void Stop() {
        if (m_station)
            m_station->Stop();
    }
    lcstation::CStation& Station() { return *m_station; }
    int Port() const { return m_station->Port(); }
    std::string LogText() {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }
    // The JSON state of a controller as the API reports it.
    json State(const std::string& name) {
        return json::parse(lcstation::CStationHttpServer::StateJson(*m_station->Worker(name)));
    }
    bool Up(const std::string& name) { return m_station->Worker(name)->LinkUp(); }

private:
    std::unique_ptr<lcstation::CStation> m_station;
    std::mutex m_logMutex;
    std::string m_log;
};

struct Answer {
    int status = 0; // 0: no answer at all
    json body;
};

inline Answer Request(httplib::Client& client, const std::string& method, const std::string& path,
                      const std::string& body = "", const httplib::Headers& headers = {}) {
    httplib::Result r = method == "GET" ? client.Get(path.c_str(), headers)
                        : method == "PUT"
                            ? client.Put(path.c_str(), headers, body, "application/json")
                            : client.Post(path.c_str(), headers, body, "application/json");
    Answer a;
    if (!r)
        return a;
    a.status = r->status;
    a.body = json::parse(r->body, nullptr, false);
    return a;
}

} // namespace stationtest
