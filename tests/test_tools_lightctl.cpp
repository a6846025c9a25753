// lightctl as a user runs it: exit codes and messages for the main paths and the errors, and an
// operation on an emulated controller reached through the COM port folder.
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/EmulatorFactory.h"
#include "tools/emulators/VirtualComPort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A scratch folder of this process's own: builds of the suite may run side by side.
std::string ScratchDir() {
    return ::testing::TempDir() + "lc-" + std::to_string(::getpid()) + "-";
}

struct RunResult {
    int code = -1;
    std::string out, err;
};

// Runs lightctl with the arguments, with env prepended (VAR=value ...).
RunResult Lightctl(const std::string& args, const std::string& env = "") {
    static int n = 0;
    const std::string base = ScratchDir() + "lightctl-" + std::to_string(++n);
    const std::string cmd = env + (env.empty() ? "" : " ") + LIGHTCTL_PATH + std::string(" ") +
                            args + " >" + base + ".out 2>" + base + ".err";
    RunResult r;
    const int status = std::system(cmd.c_str());
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    r.out = slurp(base + ".out");
    r.err = slurp(base + ".err");
    fs::remove(base + ".out");
    fs::remove(base + ".err");
    return r;
}

TEST(Lightctl, ModelsListsEveryModelWithItsEffects) {
    const RunResult r = Lightctl("models");
    EXPECT_EQ(r.code, 0) << r.err;
    for (size_t i = 0; i < CLightControlModels::Count(); ++i)
        EXPECT_NE(r.out.find(CLightControlModels::At(i)->name), std::string::npos);
    EXPECT_NE(r.out.find("acts on the controller"), std::string::npos);
    EXPECT_NE(r.out.find("only reports"), std::string::npos);
}

TEST(Lightctl, UsageErrorsExitTwoWithOneClearLine) {
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"--model NoSuch set 0 1", "unknown model 'NoSuch'; models: ALT_2RSD"},
        {"set 0 1", "--model is required"},
        {"--model ALT_2RSD set 0 1", "give --port N"},
        {"--model Shinhan_TCP status", "give --address A"},
        {"--model ALT_2RSD --port 1 set 0", "level"},
        {"frobnicate", "try --help"},
        {"emulate ALT_2RSD --fault loud --port 3", "bad --fault 'loud'"},
    };
    for (const Case& c : cases) {
        const RunResult r = Lightctl(c.args);
        EXPECT_EQ(r.code, 2) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
}

TEST(Lightctl, HelpExitsZero) {
    for (const char* args : {"--help", "set --help", "emulate --help", "ports --help"}) {
        const RunResult r = Lightctl(args);
        EXPECT_EQ(r.code, 0) << args;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << args;
    }
}

TEST(Lightctl, MissingPortNamesTheDeviceAndHowToMapIt) {
    if (!CLightControlModels::Find("ALT_2RSD")->create)
        GTEST_SKIP() << "ALT 2RSD driver not in this build";
    const std::string dir = ScratchDir() + "lightctl-empty-ports";
    fs::create_directories(dir);
    const RunResult r =
        Lightctl("--model ALT_2RSD --port 7 set 0 10", "LIGHTCONTROL_PORT_DIR=" + dir);
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("tried " + dir + "/COM7, which does not exist"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("lightctl ports --map 7"), std::string::npos) << r.err;
    fs::remove_all(dir);
}

TEST(Lightctl, MapNeedsThePortFolderAndACharacterDevice) {
    RunResult r = Lightctl("ports --map 3 /dev/null", "env -u LIGHTCONTROL_PORT_DIR");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("LIGHTCONTROL_PORT_DIR"), std::string::npos) << r.err;
    const std::string dir = ScratchDir() + "lightctl-map";
    fs::remove_all(dir);
    r = Lightctl("ports --map 3 /etc/hostname", "LIGHTCONTROL_PORT_DIR=" + dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("not a character device"), std::string::npos) << r.err;
    r = Lightctl("ports --map 3 /dev/null", "LIGHTCONTROL_PORT_DIR=" + dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(fs::read_symlink(dir + "/COM3"), fs::path("/dev/null"));
    r = Lightctl("ports --unmap 3", "LIGHTCONTROL_PORT_DIR=" + dir);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/COM3")));
    fs::remove_all(dir);
}

// An emulator in this process on a pseudo-terminal, reached by lightctl as COM9 of a port folder.
class LightctlOnEmulator : public ::testing::Test {
protected:
    void Start(const char* model) {
        if (!CLightControlModels::Find(model)->create)
            GTEST_SKIP() << model << ": driver not in this build";
        emulator = lcemu::CreateEmulator(model);
        runner = std::make_unique<lcemu::CEmulatorRunner>(*emulator);
        std::unique_ptr<lcemu::IEmulatorLink> link;
        std::string device, error;
        ASSERT_TRUE(lcemu::OpenVirtualComPort(0, link, device, error)) << error;
        dir = ScratchDir() + "lightctl-ports-" + model;
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::create_symlink(device, dir + "/COM9");
        runner->StartSerial(std::move(link));
    }
    void TearDown() override {
        if (runner)
            runner->Stop();
        if (!dir.empty())
            fs::remove_all(dir);
    }
    RunResult Ctl(const std::string& args) {
        return Lightctl(args, "LIGHTCONTROL_PORT_DIR=" + dir);
    }

    std::unique_ptr<lcemu::CControllerEmulator> emulator;
    std::unique_ptr<lcemu::CEmulatorRunner> runner;
    std::string dir;
};

TEST_F(LightctlOnEmulator, SetReachesTheControllerAndTraceDecodesIt) {
    Start("ALT_2RSD");
    const RunResult r = Ctl("--model ALT_2RSD --port 9 --trace set 1 128");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("done"), std::string::npos);
    EXPECT_EQ(emulator->Channel(1).level, 128);
    EXPECT_NE(r.err.find("4C 31 31 32 38 0D 0A"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"L1128\\r\\n\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("level 128 on channel 1"), std::string::npos) << r.err;
}

TEST_F(LightctlOnEmulator, StatusExitCodeFollowsTheControllersAnswer) {
    Start("LFusion_PD");
    // The answer must land in the probe's 50 ms window; a loaded machine may need another try.
    RunResult r;
    for (int attempt = 0; attempt < 4 && r.code != 0; ++attempt)
        r = Ctl("--model LFusion_PD --port 9 status");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("status 1 \"Connected\" result 1"), std::string::npos) << r.out;
    emulator->SetStatusAnswerOk(false);
    for (int attempt = 0; attempt < 4; ++attempt) {
        r = Ctl("--model LFusion_PD --port 9 status");
        if (r.err.find("no recognised answer") == std::string::npos)
            break;
    }
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("answered with an error"), std::string::npos) << r.err;
}

TEST_F(LightctlOnEmulator, RefusedOperationExitsOneAndSaysWhy) {
    Start("Byon_ERI2");
    const RunResult r = Ctl("--model Byon_ERI2 --port 9 all-on");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("always refuses"), std::string::npos) << r.err;
    const RunResult on = Ctl("--model Byon_ERI2 --port 9 on 0");
    EXPECT_EQ(on.code, 0);
    EXPECT_NE(on.out.find("nothing was sent"), std::string::npos) << on.out;
}

} // namespace
