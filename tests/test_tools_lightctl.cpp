// lightctl as a user runs it: exit codes and messages for the main paths and the errors, and an
// operation on an emulated controller reached through the COM port folder.
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/CMvsolEmulator.h"
#include "tools/emulators/EmulatorFactory.h"
#include "tools/emulators/VirtualComPort.h"

#include "lightcontrol/LightControlVersion.h"
#include "platform/CAsyncSocket.h"
#include "platform/emulation/PseudoTerminal.h"
#include "support/NetPrivateNetwork.h"
#include "tools/lightctl/Session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// monitor's controller listens on the Shinhan TCP port 88.
__attribute__((constructor(102))) void MoveToPrivateNetwork() {
    // Priority 102 makes this run before main and before static objects without a priority, so the
    // process has moved before a test listens on a port or starts lightctl.
    nettest::EnterPrivateNetwork();
}

// A scratch folder of this process's own: builds of the suite may run side by side.
std::string ScratchDir() {
    // The result is a prefix, not a folder: callers append a name directly, so process 4321 asking
    // for "lightctl-1" gets a path ending in "lc-4321-lightctl-1". Nothing is created here.
    return ::testing::TempDir() + "lc-" + std::to_string(::getpid()) + "-";
}

// One finished run. The starting code of -1 lies outside the exit statuses 0-255, so a result that
// was not filled in cannot pass for success; the retry loop in
// StatusExitCodeFollowsTheControllersAnswer relies on it to enter its first round.
struct RunResult {
    int code = -1;
    std::string out, err;
};

// Runs lightctl with the arguments, with env prepended (VAR=value ...).
RunResult Lightctl(const std::string& args, const std::string& env = "") {
    // The counter gives each call its own pair of output files within the process. It is a plain
    // int, so calls must not come from several threads at once.
    static int n = 0;
    const std::string base = ScratchDir() + "lightctl-" + std::to_string(++n);
    const std::string cmd = env + (env.empty() ? "" : " ") + LIGHTCTL_PATH + std::string(" ") +
                            args + " >" + base + ".out 2>" + base + ".err";
    RunResult r;
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code, so it has to be unpacked. If the shell
    // did not exit normally, or could not be started, the code is -1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A file that cannot be opened reads as empty text, so a run that left no output fails in the
    // caller's text checks rather than here.
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    r.out = slurp(base + ".out");
    r.err = slurp(base + ".err");
    // The files go as soon as they are read, so the returned strings are the sole copy. This is
    // why the checks below stream r.out or r.err into their failure messages.
    fs::remove(base + ".out");
    fs::remove(base + ".err");
    return r;
}

TEST(Lightctl, ModelsListsEveryModelWithItsEffects) {
    const RunResult r = Lightctl("models");
    EXPECT_EQ(r.code, 0) << r.err;
    // The names come from the library's own table, so a model added there is expected in the
    // listing without a change to this test.
    for (size_t i = 0; i < CLightControlModels::Count(); ++i)
        EXPECT_NE(r.out.find(CLightControlModels::At(i)->name), std::string::npos);
    EXPECT_NE(r.out.find("acts on the controller"), std::string::npos);
    EXPECT_NE(r.out.find("sends nothing"), std::string::npos);
    EXPECT_NE(r.out.find("one-shot commands undo each other: use 'lightctl shell'"),
              std::string::npos);
}

