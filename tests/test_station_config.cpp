// The station's configuration file: every mistake is reported with its line and column, and a
// valid file gives the controllers as written.

#include "station/CStationConfig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using lcstation::ConfigError;
using lcstation::CStationConfig;
using lcstation::StationConfig;

namespace {

// Gives configuration texts to CStationConfig::Parse and compares what comes back: for a bad text
// the position and wording of its errors, for a good one the fields of the filled StationConfig.
// The bad texts stand in a table that one test walks row by row. Two further tests run the built
// station program and lightctl through the shell, where RunCommand collects exit status and output
// and TempFile keeps a configuration on disk while the commands need it. Paths under /tmp carry
// the process id, so test processes running side by side do not overwrite each other's files.
struct ErrorCase {
    const char* what;
    const char* text;
    // Both count from 1. In the first row the opening quote of "ALT_9000" is the ninth character
    // of the third line, hence 3, 9.
    int line, column;
    const char* message; // a part of the message
};

// A mistake inside a list points at the element, not at the key: the second row gives five names
// to a model with channels 0-3, and column 33 is the opening quote of "e", which would be channel
// 4. A misspelt key points at the key, and a controller without a location at its [[controller]]
// line.
const ErrorCase kErrorCases[] = {
    {"unknown model, with the known list",
     "[[controller]]\nname = \"a\"\nmodel = \"ALT_9000\"\nport = 3\n", 3, 9,
     "unknown model 'ALT_9000'; known models: ALT_2RSD, ALT_8RSDF, Byon_ERI2"},
    {"a channel name beyond the model's channels",
     "[[controller]]\nname = \"a\"\nmodel = \"LFusion_PD\"\nport = 3\n"
     "channels = [\"a\", \"b\", \"c\", \"d\", \"e\"]\n",
     5, 33, "channel 4 is beyond the range of LFusion_PD, which has channels 0-3"},
    {"a start-up level beyond the channels",
     "[[controller]]\nname = \"a\"\nmodel = \"PSD1010\"\nport = 3\nlevels = [1, 2]\n", 5, 14,
     "channel 1 is beyond the range of PSD1010, which has channels 0-0"},
    {"a level outside the model's range",
     "[[controller]]\nname = \"a\"\nmodel = \"ALT_8RSDF\"\nport = 3\nlevels = [10, 256]\n", 5, 15,
     "level 256 is outside the range 0-255 of ALT_8RSDF"},
    {"a duplicate name, pointing at the first",
     "[[controller]]\nname = \"ring\"\nmodel = \"PSD1010\"\nport = 3\n\n"
     "[[controller]]\nname = \"ring\"\nmodel = \"PSD1010\"\nport = 4\n",
     7, 8, "duplicate controller name 'ring' (first at line 2, column 8)"},
    {"an address where the model needs a port",
     "[[controller]]\nname = \"a\"\nmodel = \"ALT_2RSD\"\naddress = \"10.0.0.5\"\n", 4, 11,
     "ALT_2RSD is a serial model and needs a port"},
    {"a COM port for a networked model",
     "[[controller]]\nname = \"a\"\nmodel = \"Shinhan_TCP\"\nport = 3\n", 4, 8,
     "Shinhan_TCP is reached over the network: give address"},
    {"no location at all", "[[controller]]\nname = \"a\"\nmodel = \"SP200\"\n", 1, 1,
     "says nowhere where it is"},
    {"a misspelt key", "[[controller]]\nname = \"a\"\nmodel = \"SP200\"\nport = 2\nlevls = [3]\n",
     5, 1, "unknown key 'levls' in [[controller]]"},
    {"a value of the wrong type",
     "[[controller]]\nname = \"a\"\nmodel = \"SP200\"\nport = \"COM2\"\n", 4, 8,
     "'port' must be a whole number"},
    {"a relative device path",
     "[[controller]]\nname = \"a\"\nmodel = \"SP200\"\ndevice = \"ttyUSB0\"\n", 4, 10,
     "'device' must be an absolute path"},
    {"a name that is not plain", "[[controller]]\nname = \"a b\"\nmodel = \"SP200\"\nport = 2\n", 2,
     8, "must be 1-64 letters, digits"},
    {"TOML syntax", "[station]\nlisten = \"127.0.0.1:80\nstate_file = 1\n", 2, 23, ""},
    {"a listen address without a port", "[station]\nlisten = \"127.0.0.1\"\n", 2, 10,
     "'listen' wants ADDRESS:PORT"},
    {"not loopback without a token file",
     "[station]\nlisten = \"0.0.0.0:8790\"\n[[controller]]\nname = \"a\"\nmodel = \"SP200\"\n"
     "port = 2\n",
     2, 10, "listening on 0.0.0.0 (not loopback) needs token_file"},
    {"an unknown log level", "[station]\nlog_level = \"loud\"\n", 2, 13,
     "unknown log level 'loud'"},
    {"no controller", "[station]\nlisten = \"127.0.0.1:8790\"\n", 1, 1, "no controller"},
};

TEST(StationConfig, EveryMistakeIsReportedWithItsLineAndColumn) {
    for (const ErrorCase& c : kErrorCases) {
        SCOPED_TRACE(c.what);
        // Fresh for each row, so that an error left by an earlier row cannot pass for this one's.
        StationConfig config;
        std::vector<ConfigError> errors;
        EXPECT_FALSE(CStationConfig::Parse(c.text, config, errors));
        // The checks below index errors[0], so an empty list has to end the test here; the rows
        // after it are then not run.
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0].line, c.line) << errors[0].message;
        EXPECT_EQ(errors[0].column, c.column) << errors[0].message;
        EXPECT_NE(errors[0].message.find(c.message), std::string::npos) << errors[0].message;
    }
}

