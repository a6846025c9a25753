#pragma once

// The configuration of a station: one TOML file with a [station] table (where the API listens,
// the state file, the log level, the token file) and one [[controller]] table per controller
// (name, model, where it is, bit rate, channel names, start-up levels and on/off states, whether
// to restore the last commanded state on start). Parse checks everything against the model table
// and reports every error with its line and column; a station never starts on a file with errors.
//
//   [station]
//   listen = "127.0.0.1:8790"
//   state_file = "/var/lib/lightctl/station.json"
//
//   [[controller]]
//   name = "ring"
//   model = "LFusion_PD"
//   device = "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0"
//   channels = ["left", "right", "top", "back"]
//   levels = [200, 200, 120, 0]
//   restore = true
//   refresh_interval = 60      # optional: re-send the commanded state every 60 s
//
//   [recipe.bright]            # optional recipes (CStationRecipe), checked against the above
//   ring.left = { level = 200, on = true }

#include "catalogue/CLightControlModels.h"
#include "station/CStationLog.h"
#include "station/CStationRecipe.h"

#include <string>
#include <vector>

namespace lcstation {

// The port the API listens on when the file names none.
constexpr int kDefaultStationPort = 8790;

struct ControllerConfig {
    std::string name;
    const LightControlModel* model = nullptr;
    int comPort = 0;        // serial: the COM number (port = N), 0 when a device path is given
    std::string devicePath; // serial: a device path (device = "/dev/...")
    std::string address;    // network models: the controller's address
    int baud = 0;           // the record's bit rate; 0 = the model's line speed (or 9600)
    std::vector<std::string> channelNames; // one per channel of the model ("ch0" ... by default)
    std::vector<int> startLevels;          // per channel; -1 = none given
    std::vector<int> startOn;              // per channel; -1 none, 0 off, 1 on
    bool restore = true;                   // restore the state file's levels on start
    // Seconds between re-sends of the commanded state while the link is up (refresh_interval),
    // for controllers whose power cycles the line cannot show; 0 = never.
    double refreshSeconds = 0.0;
    // status_test_address: the address the status query's connection test connects to, for the
    // models whose query tests one (Shinhan_TCP); empty = the driver's default
    // (LIGHTCONTROL_STATUS_TEST_ADDRESS, else the controller's own private-network address).
    std::string statusTestAddress;
    int line = 0; // where the table starts, for messages
};

// The station's link to the plant's MQTT broker ([mqtt]; none without the table).
struct MqttConfig {
    bool enabled = false;
    std::string host;
    int port = 1883;
    std::string clientId;     // default: the station's name
    std::string passwordFile; // "USER:PASSWORD" on its first line; empty: no login
    std::string tlsCa;        // PEM files: with a CA the link uses TLS
    std::string tlsCert;      // client certificate and key, both or neither
    std::string tlsKey;
    std::string prefix;       // default "lightcontrol/<station name>"
    size_t queueLimit = 1000; // messages kept while the broker is away; more are dropped
    int line = 0;
};

// The plant view ([plant]; none without the table): the station also follows the retained state
// and the events of the stations under these prefixes on its broker and shows them at /plant.
struct PlantConfig {
    bool enabled = false;
    // Station prefixes, one topic level each may be '+': "lightcontrol/+" shows every station
    // under the default prefixes.
    std::vector<std::string> stations{"lightcontrol/+"};
    size_t maxStations = 256;     // stations kept; more are counted and not shown
    size_t maxControllers = 4096; // controllers kept, over all stations
    int line = 0;
};

struct StationConfig {
    std::string name; // [station] name; default the host name; the MQTT client id and prefix
    std::string listenHost = "127.0.0.1";
    int listenPort = kDefaultStationPort; // 0: any free port (tests)
    std::string stateFile;                // empty: no state file
    std::string tokenFile;                // required unless the API listens on loopback
    // Host names the API answers to besides its listen address and "localhost" (a DNS name the
    // plant gives the station); a request naming any other host is refused.
    std::vector<std::string> allowedHosts;
    std::string tlsCertificate; // PEM files: with both set the API serves HTTPS
    std::string tlsKey;
    // Where the panel is for other machines (the station's retained MQTT state carries it);
    // empty: made from the listen address.
    std::string panelUrl;
    LogLevel logLevel = LogLevel::Info;
    double probeSeconds = 2.0; // status probe of the models whose status query asks the controller
    // Event streams (/api/events) open at once, 1 to 4096; more get 503.
    int maxEventStreams = 1024;
    // HTTP connections from one client address at once; more are closed unread.
    int connectionsPerAddress = 128;
    std::vector<ControllerConfig> controllers;
    MqttConfig mqtt;
    PlantConfig plant;
    std::vector<Recipe> recipes; // [recipe.NAME] tables, in name order; read-only at run time
};

// One error: "FILE:LINE:COLUMN: message".
struct ConfigError {
    int line = 0;
    int column = 0;
    std::string message;
};

class CStationConfig {
public:
    // Parses the text of a configuration file. Returns true and fills `config` when the file is
    // valid; otherwise false with every error found, in file order.
    static bool Parse(const std::string& text, StationConfig& config,
                      std::vector<ConfigError>& errors);
    // Reads and parses a file; a file that cannot be read is one error at line 0.
    static bool Load(const std::string& path, StationConfig& config,
                     std::vector<ConfigError>& errors);
    // "path:line:column: message", one error a line.
    static std::string Format(const std::string& path, const std::vector<ConfigError>& errors);
    // Whether the API listening on `host` is reachable from this machine only: a loopback
    // literal (127.0.0.0/8, ::1), or a name that resolves, and only to loopback addresses.
    static bool IsLoopback(const std::string& host);
    // The models the table knows, "ALT_2RSD, ALT_8RSDF, ...".
    static std::string ModelList();

    // Whether two controller tables say the same (every setting but where they stand in the
    // file): a reload keeps such a controller's worker as it is.
    static bool SameController(const ControllerConfig& a, const ControllerConfig& b);
    // The station-wide keys whose value differs between the running configuration and `next`
    // and that take effect only when the station starts: "listen", "token_file",
    // "tls_certificate", "tls_key", "allowed_hosts", "max_event_streams", "state_file", "name",
    // "probe_interval", "mqtt" (any key of [mqtt], or the table added or removed), in that order.
    static std::vector<std::string> RestartNeeded(const StationConfig& running,
                                                  const StationConfig& next);
};

} // namespace lcstation