TEST(Lightctl, UsageErrorsExitTwoWithOneClearLine) {
    // args is a piece of shell text, so \"\" reaches lightctl as an empty argument and \" 3\"
    // keeps its blank. Some numbers sit just past an integer width: 4294967296 is 2^32 and would
    // become channel 0 if cut to 32 bits, 4294967337 would become port 41, and 9223372036854775808
    // is 2^63, one more than a signed 64-bit integer holds.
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
        // Values outside what the model takes are refused before anything is opened.
        {"--model LFusion_PD --port 9 set 7 10", "channel 7 is outside LFusion_PD's channels 0-3"},
        {"--model LFusion_PD --port 9 set 0 300", "level 300 is outside LFusion_PD's range 0-255"},
        {"--model Shinhan_TCP --address 127.0.0.1 set 0 300",
         "level 300 is outside Shinhan_TCP's range 0-255"},
        {"--model PlusTek_STB64C --port 9 set 0 -1",
         "level -1 is outside PlusTek_STB64C's range 0-10000"},
        {"--model ALT_8RSDF --port 9 on 8", "channel 8 is outside ALT_8RSDF's channels 0-7"},
        // Fractions only where the model takes them, and only to its decimals.
        {"--model LFusion_PD --port 9 set 0 37.5", "LFusion_PD takes whole levels, not 37.5"},
        {"--model Shinhan_TCP --address 127.0.0.1 set 0 37.55",
         "Shinhan_TCP takes levels in steps of 0.1, not 37.55"},
        // Numbers are read whole: no empty text as 0, no NaN or infinity, no fraction dropped.
        {"--model LFusion_PD --port 9 set 0 \"\"", "level '' is not a number"},
        {"--model LFusion_PD --port 9 set \"\" 5", "channel '' is not a whole number"},
        {"--model LFusion_PD --port 9 set 0 -inf", "level '-inf' is not a number"},
        {"--model LFusion_PD --port 9 set 0 nan", "level 'nan' is not a number"},
        {"--model LFusion_PD --port 9 set 0 12abc", "level '12abc' is not a number"},
        {"--model LFusion_PD --port 9 set 1.5 5", "channel '1.5' is not a whole number"},
        {"--model LFusion_PD --port 9 set 4294967296 5", "channel '4294967296' is outside"},
        {"ports --map 4294967337 /dev/null", "COM port number '4294967337' is outside 1..256"},
        {"ports --unmap abc", "COM port number 'abc' is not a whole number"},
        {"emulate Shinhan_TCP --listen 127.0.0.1:99999", "TCP port '99999' is outside 0..65535"},
        {"emulate Shinhan_TCP --listen 127.0.0.1:abc", "TCP port 'abc' is not a whole number"},
        {"--model ALT_2RSD --port 1000000 set 0 1", "COM port number '1000000' is outside 1..256"},
        {"--model ALT_2RSD --port 0 set 0 1", "COM port number '0' is outside 1..256"},
        {"--model ALT_2RSD --port 1 --baud 0 set 0 1", "bit rate '0' is outside"},
        {"--model ALT_2RSD --port 1 --baud 12345 set 0 1", "not a standard rate"},
        {"emulate ALT_2RSD --port 3 --seconds nan", "--seconds 'nan' is not a number"},
        {"emulate ALT_2RSD --port 3 --seconds -1", "--seconds '-1' is outside"},
        {"monitor --address 127.0.0.1 --seconds inf", "--seconds 'inf' is not a number"},
        // A bad port in HOST:PORT is the user's mistake, not a connection to the model's port.
        {"--model MVSol_TCP --address 127.0.0.1:99999 status",
         "--address '127.0.0.1:99999': TCP port '99999' is outside 1..65535"},
        {"--model MVSol_TCP --address 127.0.0.1:-1 status", "TCP port '-1' is outside 1..65535"},
        {"--model MVSol_TCP --address 127.0.0.1:0 status", "TCP port '0' is outside 1..65535"},
        {"--model MVSol_TCP --address \"127.0.0.1: 7500\" status", "holds a blank"},
        {"--model MVSol_TCP --address :7500 status", "--address ':7500' has no host"},
        {"monitor --address 127.0.0.1:70000", "TCP port '70000' is outside 1..65535"},
        {"--model ALT_2RSD --port \" 3\" status", "COM port number ' 3' is not a whole number"},
        {"--model ALT_2RSD --port \"3 \" status", "COM port number '3 ' is not a whole number"},
        // Out of range is said with the number as the user wrote it.
        {"--model LFusion_PD --port 9 set 0 9223372036854775808",
         "level 9223372036854775808 is outside LFusion_PD's range 0-255"},
        {"--model LFusion_PD --port 9 set-status 9223372036854775808 0",
         "status '9223372036854775808' is outside"},
        {"--model LFusion_PD --port 9 set 9223372036854775808 0",
         "channel '9223372036854775808' is outside"},
        {"emulate Shinhan_TCP --listen 127.0.0.1:1 --report-every 9223372036854775808",
         "--report-every '9223372036854775808' is outside"},
    };
    for (const Case& c : cases) {
        const RunResult r = Lightctl(c.args);
        // Exit code 2 is kept apart from 1, an operation not done, and 3, a port or connection
        // that failed. A case that names port 9 and still gives 2 shows that the arguments were
        // judged before the port was tried.
        EXPECT_EQ(r.code, 2) << c.args << ": " << r.err;
        // The message is searched for as a part of stderr, so a case may give just the telling
        // words and leave out the text around them.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        // One line, and no number spelled out in hundreds of digits.
        EXPECT_LT(r.err.size(), 300u) << c.args << ": " << r.err;
    }
}

TEST(Lightctl, VersionIsTheLibrarys) {
    const RunResult r = Lightctl("--version");
    EXPECT_EQ(r.code, 0) << r.err;
    // The whole output is compared, newline included, so an extra word or line on stdout fails
    // here.
    EXPECT_EQ(r.out, std::string("LightControl ") + LightControlVersion() + "\n");
    // An empty version would satisfy the comparison above on both sides, so it is ruled out
    // separately.
    EXPECT_NE(std::string(LightControlVersion()), "");
}

TEST(Lightctl, HelpExitsZero) {
    // Help has to work after a subcommand too, although "set" and "emulate" lack the arguments
    // they otherwise need. It is looked for on stdout, while usage errors are looked for on
    // stderr.
    for (const char* args : {"--help", "set --help", "emulate --help", "ports --help"}) {
        const RunResult r = Lightctl(args);
        EXPECT_EQ(r.code, 0) << args;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << args;
    }
}

TEST(Lightctl, MissingPortNamesTheDeviceAndHowToMapIt) {
    // A model stays in the table even when its driver is not built; its create is then null.
    // Find's result is used unchecked, so the name must be one the table holds.
    if (!CLightControlModels::Find("ALT_2RSD")->create)
        GTEST_SKIP() << "ALT 2RSD driver not in this build";
    const std::string dir = ScratchDir() + "lightctl-empty-ports";
    // The folder exists but is empty, so what lightctl finds missing is COM7 itself and not the
    // folder.
    fs::create_directories(dir);
    const RunResult r =
        Lightctl("--model ALT_2RSD --port 7 set 0 10", "LIGHTCONTROL_PORT_DIR=" + dir);
    // Exit code 3 stands for a port that could not be reached; the command itself was well formed,
    // so 2 would be wrong here.
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("tried " + dir + "/COM7, which does not exist"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("lightctl ports --map 7"), std::string::npos) << r.err;
    fs::remove_all(dir);
}