// Parsing goes on after a mistake: the unknown model of the first controller neither hides the
// errors of the second nor keeps its name from counting as taken.
TEST(StationConfig, EveryErrorOfAFileIsReportedInFileOrder) {
    const char* text = "[[controller]]\nname = \"a\"\nmodel = \"Nope\"\nport = 1\n\n"
                       "[[controller]]\nname = \"a\"\nmodel = \"PSD1010\"\naddress = \"x\"\n";
    StationConfig config;
    std::vector<ConfigError> errors;
    EXPECT_FALSE(CStationConfig::Parse(text, config, errors));
    // The exact count also shows that the unknown model brings no follow-on error about the port
    // given with it.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].line, 3);
    EXPECT_EQ(errors[1].line, 7); // duplicate name
    EXPECT_EQ(errors[2].line, 9); // address for a serial model
    // rfind with position 0 can match only at the start, so this tests a prefix: file name, line
    // and column come before the message.
    EXPECT_EQ(CStationConfig::Format("st.toml", {errors[0]}).rfind("st.toml:3:9: unknown model", 0),
              0u);
}

// The first controller sets the optional keys and the second leaves them out, so values as written
// and defaults are checked side by side.
TEST(StationConfig, AValidFileGivesTheControllersAsWritten) {
    const char* text = R"(
[station]
listen = "127.0.0.2:9001"
state_file = "/tmp/state.json"
token_file = "/etc/token"
log_level = "debug"
probe_interval = 0.5

[[controller]]
name = "ring"
model = "lfusion-pd"
device = "/dev/serial/by-id/usb-X"
baud = 19200
channels = ["left", "right"]
levels = [200, 10]
on = [true, false]
restore = false

[[controller]]
name = "dome"
model = "Shinhan_TCP"
address = "192.168.1.88"
)";
    StationConfig config;
    std::vector<ConfigError> errors;
    ASSERT_TRUE(CStationConfig::Parse(text, config, errors))
        << CStationConfig::Format("text", errors);
    EXPECT_EQ(config.listenHost, "127.0.0.2");
    EXPECT_EQ(config.listenPort, 9001);
    EXPECT_EQ(config.stateFile, "/tmp/state.json");
    EXPECT_EQ(config.tokenFile, "/etc/token");
    EXPECT_EQ(config.logLevel, lcstation::LogLevel::Debug);
    EXPECT_DOUBLE_EQ(config.probeSeconds, 0.5);
    ASSERT_EQ(config.controllers.size(), 2u);
    const auto& ring = config.controllers[0];
    // The file says "lfusion-pd": the model is found in spite of the lower case and the hyphen,
    // and keeps its own spelling.
    EXPECT_STREQ(ring.model->name, "LFusion_PD");
    EXPECT_EQ(ring.devicePath, "/dev/serial/by-id/usb-X");
    EXPECT_EQ(ring.baud, 19200);
    // Two names for four channels: the others are named after their index, counted from 0.
    EXPECT_EQ(ring.channelNames, (std::vector<std::string>{"left", "right", "ch2", "ch3"}));
    // -1 marks a channel for which the file gives no start-up level, which keeps it apart from a
    // level of 0. The switches below use the same mark beside 1 and 0.
    EXPECT_EQ(ring.startLevels, (std::vector<int>{200, 10, -1, -1}));
    EXPECT_EQ(ring.startOn, (std::vector<int>{1, 0, -1, -1}));
    EXPECT_FALSE(ring.restore);
    EXPECT_EQ(config.controllers[1].address, "192.168.1.88");
    EXPECT_TRUE(config.controllers[1].restore);
}

