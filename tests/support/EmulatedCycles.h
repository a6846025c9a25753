#pragma once

// Connect/Disconnect cycles of a serial driver against its emulated controller, one driver at a
// time or many connected at once, with the process's descriptors, handles and threads compared
// before and after. Shared by the resource tests; each test executable that includes this links
// the controller emulators.

#include "lightcontrol.h"
#include "support/HangGuard.h"
#include "support/ResourceSnapshot.h"
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/EmulatorFactory.h"
#include "tools/emulators/VirtualComPort.h"

#include "platform/emulation/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace emucycles {

// An emulated controller of one model on a virtual COM port of this process.
struct EmulatedLine {
    std::unique_ptr<lcemu::CControllerEmulator> emulator;
    std::unique_ptr<lcemu::CEmulatorRunner> runner;
    int port = 0;

    bool Start(const LightControlModel& model, std::string& error) {
        emulator = lcemu::CreateEmulator(model);
        if (!emulator) {
            error = std::string("no emulator for ") + model.name;
            return false;
        }
        runner = std::make_unique<lcemu::CEmulatorRunner>(*emulator);
        port = lcwin::PseudoTerminal::NextFreePortNumber();
        std::unique_ptr<lcemu::IEmulatorLink> link;
        std::string device;
        if (!lcemu::OpenVirtualComPort(port, link, device, error))
            return false;
        runner->StartSerial(std::move(link));
        return true;
    }
    ~EmulatedLine() {
        if (runner)
            runner->Stop();
    }
};

inline CLightControlInfo InfoFor(const LightControlModel& model, int port) {
    CLightControlInfo info;
    info.m_strConnectionPort.Format("%d", port);
    info.m_nBaudRate = model.lineBaud ? model.lineBaud : 9600;
    return info;
}

// A level the model's controller takes, different for each cycle.
inline int LevelFor(const LightControlModel& model, int i) {
    const int span = model.levelMax - model.levelMin + 1;
    return model.levelMin + (span > 0 ? i % span : 0);
}

// cycles of Connect, one level command and Disconnect on one driver.
inline void ConnectCycles(const char* modelName, int cycles) {
    const LightControlModel* model = CLightControlModels::Find(modelName);
    ASSERT_TRUE(model) << modelName;
    EmulatedLine line;
    std::string error;
    ASSERT_TRUE(line.Start(*model, error)) << error;
    std::unique_ptr<CLightControl> driver(CLightControlModels::Create(modelName, 1));
    ASSERT_TRUE(driver) << modelName << " not in this build";
    const CLightControlInfo info = InfoFor(*model, line.port);
    HangGuard guard(std::string(modelName) + " connect cycles", 600000);
    // One cycle first: what the layer makes once per process (the port folder, lazily made
    // tables) is not a leak.
    ASSERT_EQ(driver->Connect(info), 1);
    driver->Disconnect();
    ResourceSnapshot baseline;
    ASSERT_TRUE(SettlesTo(ResourceSnapshot::Take(), baseline));
    for (int i = 0; i < cycles; ++i) {
        ASSERT_EQ(driver->Connect(info), 1) << modelName << ", cycle " << i;
        driver->SetLightLevel(LevelFor(*model, i), 0);
        driver->Disconnect();
    }
    ResourceSnapshot now;
    EXPECT_TRUE(SettlesTo(baseline, now)) << modelName << " after " << cycles << " cycles\nbefore "
                                          << baseline.Text() << "\nafter  " << now.Text();
    // The controller understands the driver (a frame queued just before Disconnect may go
    // unsent by the SP200 engine, so the last cycle waits for it).
    ASSERT_EQ(driver->Connect(info), 1);
    driver->SetLightLevel(LevelFor(*model, 1), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (line.emulator->FramesParsed() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(line.emulator->FramesParsed(), 0u) << "the controller understood nothing";
    driver.reset();
}

// count drivers of the model connected at once, each to a controller of its own, then
// disconnected and destroyed from several threads (different drivers may be used on different
// threads; the ALT drivers wait in Disconnect, which a station would not do one by one).
inline void ManyAtOnce(const char* modelName, int count) {
    const LightControlModel* model = CLightControlModels::Find(modelName);
    ASSERT_TRUE(model) << modelName;
    std::vector<std::unique_ptr<EmulatedLine>> lines;
    for (int i = 0; i < count; ++i) {
        lines.push_back(std::make_unique<EmulatedLine>());
        std::string error;
        ASSERT_TRUE(lines.back()->Start(*model, error)) << error;
    }
    HangGuard guard(std::string(modelName) + " many drivers at once", 600000);
    const ResourceSnapshot baseline = ResourceSnapshot::Take();
    std::vector<std::unique_ptr<CLightControl>> drivers;
    for (int i = 0; i < count; ++i) {
        drivers.emplace_back(CLightControlModels::Create(modelName, i));
        ASSERT_TRUE(drivers.back());
        ASSERT_EQ(drivers.back()->Connect(InfoFor(*model, lines[static_cast<size_t>(i)]->port)), 1)
            << modelName << " driver " << i;
    }
    for (int i = 0; i < count; ++i)
        drivers[static_cast<size_t>(i)]->SetLightLevel(LevelFor(*model, i), 0);
    constexpr int kThreads = 10;
    std::vector<std::thread> closers;
    for (int t = 0; t < kThreads; ++t) {
        closers.emplace_back([&drivers, t, count] {
            for (int i = t; i < count; i += kThreads) {
                drivers[static_cast<size_t>(i)]->Disconnect();
                drivers[static_cast<size_t>(i)].reset();
            }
        });
    }
    for (std::thread& c : closers)
        c.join();
    ResourceSnapshot now;
    EXPECT_TRUE(SettlesTo(baseline, now)) << modelName << " with " << count << " drivers\nbefore "
                                          << baseline.Text() << "\nafter  " << now.Text();
    // The emulators parse on threads of their own; on a loaded machine the last frames may
    // still be on their way when the drivers are gone.
    size_t understood = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        understood = 0;
        for (const auto& line : lines)
            understood += line->emulator->FramesParsed() > 0 ? 1 : 0;
        if (understood == static_cast<size_t>(count) || std::chrono::steady_clock::now() >= until)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(understood, static_cast<size_t>(count)) << "controllers that heard from their driver";
    // Each emulator's thread ends at its next poll; stopping them side by side saves the waits.
    std::vector<std::thread> stoppers;
    for (int t = 0; t < kThreads; ++t) {
        stoppers.emplace_back([&lines, t, count] {
            for (int i = t; i < count; i += kThreads)
                lines[static_cast<size_t>(i)].reset();
        });
    }
    for (std::thread& s : stoppers)
        s.join();
}

} // namespace emucycles