TEST(Lightctl, MapNeedsThePortFolderAndACharacterDevice) {
    // The variable may be set in the environment the tests were started from. Running lightctl
    // under "env -u" takes it away for this one call, where an empty env argument would let it
    // through.
    RunResult r = Lightctl("ports --map 3 /dev/null", "env -u LIGHTCONTROL_PORT_DIR");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("LIGHTCONTROL_PORT_DIR"), std::string::npos) << r.err;
    const std::string dir = ScratchDir() + "lightctl-map";
    // The test does not create this folder itself, so the successful mapping further down also
    // needs lightctl to cope with a folder that is not there yet.
    fs::remove_all(dir);
    // Being a character device is not enough: /dev/null and /dev/zero are character devices but no
    // terminals, and they must be refused just as the regular file and the folder are.
    for (const char* device : {"/etc/hostname", "/dev/null", "/dev/zero", "/tmp"}) {
        r = Lightctl(std::string("ports --map 3 ") + device, "LIGHTCONTROL_PORT_DIR=" + dir);
        EXPECT_EQ(r.code, 1) << device;
        EXPECT_NE(r.err.find(std::string(device) + " is not a terminal"), std::string::npos)
            << r.err;
    }
    lcwin::PseudoTerminal pty;
    ASSERT_TRUE(pty.IsOpen());
    r = Lightctl("ports --map 3 " + pty.SlavePath(), "LIGHTCONTROL_PORT_DIR=" + dir);
    EXPECT_EQ(r.code, 0) << r.err;
    // read_symlink gives the text stored in the link, so this checks the path lightctl wrote and
    // not what it leads to.
    EXPECT_EQ(fs::read_symlink(dir + "/COM3"), fs::path(pty.SlavePath()));
    r = Lightctl("ports --unmap 3", "LIGHTCONTROL_PORT_DIR=" + dir);
    EXPECT_EQ(r.code, 0) << r.err;
    // symlink_status looks at the link itself. A plain fs::exists would follow it and report a
    // dangling COM3 as absent, hiding a link that unmap had left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/COM3")));
    fs::remove_all(dir);
}

// An emulator in this process on a pseudo-terminal, reached by lightctl as COM9 of a port folder.
class LightctlOnEmulator : public ::testing::Test {
protected:
    // Builds the chain from the inside out: emulator, runner, virtual port, then the COM9 link to
    // that port's device. The fault is set before the runner starts serving, so it already holds
    // for the first frame, and COM9 exists by the time Start returns.
    void Start(const char* model, const lcemu::Fault& fault = lcemu::Fault()) {
        if (!CLightControlModels::Find(model)->create)
            GTEST_SKIP() << model << ": driver not in this build";
        emulator = lcemu::CreateEmulator(model);
        runner = std::make_unique<lcemu::CEmulatorRunner>(*emulator);
        runner->SetFault(fault);
        std::unique_ptr<lcemu::IEmulatorLink> link;
        std::string device, error;
        ASSERT_TRUE(lcemu::OpenVirtualComPort(0, link, device, error)) << error;
        // dir is filled in after the port has opened. If Start ended earlier it is still empty,
        // and TearDown uses that to tell that there is no folder to remove.
        dir = ScratchDir() + "lightctl-ports-" + model;
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::create_symlink(device, dir + "/COM9");
        // The link is moved into the runner, which owns it from here on; the local pointer is
        // empty afterwards.
        runner->StartSerial(std::move(link));
    }
    // Runs after a failed or skipped test as well, when Start may have stopped halfway, hence the
    // checks for a missing runner and an empty dir. The runner is stopped before the members are
    // destroyed.
    void TearDown() override {
        if (runner)
            runner->Stop();
        if (!dir.empty())
            fs::remove_all(dir);
    }
    // Each call is a new lightctl process, while the emulator lives on in the test process. State
    // on the emulated controller therefore carries over from one call to the next, but the
    // driver's own state does not.
    RunResult Ctl(const std::string& args) {
        return Lightctl(args, "LIGHTCONTROL_PORT_DIR=" + dir);
    }
    // The emulator's channel once it shows what is expected, or what it shows after 10 s: lightctl
    // may have exited before the emulator's thread has read its last frames off the line.
    lcemu::ChannelState ChannelOnceRead(int channel, const lcemu::ChannelState& expected) const {
        // The deadline uses the steady clock, so a change of the system time cannot shorten or
        // stretch the wait. A match returns at once; 10 s are spent only when the expected state
        // does not come, and the last state seen is then returned for the caller's check to print.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        lcemu::ChannelState state = emulator->Channel(channel);
        while (!(state == expected) && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            state = emulator->Channel(channel);
        }
        return state;
    }
    // The same for the level alone.
    double LevelOnceRead(int channel, double expected) const {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        double level = emulator->Channel(channel).level;
        // Exact comparison of doubles works here because the tests wait for whole numbers, which a
        // double holds without rounding. An expected value with a fraction such as 0.1 could miss
        // and use up the full 10 s.
        while (level != expected && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            level = emulator->Channel(channel).level;
        }
        return level;
    }