TEST(StationConfig, DefaultsListenOnLoopbackAtTheStationPort) {
    StationConfig config;
    std::vector<ConfigError> errors;
    ASSERT_TRUE(CStationConfig::Parse("[[controller]]\nname = \"a\"\nmodel = \"SP200\"\nport = 2\n",
                                      config, errors));
    // The file names no token_file, and the error table above shows that an address other than
    // loopback is refused without one.
    EXPECT_EQ(config.listenHost, "127.0.0.1");
    EXPECT_EQ(config.listenPort, lcstation::kDefaultStationPort);
}

// A command line run through the shell: its exit status, with its output and errors in `output`.
int RunCommand(const std::string& command, std::string& output) {
    // popen reads only standard output, so error messages are redirected into it. The redirection
    // applies to the last command of the line; a list of commands would need brackets around it.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for one.
    if (!pipe)
        return -1;
    output.clear();
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    // This is a wait status, not the exit status: on Linux an exit with 2 arrives as 512, and
    // WEXITSTATUS turns it back into 2.
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file under /tmp that is removed with the object.
struct TempFile {
    explicit TempFile(const std::string& name, const std::string& text)
        : path("/tmp/lc-station-config-" + std::to_string(::getpid()) + "-" + name) {
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // a command reads it.
        std::ofstream(path) << text;
    }
    ~TempFile() { std::remove(path.c_str()); }
    std::string path;
};

// The program prints the same messages, with the file name, and refuses to serve; lightctl's
// alias runs it with the arguments as given and ends with its exit status.
TEST(StationConfig, CheckAndServeRefuseAnInvalidFileWithTheMessages) {
    const TempFile bad("bad.toml",
                       "[[controller]]\nname = \"a\"\nmodel = \"ALT_9000\"\nport = 3\n");
    const TempFile good("good.toml", "[[controller]]\nname = \"a\"\nmodel = \"SP200\"\nport = 3\n");
    const std::string station = STATION_PATH, alias = std::string(LIGHTCTL_PATH) + " station";
    // The valid file is only checked, not served: serve would keep running with it, and RunCommand
    // returns only when the output ends.
    const struct {
        std::string command;
        int status;
        std::string output; // a part of the output
    } cases[] = {
        {station + " check --config " + bad.path, 2,
         bad.path + ":3:9: unknown model 'ALT_9000'; known models: ALT_2RSD"},
        {station + " serve --config " + bad.path, 2,
         bad.path + ":3:9: unknown model 'ALT_9000'; known models: ALT_2RSD"},
        {alias + " check --config " + bad.path, 2,
         bad.path + ":3:9: unknown model 'ALT_9000'; known models: ALT_2RSD"},
        {alias + " serve --config=" + bad.path, 2, "1 error in " + bad.path},
        {alias + " check -c " + good.path, 0, good.path + ": valid; 1 controller, API on"},
        {alias + " check", 2, "give --config FILE"},
        {alias + " --help", 0, "usage: lightcontrol-station check --config FILE"},
        {std::string(LIGHTCTL_PATH) + " --help", 0, "\n  station "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        std::string output;
        EXPECT_EQ(RunCommand(c.command, output), c.status) << output;
        EXPECT_NE(output.find(c.output), std::string::npos) << output;
    }
}

// lightctl looks for the station program beside itself, then on PATH, and says so when it finds
// it in neither.
TEST(StationConfig, TheAliasFindsTheProgramBesideLightctlThenOnPath) {
    const std::string dir = "/tmp/lc-station-alias-" + std::to_string(::getpid());
    ASSERT_EQ(std::system(("rm -rf " + dir + " && mkdir -p " + dir + " && cp " + LIGHTCTL_PATH +
                           " " + dir + "/lightctl")
                              .c_str()),
              0);
    const TempFile good("alias.toml",
                        "[[controller]]\nname = \"a\"\nmodel = \"SP200\"\nport = 3\n");
    std::string stationDir = STATION_PATH;
    // Cuts the program's file name and the slash before it, "/x/bin/prog" giving "/x/bin".
    // STATION_PATH must contain a slash, since erase throws when rfind finds none.
    stationDir.erase(stationDir.rfind('/'));
    const std::string lonely = dir + "/lightctl station check --config " + good.path;
    std::string output;
    // The changed PATH applies to lightctl alone, which is started by its full path. Its folder
    // holds only the copy and the PATH entry does not exist, so both places fail.
    EXPECT_EQ(RunCommand("env PATH=" + dir + "/none " + lonely, output), 3) << output;
    EXPECT_NE(output.find("lightctl: cannot find lightcontrol-station, the station program, "
                          "beside lightctl (" +
                          dir + ") or on PATH"),
              std::string::npos)
        << output;
    // The doubled colon makes an empty entry, so a missing folder and an empty entry stand before
    // the one that holds the program.
    EXPECT_EQ(RunCommand("env PATH=" + dir + "/none::" + stationDir + " " + lonely, output), 0)
        << output;
    EXPECT_NE(output.find(": valid; 1 controller"), std::string::npos) << output;
    EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

} // namespace