    // Members are destroyed in reverse order, so the runner goes before the emulator it was built
    // on. Keep emulator declared above runner.
    std::unique_ptr<lcemu::CControllerEmulator> emulator;
    std::unique_ptr<lcemu::CEmulatorRunner> runner;
    std::string dir;
};

TEST_F(LightctlOnEmulator, SetReachesTheControllerAndTraceDecodesIt) {
    Start("ALT_2RSD");
    const RunResult r = Ctl("--model ALT_2RSD --port 9 --trace set 1 128");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("done"), std::string::npos);
    EXPECT_EQ(LevelOnceRead(1, 128), 128);
    // These are the bytes of "L1128" with CR LF: 4C is L, 31 is channel 1, 31 32 38 is the level
    // 128. The trace is expected on stderr and the result "done" on stdout, so the two can be told
    // apart.
    EXPECT_NE(r.err.find("4C 31 31 32 38 0D 0A"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\"L1128\\r\\n\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("level 128 on channel 1"), std::string::npos) << r.err;
}

TEST_F(LightctlOnEmulator, StatusExitCodeFollowsTheControllersAnswer) {
    Start("LFusion_PD");
    // The answer must land in the probe's 50 ms window; a loaded machine may need another try.
    RunResult r;
    // The loop ends at the first exit code 0. Four misses in a row leave the last result for the
    // checks below, which then fail with its output.
    for (int attempt = 0; attempt < 4 && r.code != 0; ++attempt)
        r = Ctl("--model LFusion_PD --port 9 status");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("connected, the controller answered OK \"R1OK\""), std::string::npos)
        << r.out;
    // The emulator is changed in place while its port stays served, so the next lightctl call
    // meets the same controller with a different answer.
    emulator->SetStatusAnswerOk(false);
    for (int attempt = 0; attempt < 4; ++attempt) {
        r = Ctl("--model LFusion_PD --port 9 status");
        // The exit code cannot end this loop: a missed answer gives 1 as well, as the test of the
        // silent controller shows. The text is what tells an error answer from none.
        if (r.out.find("answered with an error") != std::string::npos)
            break;
    }
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("connected, the controller answered with an error \"R1ER\""),
              std::string::npos)
        << r.out;
}

TEST_F(LightctlOnEmulator, StatusOfASilentControllerSaysNothingCame) {
    lcemu::Fault silent;
    silent.kind = lcemu::FaultKind::Silent;
    Start("LFusion_PD", silent);
    const RunResult r = Ctl("--model LFusion_PD --port 9 status");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("connected, the controller's answer was not recognised (nothing came)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Connected\""), std::string::npos) << "status and result contradict";
}

TEST_F(LightctlOnEmulator, RefusedOperationExitsOneAndSaysWhy) {
    Start("Byon_ERI2");
    const RunResult r = Ctl("--model Byon_ERI2 --port 9 all-on");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("not done: Byon_ERI2 always refuses 'all-on'"), std::string::npos)
        << r.out;
    // An operation that the driver accepts without sending anything counts as success, so the exit
    // code is 0 and the output has to say that nothing went out. The refused all-on above gives 1.
    const RunResult on = Ctl("--model Byon_ERI2 --port 9 on 0");
    EXPECT_EQ(on.code, 0);
    EXPECT_NE(on.out.find("nothing was sent"), std::string::npos) << on.out;
}

TEST(Lightctl, APortThatIsNoTerminalOrAStaleLinkIsNamedSo) {
    if (!CLightControlModels::Find("ALT_2RSD")->create)
        GTEST_SKIP() << "ALT 2RSD driver not in this build";
    const std::string dir = ScratchDir() + "lightctl-odd-ports";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The temporary stream is destroyed at the end of the statement, which closes the file, so it
    // is complete before lightctl looks at it.
    std::ofstream(dir + "/plain") << "x";
    fs::create_directories(dir + "/folder");
    struct Case {
        std::string target, message;
    } cases[] = {
        {dir + "/plain", dir + "/COM7 is not a terminal (a regular file)"},
        {dir + "/folder", dir + "/COM7 is not a terminal (a folder)"},
        {"/dev/null", "is not a terminal"},
        {"/dev/zero", "is not a terminal"},
        {dir + "/gone", dir + "/COM7 is a stale link to " + dir + "/gone, which no longer exists"},
    };
    for (const Case& c : cases) {
        // On a symlink fs::remove deletes the link and leaves its target alone. It has to go
        // first, since create_symlink fails on an existing name; in the first round there is
        // nothing to remove, which is no error.
        fs::remove(dir + "/COM7");
        // A symlink may point to a path that does not exist, which is how the "gone" case gets its
        // stale link.
        fs::create_symlink(c.target, dir + "/COM7");
        const RunResult r =
            Lightctl("--model ALT_2RSD --port 7 set 0 10", "LIGHTCONTROL_PORT_DIR=" + dir);
        EXPECT_EQ(r.code, 3) << c.target;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.target << ": " << r.err;
        // A wrong kind of target must not be reported as a port that another program holds, which
        // would send the user looking for that program.
        EXPECT_EQ(r.err.find("in use"), std::string::npos) << r.err;
    }
    fs::remove_all(dir);
}

// The stream is a temporary, so the text is flushed and the file closed before the path is
// returned and handed to lightctl. The caller removes the file.
std::string WriteScript(const std::string& name, const std::string& text) {
    const std::string path = ScratchDir() + name;
    std::ofstream(path) << text;
    return path;
}

TEST_F(LightctlOnEmulator, AScriptKeepsTheLevelsOfModelsWhoseConnectSwitchesThem) {
    Start("ALT_8RSDF");
    // The script also exercises the reader: a comment line, an empty line and a comment after a
    // command must all pass without stopping the run. Its closing "off 3" and "on 3" must bring
    // channel 3 back to level 100.
    const std::string script = WriteScript("alt8.script", "# two channels, read back\n"
                                                          "set 0 200\n"
                                                          "\n"
                                                          "set 3 100   # the second\n"
                                                          "get 0\n"
                                                          "status\n"
                                                          "off 3\n"
                                                          "on 3\n");
    const RunResult r = Ctl("--model ALT_8RSDF --port 9 run " + script);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // One connection: the connect-time switch-on came once, before the first level.
    EXPECT_EQ(ChannelOnceRead(0, {200, 1}), (lcemu::ChannelState{200, 1}));
    EXPECT_EQ(ChannelOnceRead(3, {100, 1}), (lcemu::ChannelState{100, 1}));
    EXPECT_NE(r.out.find("channel 0 level 200"), std::string::npos) << r.out;
    // The output shows what went to the wire.
    EXPECT_NE(r.out.find("-> 4C 30 32 30 30 0D 0A  \"L0200\\r\\n\"  level 200 on channel 0"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("left connected"), std::string::npos) << r.out;
    fs::remove(script);
}

TEST_F(LightctlOnEmulator, AScriptDrivesTheStb64cWithoutSwitchingItOff) {
    Start("PlusTek_STB64C");
    const std::string script = WriteScript("stb.script", "set 0 5000\non 0\nget 0\nstatus\n");
    RunResult r = Ctl("--model PlusTek_STB64C --port 9 --baud 9600 run " + script);
    // The driver's status always says Not_Connected: the script stops there, and says so.
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    // The 4 is the script's line number: "status" is its fourth line, so the set, on and get
    // before it were carried out, and the channel checks below rely on that.
    EXPECT_NE(r.err.find(script + ":4: stopped here: status"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("always answers \"Not_Connected\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the port is open"), std::string::npos) << r.out;
    EXPECT_EQ(ChannelOnceRead(0, {5000, 1}), (lcemu::ChannelState{5000, 1}));
    // The script names channel 0 alone, yet channel 63 is expected to show the same state: on this
    // model the commands act on the other channels as well.
    EXPECT_EQ(ChannelOnceRead(63, {5000, 1}), (lcemu::ChannelState{5000, 1}));
    // A level above its range is sent as its largest, and reported as clamped.
    const std::string clamp = WriteScript("stb-clamp.script", "set 0 20000\n");
    // "run -" takes the script from standard input, which the shell fills from the file. The exit
    // code stays 0, since a clamped level does not stop a script.
    r = Ctl("--model PlusTek_STB64C --port 9 --baud 9600 run - <" + clamp);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("20000 is above PlusTek_STB64C's range 0-10000; the driver sends 10000 "
                         "(clamped)"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(LevelOnceRead(0, 10000), 10000);
    fs::remove(script);
    fs::remove(clamp);
}

TEST_F(LightctlOnEmulator, GetOnAPdModelSaysTheDriverStoresOneLevel) {
    Start("LFusion_PD");
    const std::string script = WriteScript("pd-get.script", "set 0 17\nset 2 90\nget 0\n");
    const RunResult r = Ctl("--model LFusion_PD --port 9 run " + script);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    // "get 0" comes after 17 was set on channel 0 and 90 on channel 2. The driver returns the last
    // level stored, 90, so the output must not present it as channel 0's; the controller itself
    // still has 17 there, as checked below.
    EXPECT_NE(r.out.find("level 90: LFusion_PD's driver stores one level for all channels"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("channel 0 level"), std::string::npos) << r.out;
    EXPECT_EQ(LevelOnceRead(0, 17), 17);
    fs::remove(script);
}

TEST_F(LightctlOnEmulator, AScriptStopsAtTheFirstFailureWithItsLine) {
    Start("LFusion_PD");
    const std::string script = WriteScript("stop.script", "set 0 200\nset 9 1\nset 1 100\n");
    const RunResult r = Ctl("--model LFusion_PD --port 9 run " + script);
    // Channel 9 is outside this model's channels 0-3, so the code is 2, the same as for a mistake
    // on the command line, even though the port was open and the first line had been sent.
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(script + ":2: stopped here: set 9 1"), std::string::npos) << r.err;
    // Waiting for the 200 shows that the line before the failure took effect; channel 1 is then
    // expected at its starting level of 0.
    EXPECT_EQ(LevelOnceRead(0, 200), 200);
    EXPECT_EQ(emulator->Channel(1).level, 0) << "the line after the failure ran";
    fs::remove(script);
}

TEST_F(LightctlOnEmulator, AHugeScriptLineIsQuotedByItsStart) {
    Start("LFusion_PD");
    const std::string huge(2 * 1024 * 1024, 'x');
    const std::string script = WriteScript("huge.script", "set 0 5\n" + huge + "\n");
    const RunResult r = Ctl("--model LFusion_PD --port 9 run " + script);
    EXPECT_EQ(r.code, 2);
    // The failure message is itself cut to 400 characters, so that a lightctl echoing the whole
    // line would not flood the test log.
    EXPECT_NE(r.err.find(":2: stopped here: xxx"), std::string::npos) << r.err.substr(0, 400);
    EXPECT_LT(r.err.size(), 600u) << "the line was echoed whole";
    fs::remove(script);
}

TEST_F(LightctlOnEmulator, ShellTakesCommandsAndHelp) {
    Start("LFusion_PD");
    // "bogus" stands between two valid sets. Channel 2 shows that the line before it worked, and
    // channel 1 that the shell read on after it; "quit" then ends the session.
    const std::string input = WriteScript("shell.in", "help\nset 2 15\nbogus\nset 1 16\nquit\n");
    const RunResult r = Ctl("--model LFusion_PD --port 9 shell <" + input);
    // The shell goes on after a failed line.
    EXPECT_NE(r.out.find("set CH LEVEL"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("unknown command 'bogus'"), std::string::npos) << r.err;
    EXPECT_EQ(LevelOnceRead(2, 15), 15);
    EXPECT_EQ(LevelOnceRead(1, 16), 16);
    fs::remove(input);
}

TEST_F(LightctlOnEmulator, Sp200SetReachesTheControllerEveryTime) {
    Start("SP200");
    for (int i = 0; i < 20; ++i) {
        // The level differs in every round, from 10 up to 200, so a value left from the round
        // before cannot satisfy the check when a frame is lost.
        const int level = 10 + i * 10;
        const RunResult r = Ctl("--model SP200 --port 9 set 0 " + std::to_string(level));
        ASSERT_EQ(r.code, 0) << r.out << r.err;
        // 0-255 on the interface is 0-4095 on the controller.
        const double device = static_cast<int>(level * (4095.0 / 255.0));
        EXPECT_EQ(LevelOnceRead(0, device), device) << "run " << i << ": " << r.out;
    }
}

// Runs lightctl in the background; Wait gives its exit status (-1 if it did not end in time).
class Background {
public:
    Background(const std::string& args, const std::string& env) {
        static int n = 0;
        m_base = ScratchDir() + "bg-" + std::to_string(++n);
        // The trailing & lets std::system return while the subshell runs on. The exit status is
        // written to a .tmp file and then renamed, so the .code file appears complete and Wait
        // cannot read it half written. Both output streams go into one file.
        const std::string cmd = "(" + env + " " + LIGHTCTL_PATH + std::string(" ") + args + " >" +
                                m_base + ".out 2>&1; echo $? >" + m_base + ".code.tmp; mv " +
                                m_base + ".code.tmp " + m_base + ".code) &";
        std::system(cmd.c_str());
    }
    // Fifty looks a second, 20 ms apart, so Wait(20) looks 1000 times. The existence of the .code
    // file is the sign that the process has ended; running out of time does not stop the process.
    int Wait(int seconds) {
        for (int i = 0; i < seconds * 50; ++i) {
            std::ifstream in(m_base + ".code");
            int code = -1;
            if (in >> code)
                return code;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    // May be called while the process still runs, and then gives what has been written so far.
    // Call it after Wait for the complete text.
    std::string Output() const {
        std::ifstream in(m_base + ".out");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string m_base;
};

// Looks for up to about 5 s. fs::exists follows the link, so true means that both the link and the
// device behind it are there; a stale link counts as not ready.
bool WaitForLink(const std::string& path) {
    for (int i = 0; i < 500; ++i) {
        if (fs::exists(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(LightctlEmulate, ASecondEmulatorOnAServedPortIsRefused) {
    const std::string dir = ScratchDir() + "lightctl-served";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string env = "LIGHTCONTROL_PORT_DIR=" + dir;
    Background first("emulate ALT_2RSD --port 5 --seconds 3", env);
    ASSERT_TRUE(WaitForLink(dir + "/COM5"));
    // The first emulator's device is noted before the second one starts, so that a COM5 link which
    // was replaced, and not merely kept, can be noticed below.
    const fs::path device = fs::read_symlink(dir + "/COM5");
    const RunResult second = Lightctl("emulate ALT_8RSDF --port 5 --seconds 1", env);
    EXPECT_EQ(second.code, 2);
    EXPECT_NE(second.err.find("COM5 is already served by process"), std::string::npos)
        << second.err;
    // The refusal names the command line of the process that holds the port, so the user can find
    // it. The search is for ALT_2RSD, the first emulator's model, not the ALT_8RSDF that was
    // refused.
    EXPECT_NE(second.err.find("lightctl emulate ALT_2RSD"), std::string::npos) << second.err;
    EXPECT_EQ(fs::read_symlink(dir + "/COM5"), device) << "the refused emulator took COM5";
    EXPECT_EQ(first.Wait(20), 0) << first.Output();
    // The link must be gone once the emulator has ended. symlink_status is needed because a
    // left-over link would point to a vanished device and look absent to fs::exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir + "/COM5"))) << "the emulator left its link";
    fs::remove_all(dir);
}

TEST(LightctlEmulate, AnEmulatorRemovesOnlyTheLinkItMade) {
    const std::string dir = ScratchDir() + "lightctl-remapped";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string env = "LIGHTCONTROL_PORT_DIR=" + dir;
    Background emulator("emulate ALT_2RSD --port 6 --seconds 2", env);
    ASSERT_TRUE(WaitForLink(dir + "/COM6"));
    // Someone maps COM6 elsewhere while the emulator runs.
    lcwin::PseudoTerminal other;
    ASSERT_TRUE(other.IsOpen());
    // The link is replaced while the emulator is serving. On exit it has to notice that COM6 no
    // longer leads to its own device and leave it, which the read_symlink below confirms.
    fs::remove(dir + "/COM6");
    fs::create_symlink(other.SlavePath(), dir + "/COM6");
    EXPECT_EQ(emulator.Wait(20), 0) << emulator.Output();
    EXPECT_EQ(fs::read_symlink(dir + "/COM6"), fs::path(other.SlavePath()));
    fs::remove_all(dir);
}

TEST(LightctlEmulate, ReplayEndsByItselfWithTheVerdict) {
    if (!CLightControlModels::Find("LFusion_PD")->create)
        GTEST_SKIP() << "LFusion PD driver not in this build";
    const std::string dir = ScratchDir() + "lightctl-replay";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string env = "LIGHTCONTROL_PORT_DIR=" + dir;
    // The bytes 43 32 38 30 0D 0A are "C280" with CR LF, where 80 is 128 in hexadecimal. The
    // second recording changes the fourth byte to 31; the verdict calls it byte 3 because it
    // counts from 0.
    struct Case {
        const char* recording; // what the driver was recorded sending for "set 1 128"
        int code;
        const char* verdict;
    } cases[] = {
        {"0.000 in 43 32 38 30 0D 0A\n", 0, "replay matched: 6 bytes"},
        {"0.000 in 43 32 38 31 0D 0A\n", 1,
         "replay DIFFERS at byte 3 the recording has 0x31, the driver sent 0x30"},
    };
    for (const Case& c : cases) {
        const std::string file = dir + "/session.rec";
        // Opening the file again truncates it, so each round holds just its own recording. The
        // first line names the model, which is why the emulate command below needs no model
        // argument.
        std::ofstream(file) << "# lightcontrol session LFusion_PD\n" << c.recording;
        Background replay("emulate --replay " + file + " --port 4", env);
        ASSERT_TRUE(WaitForLink(dir + "/COM4"));
        const RunResult r = Lightctl("--model LFusion_PD --port 4 set 1 128", env);
        // The driver cannot tell that the recording differs, so lightctl succeeds in both cases;
        // the verdict shows in the replay's exit code and output alone.
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_EQ(replay.Wait(20), c.code) << replay.Output();
        EXPECT_NE(replay.Output().find(c.verdict), std::string::npos) << replay.Output();
    }
    fs::remove_all(dir);
}

// A recording that ends with the controller's answer: the replay stays until the driver has read
// it, so the status query the recording was made with succeeds against it, every time.
TEST(LightctlEmulate, ReplayDeliversTheLastAnswer) {
    if (!CLightControlModels::Find("LFusion_PD")->create)
        GTEST_SKIP() << "LFusion PD driver not in this build";
    const std::string dir = ScratchDir() + "lightctl-replay-answer";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string env = "LIGHTCONTROL_PORT_DIR=" + dir;
    // The query 53 31 30 32 is "S102" and the answer 52 31 4F 4B is "R1OK", both with CR LF. The
    // times begin at 502 s, yet the replay has to end within the 20 s of Wait, so it must not wait
    // for them as counted from its own start.
    const std::string file = dir + "/status.rec";
    std::ofstream(file) << "# lightcontrol session LFusion_PD\n"
                           "502.427 in 53 31 30 32 0D 0A\n"
                           "502.538 out 52 31 4F 4B 0D 0A\n";
    for (int round = 0; round < 3; ++round) {
        Background replay("emulate --replay " + file + " --port 4", env);
        ASSERT_TRUE(WaitForLink(dir + "/COM4"));
        const RunResult r = Lightctl("--model LFusion_PD --port 4 status", env);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("the controller answered OK"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(replay.Wait(20), 0) << replay.Output();
        EXPECT_NE(replay.Output().find("replay matched: 6 bytes"), std::string::npos)
            << replay.Output();
    }
    fs::remove_all(dir);
}

TEST(LightctlEmulate, UnplayableRecordingsAreRefusedSayingWhy) {
    const std::string dir = ScratchDir() + "lightctl-bad-replay";
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct Case {
        const char* name;
        const char* text; // null: the path is a folder
        std::string error;
    } cases[] = {
        {"bad.rec", "# lightcontrol session ALT_2RSD\n0.0 in 4C 31\n0.5 sideways 4C\n",
         ":3: the direction must be 'in' or 'out'"},
        {"back.rec", "# lightcontrol session ALT_2RSD\n5.0 in 4C 31\n4.9 out 0D\n",
         ":3: the time 4.9 goes back before the chunk above it (5.0)"},
        {"empty.rec", "", " is empty: it holds no recorded chunk"},
        {"comments.rec", "# lightcontrol session ALT_2RSD\n# nothing else\n",
         " is empty: it holds no recorded chunk"},
        {"folder", nullptr, " is a folder, not a recording"},
        {"nomodel.rec", "0.0 in 4C 31\n", " names no model"},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        if (c.text)
            std::ofstream(path) << c.text;
        else
            fs::create_directories(path);
        // No port folder is given, so the recording has to be read and refused before a port
        // matters.
        const RunResult r = Lightctl("emulate --replay " + path + " --port 4");
        EXPECT_EQ(r.code, 2) << c.name << ": " << r.out << r.err;
        EXPECT_NE(r.err.find(path + c.error), std::string::npos) << c.name << ": " << r.err;
        // A recording without a model must be reported as such, not passed on as an empty model
        // name.
        EXPECT_EQ(r.err.find("unknown model ''"), std::string::npos) << c.name << ": " << r.err;
    }
    fs::remove_all(dir);
}

TEST(LightctlMonitor, ExitsWithAMessageWhenTheControllerGoesAway) {
    const LightControlModel& model = *CLightControlModels::Find("Shinhan_TCP");
    if (!model.create)
        GTEST_SKIP() << "Shinhan TCP driver not in this build";
    auto emulator = lcemu::CreateEmulator(model);
    lcemu::CEmulatorRunner runner(*emulator);
    lcemu::Fault fault;
    fault.kind = lcemu::FaultKind::HangUp;
    // The emulator hangs up after one frame, so the connection is made and the monitor is running
    // when it breaks. A refused connection would test a different path.
    fault.afterFrames = 1; // the start command
    runner.SetFault(fault);
    std::string error;
    // The model's own port is needed because lightctl is given the address without one below. If
    // something else holds that port, the test is skipped rather than failed.
    if (!runner.StartTcp("127.0.0.1", model.tcpPort, error))
        GTEST_SKIP() << "cannot listen on port " << model.tcpPort << ": " << error;
    {
        // The driver must notice a closed connection for monitor to see it.
        std::unique_ptr<CLightControl> driver(model.create(1));
        CLightControlInfo info;
        info.m_strConnectionPort = "127.0.0.1";
        ASSERT_EQ(driver->Connect(info), 1);
        // Socket events reach the driver through PumpNotifications, so this loop has to call it
        // for a close to be noticed. It stops at the first sign of the close, or after 40 calls.
        for (int i = 0; i < 40 && driver->GetConnected(); ++i)
            lcwin::CAsyncSocket::PumpNotifications(50);
        if (driver->GetConnected())
            GTEST_SKIP() << "this build's Shinhan TCP driver does not notice a closed connection";
    }
    // The 20 seconds are an upper limit. Exit code 3 and the message show that the lost connection
    // ended the run, not the time running out.
    const RunResult r = Lightctl("monitor --address 127.0.0.1 --seconds 20");
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    EXPECT_NE(r.err.find("the controller at 127.0.0.1 closed the connection"), std::string::npos)
        << r.err;
}

// The controller's own error code reaches the user: a two-channel MVSol controller asked for
// channel 3 answers ERR 5, and the session says so rather than a bare "not done".
TEST(LightctlSession, ShowsTheControllersErrorCode) {
    const LightControlModel& table = *CLightControlModels::Find("MVSol_TCP");
    if (!table.create)
        GTEST_SKIP() << "MVSol driver not in this build";
    // The copy gives the emulator two channels while the session below keeps the unchanged table.
    // Without that difference lightctl would refuse channel 3 itself and the controller's answer
    // would not be seen.
    LightControlModel twoChannels = table;
    twoChannels.channels = 2;
    lcemu::CMvsolEmulator emulator(twoChannels);
    lcemu::CEmulatorRunner runner(emulator);
    std::string error;
    // Port 0 lets the system choose a free port, so the test does not collide with others;
    // ListeningPort gives the number for the address below.
    ASSERT_TRUE(runner.StartTcp("127.0.0.1", 0, error)) << error;
    // Temporary files take the place of stdout and stderr, since the session writes to FILE
    // streams. Files from tmpfile disappear when they are closed.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    int code = -1;
    {
        lightctl::Target target;
        target.address = "127.0.0.1:" + std::to_string(runner.ListeningPort());
        lightctl::Session session(table, target, out, err);
        ASSERT_EQ(session.Connect(), lightctl::kDone);
        EXPECT_EQ(session.Execute({"set", "1", "50"}), lightctl::kDone);
        // The code is kept and checked after the output has been read, so that a failure can be
        // judged together with the printed text. The block ends the session before the runner
        // stops and the files are read.
        code = session.Execute({"set", "3", "50"});
    }
    runner.Stop();
    // Rewinds first, because the session left the position at the end of what it wrote. It also
    // closes the file, so it may be called once per stream. c is an int so that EOF stays distinct
    // from a byte of 0xFF.
    auto slurp = [](std::FILE* f) {
        std::string text;
        std::rewind(f);
        for (int c; (c = std::fgetc(f)) != EOF;)
            text += static_cast<char>(c);
        std::fclose(f);
        return text;
    };
    const std::string printed = slurp(out);
    // The text is not used; the call is there to close the file.
    slurp(err);
    EXPECT_EQ(code, lightctl::kNotDone);
    EXPECT_NE(printed.find("not done: the controller answered \"ERR 5\""), std::string::npos)
        << printed;
    // The refused command must leave the accepted one alone: channel 1 still has its 50. The
    // runner has stopped by now, so the value can be read without waiting.
    EXPECT_EQ(emulator.Channel(1).level, 50);
}

} // namespace
