/*
 * Turns the TOML text of a station's configuration into a StationConfig and a list of errors, each
 * with the line and column it belongs to. Load reads the file and hands its text to Parse, which
 * walks the root tables, gives each to its own parser, then makes the checks that span tables and
 * fills in the defaults. Every parser reports through one Checker and goes on after an error, so a
 * single run shows as much as possible; a TOML syntax error alone ends it early. Recipes come
 * after the controllers because they are checked against them. RestartNeeded and SameController
 * compare two parsed configurations.
 */
#include "station/CStationConfig.h"

#include "platform/internal/HostAddress.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

namespace lcstation {

namespace {

// Collects errors and reads typed values. Text, Integer and Boolean write `out` and return true,
// or add an error, leave `out` as it was and return false. A caller therefore checks the range
// after a true result and adds nothing of its own after a false one, or the same value would be
// reported twice.
class Checker {
public:
    explicit Checker(std::vector<ConfigError>& errors) : m_errors(errors) {}

    // The start of the region is the position shown, so a value that spans several lines is
    // reported where it begins.
    void Add(const toml::source_region& where, const std::string& message) {
        m_errors.push_back(
            {static_cast<int>(where.begin.line), static_cast<int>(where.begin.column), message});
    }
    // A node's source is the place of the value. Errors about the key itself, such as an unknown
    // one, pass key.source() to the overload above instead.
    void Add(const toml::node& node, const std::string& message) { Add(node.source(), message); }

    // The string value of a key, or empty with an error when the value is of another type.
    bool Text(const toml::node& node, const std::string& key, std::string& out) {
        if (const auto* value = node.as_string()) {
            out = value->get();
            return true;
        }
        Add(node, "'" + key + "' must be a text in quotes");
        return false;
    }
    bool Integer(const toml::node& node, const std::string& key, long long& out) {
        // No conversion takes place: 3.0 is a floating-point node and "3" a string, and both are
        // refused. Keys that take fractions as well look at the node themselves instead of calling
        // this.
        if (const auto* value = node.as_integer()) {
            out = value->get();
            return true;
        }
        Add(node, "'" + key + "' must be a whole number");
        return false;
    }
    bool Boolean(const toml::node& node, const std::string& key, bool& out) {
        if (const auto* value = node.as_boolean()) {
            out = value->get();
            return true;
        }
        Add(node, "'" + key + "' must be true or false");
        return false;
    }

private:
    // A reference to the list Parse was given, so errors land there at once and the Checker must
    // not outlive it.
    std::vector<ConfigError>& m_errors;
};

// Splits "HOST:PORT" at the last colon, so an IPv6 host may have colons of its own: "[::1]:8080"
// gives host "::1" and port 8080. `host` is written before the port is checked and may have
// changed when the result is false; `port` changes on success alone.
bool SplitListen(const std::string& text, std::string& host, int& port) {
    const size_t colon = text.rfind(':');
    // No colon means no port, and a colon in front, as in ":8080", means no host; both are
    // refused.
    if (colon == std::string::npos || colon == 0)
        return false;
    host = text.substr(0, colon);
    // The brackets belong to the notation and not to the address, so they are taken off. The size
    // test makes sure something stands between them.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::string digits = text.substr(colon + 1);
    // Five digits at most keep the sum below at 99999 or less, so it cannot overflow before it is
    // compared with 65535.
    if (digits.empty() || digits.size() > 5)
        return false;
    long value = 0;
    for (char c : digits) {
        // Checked digit by digit, so a sign, a space or a trailing letter is refused, which a
        // library conversion might skip or stop at.
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

// A name that is one level of an MQTT topic and safe in a client id.
bool TopicName(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    // The list of allowed characters leaves out '/', '+' and '#', so the name cannot split into
    // two topic levels or act as a wildcard when Parse puts it into the default prefix. The cast
    // is needed because isalnum is undefined for negative char values.
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            return false;
    return true;
}

// The host name of the machine (the kernel's, as the system shows it), "station" when unknown.
std::string MachineName() {
    // Tries the running kernel's name first and the file second; a path that cannot be read, is
    // empty or holds an unfit name just leads to the next.
    for (const char* path : {"/proc/sys/kernel/hostname", "/etc/hostname"}) {
        std::ifstream in(path);
        std::string name;
        if (in && std::getline(in, name)) {
            // Keeps the first label: "station-3.plant" becomes "station-3". Without a dot, find
            // gives npos and substr keeps the whole name.
            const size_t dot = name.find('.');
            name = name.substr(0, dot);
            // The same rule as for a configured name, so whatever this function returns, the
            // fallback included, can be used in a topic and as a client id.
            if (TopicName(name))
                return name;
        }
    }
    return "station";
}

void ParseMqtt(const toml::table& table, MqttConfig& mqtt, Checker& check) {
    // The table being there is what turns MQTT on; there is no separate switch. Parse relies on
    // this flag when it checks that [plant] has a broker to follow.
    mqtt.enabled = true;
    mqtt.line = static_cast<int>(table.source().begin.line);
    // Set as soon as the key is seen, even if its value is bad, so a malformed broker gives one
    // error and not a second one saying it is missing.
    bool broker = false;
    for (auto&& [key, node] : table) {
        const std::string name(key.str());
        std::string text;
        if (name == "broker") {
            broker = true;
            if (check.Text(node, name, text) && !SplitListen(text, mqtt.host, mqtt.port))
                check.Add(node, "'broker' wants HOST:PORT, e.g. \"127.0.0.1:1883\"");
        } else if (name == "client_id") {
            // The value goes straight into the config and is checked there; a refused one stays in
            // it, but the added error makes Parse return false. An explicit empty text is refused
            // here, so an empty id after parsing means the key was not given, and Parse then uses
            // the station's name.
            if (check.Text(node, name, mqtt.clientId) &&
                (mqtt.clientId.empty() || mqtt.clientId.size() > 64))
                check.Add(node, "'client_id' wants 1 to 64 characters");
        } else if (name == "password_file") {
            check.Text(node, name, mqtt.passwordFile);
        } else if (name == "tls_ca") {
            check.Text(node, name, mqtt.tlsCa);
        } else if (name == "tls_certificate") {
            check.Text(node, name, mqtt.tlsCert);
        } else if (name == "tls_key") {
            check.Text(node, name, mqtt.tlsKey);
        } else if (name == "prefix") {
            // Wildcards are valid in subscriptions but not in a topic that is published to, and a
            // '/' at either end would add an empty level. As with client_id, an empty text is an
            // error, which leaves emptiness free to mean "use the default".
            if (check.Text(node, name, mqtt.prefix) &&
                (mqtt.prefix.empty() || mqtt.prefix.size() > 128 ||
                 mqtt.prefix.find_first_of("#+") != std::string::npos ||
                 mqtt.prefix.front() == '/' || mqtt.prefix.back() == '/'))
                check.Add(node, "'prefix' wants a topic without wildcards or a leading or "
                                "trailing '/', e.g. \"lightcontrol/line-2\"");
        } else if (name == "queue_limit") {
            long long value = 0;
            if (check.Integer(node, name, value)) {
                // The range is checked on the signed value, before the cast: a negative number
                // turned into size_t would become a huge limit.
                if (value < 1 || value > 1000000)
                    check.Add(node, "'queue_limit' wants 1 to 1000000 messages");
                else
                    mqtt.queueLimit = static_cast<size_t>(value);
            }
        } else {
            // Unknown keys are errors and not ignored, so a misspelt key cannot quietly leave a
            // default in force. The position is that of the key, since the value may be fine.
            check.Add(key.source(), "unknown key '" + name +
                                        "' in [mqtt]; keys: broker, client_id, password_file, "
                                        "tls_ca, tls_certificate, tls_key, prefix, queue_limit");
        }
    }
    // These checks need the whole table, so they follow the loop; the error points at the table
    // because there is no key to point at.
    if (!broker)
        check.Add(table, "[mqtt] wants broker = \"HOST:PORT\"");
    // The two differ in emptiness exactly when one is given without the other. A path given as ""
    // counts as not given.
    if (mqtt.tlsCert.empty() != mqtt.tlsKey.empty())
        check.Add(table, "a client certificate wants both tls_certificate and tls_key in [mqtt]");
    if (!mqtt.tlsCert.empty() && mqtt.tlsCa.empty())
        check.Add(table, "a client certificate in [mqtt] wants tls_ca too");
}

void ParsePlant(const toml::table& table, PlantConfig& plant, Checker& check) {
    // As with [mqtt], the table's presence turns the feature on. The line is kept for the error
    // Parse adds when there is no [mqtt] table.
    plant.enabled = true;
    plant.line = static_cast<int>(table.source().begin.line);
    for (auto&& [key, node] : table) {
        const std::string name(key.str());
        long long value = 0;
        if (name == "stations") {
            const toml::array* array = node.as_array();
            // An empty array is refused like a wrong type: it would follow no station at all.
            if (!array || array->empty()) {
                check.Add(node, "'stations' wants an array of station prefixes, e.g. "
                                "[\"lightcontrol/+\"]");
                continue;
            }
            // The list from the file replaces whatever the field starts with; it is not added to
            // it.
            plant.stations.clear();
            for (const toml::node& entry : *array) {
                const auto* text = entry.as_string();
                // The order matters: the null test comes before the text is read, and the
                // emptiness test before front() and back(), which are undefined on an empty
                // string.
                bool ok = text && !text->get().empty() && text->get().size() <= 128 &&
                          text->get().front() != '/' && text->get().back() != '/' &&
                          text->get().find('#') == std::string::npos;
                // '+' only as a whole level.
                for (size_t at = 0;
                     ok && text && (at = text->get().find('+', at)) != std::string::npos; ++at)
                    ok = (at == 0 || text->get()[at - 1] == '/') &&
                         (at + 1 == text->get().size() || text->get()[at + 1] == '/');
                // "lightcontrol/+" passes: its '+' at index 13 follows the '/' at 12 and ends the
                // text. "line+" fails, because the character before its '+' is 'e' and not a '/'.
                if (!ok) {
                    check.Add(entry, "a station prefix is a topic without '#' or a leading or "
                                     "trailing '/', '+' standing for one whole level, e.g. "
                                     "\"lightcontrol/+\"");
                    // Skips this entry alone; the rest of the array is still checked and kept.
                    continue;
                }
                plant.stations.push_back(text->get());
            }
        } else if (name == "max_stations") {
            if (check.Integer(node, name, value)) {
                // Checked before the cast to size_t, where a negative value would turn into a very
                // large limit. The same holds for max_controllers.
                if (value < 1 || value > 10000)
                    check.Add(node, "'max_stations' wants 1 to 10000 stations");
                else
                    plant.maxStations = static_cast<size_t>(value);
            }
        } else if (name == "max_controllers") {
            if (check.Integer(node, name, value)) {
                if (value < 1 || value > 100000)
                    check.Add(node, "'max_controllers' wants 1 to 100000 controllers");
                else
                    plant.maxControllers = static_cast<size_t>(value);
            }
        } else {
            check.Add(key.source(), "unknown key '" + name +
                                        "' in [plant]; keys: stations, max_stations, "
                                        "max_controllers");
        }
    }
}

void ParseStation(const toml::table& table, StationConfig& config, Checker& check) {
    for (auto&& [key, node] : table) {
        const std::string name(key.str());
        std::string text;
        if (name == "listen") {
            // `text` is a scratch value here: the config stores the host and the port apart and
            // not the text as written.
            if (check.Text(node, name, text) &&
                !SplitListen(text, config.listenHost, config.listenPort))
                check.Add(node, "'listen' wants ADDRESS:PORT, e.g. \"127.0.0.1:" +
                                    std::to_string(kDefaultStationPort) + "\"");
        } else if (name == "state_file") {
            check.Text(node, name, config.stateFile);
        } else if (name == "token_file") {
            check.Text(node, name, config.tokenFile);
        } else if (name == "tls_certificate") {
            check.Text(node, name, config.tlsCertificate);
        } else if (name == "tls_key") {
            check.Text(node, name, config.tlsKey);
        } else if (name == "panel_url") {
            // rfind with position 0 can match at the very start alone, which makes it a "begins
            // with" test; a scheme further inside the text does not count.
            if (check.Text(node, name, config.panelUrl) &&
                (config.panelUrl.size() > 256 || (config.panelUrl.rfind("http://", 0) != 0 &&
                                                  config.panelUrl.rfind("https://", 0) != 0)))
                check.Add(node, "'panel_url' wants an http:// or https:// address of at most "
                                "256 characters");
        } else if (name == "allowed_hosts") {
            const toml::array* array = node.as_array();
            if (!array) {
                check.Add(node, "'allowed_hosts' wants an array of host names");
                continue;
            }
            // Entries are judged one by one, and a bad one does not stop the others. The refused
            // characters rule out a port, a path, a whole URL and a bracketed or plain IPv6
            // address, so "station-3.plant" passes and "station-3.plant:80" does not.
            for (const toml::node& entry : *array) {
                const auto* host = entry.as_string();
                if (!host || host->get().empty() ||
                    host->get().find_first_of(" :/[]") != std::string::npos) {
                    check.Add(entry, "'allowed_hosts' entries are host names without a port, "
                                     "e.g. \"station-3.plant\"");
                    continue;
                }
                config.allowedHosts.push_back(host->get());
            }
        } else if (name == "name") {
            if (check.Text(node, name, config.name) && !TopicName(config.name))
                check.Add(node, "'name' wants 1 to 64 letters, digits, '.', '_' or '-'");
        } else if (name == "log_level") {
            // ParseLevel writes the level into the config itself; `text` is kept for the message
            // when it does not know the word.
            if (check.Text(node, name, text) && !CStationLog::ParseLevel(text, config.logLevel))
                check.Add(node,
                          "unknown log level '" + text + "'; levels: debug, info, warn, error");
        } else if (name == "probe_interval") {
            const auto* number = node.as_floating_point();
            const auto* whole = node.as_integer();
            // Takes 2 as well as 2.5. Any other type becomes -1, which falls below the range, so a
            // wrong type and a negative number share one message.
            const double value = number  ? number->get()
                                 : whole ? static_cast<double>(whole->get())
                                         : -1.0;
            if (value < 0.0 || value > 3600.0)
                check.Add(node, "'probe_interval' wants seconds from 0 (off) to 3600");
            else
                config.probeSeconds = value;
        } else if (name == "max_event_streams") {
            // An open stream holds no thread, only its connection and its unsent events.
            const auto* whole = node.as_integer();
            // The null test must stand first, since as_integer gives null for other types; the
            // range test must precede the cast, since the TOML value has 64 bits and the field is
            // an int.
            if (!whole || whole->get() < 1 || whole->get() > 4096)
                check.Add(node, "'max_event_streams' wants a whole number from 1 to 4096");
            else
                config.maxEventStreams = static_cast<int>(whole->get());
        } else if (name == "connections_per_address") {
            const auto* whole = node.as_integer();
            if (!whole || whole->get() < 1 || whole->get() > 65536)
                check.Add(node, "'connections_per_address' wants a whole number from 1 to 65536");
            else
                config.connectionsPerAddress = static_cast<int>(whole->get());
        } else {
            check.Add(key.source(), "unknown key '" + name +
                                        "' in [station]; keys: listen, state_file, token_file, "
                                        "allowed_hosts, tls_certificate, tls_key, log_level, "
                                        "probe_interval, max_event_streams, "
                                        "connections_per_address, name, panel_url");
        }
    }
}

// Channel arrays: one entry per channel, checked against the model's channels and range.
template <class Take>
void ParseChannelArray(const toml::node& node, const std::string& key,
                       const LightControlModel* model, Checker& check, Take take) {
    // `take` is called with the index and the node of each entry within the model's channels, and
    // it does the checking of the entry's type. An array shorter than the channel count is fine:
    // the channels left out keep the defaults ParseController gave them.
    const toml::array* array = node.as_array();
    if (!array) {
        check.Add(node, "'" + key + "' must be an array, one entry per channel");
        return;
    }
    for (size_t i = 0; i < array->size(); ++i) {
        const toml::node& entry = *array->get(i);
        // Stops at the first entry too many, so an array far too long gives one error and not one
        // per entry. For a model with 4 channels the fifth entry has i = 4 and is reported against
        // channels 0-3; the four before it were already taken. Without a known model there is
        // nothing to compare with, and every entry goes to `take`.
        if (model && static_cast<int>(i) >= model->channels) {
            check.Add(entry, "channel " + std::to_string(i) + " is beyond the range of " +
                                 model->name + ", which has channels 0-" +
                                 std::to_string(model->channels - 1));
            return;
        }
        take(static_cast<int>(i), entry);
    }
}

// Reads one [[controller]] table and appends it to the config. `index` counts from 0 while the
// messages count from 1. `names` is shared by the calls for all controllers and maps each accepted
// name to the place it was first given.
void ParseController(const toml::table& table, size_t index, StationConfig& config,
                     std::map<std::string, toml::source_region>& names, Checker& check) {
    ControllerConfig c;
    c.line = static_cast<int>(table.source().begin.line);
    // The model first: the other keys are checked against it.
    const toml::node* modelNode = table.get("model");
    std::string modelName;
    if (!modelNode) {
        check.Add(table, "controller " + std::to_string(index + 1) +
                             " has no 'model'; models: " + CStationConfig::ModelList());
    } else if (check.Text(*modelNode, "model", modelName)) {
        // The model stays null when the name is unknown. Checks that depend on it begin with a
        // test of c.model and are skipped then, so one wrong model name does not bring a row of
        // follow-on errors. A known model without a driver in this build is an error too, but
        // stays set, so the other keys are still checked against it.
        c.model = CLightControlModels::Find(modelName.c_str());
        if (!c.model)
            check.Add(*modelNode, "unknown model '" + modelName +
                                      "'; known models: " + CStationConfig::ModelList());
        else if (!c.model->create)
            check.Add(*modelNode,
                      std::string("the driver for ") + c.model->name + " is not in this build");
    }
    if (const toml::node* nameNode = table.get("name")) {
        if (check.Text(*nameNode, "name", c.name)) {
            // The length is tested here and the characters in the loop; once false, `plain` stays
            // false. For an empty name the loop does not run and the first test decides.
            bool plain = !c.name.empty() && c.name.size() <= 64;
            for (char ch : c.name)
                plain = plain && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' ||
                                  ch == '_' || ch == '.');
            // Looked up before anything is stored, so the error for a duplicate can give the
            // position of the first. A name enters the map when it is well formed and new, and a
            // malformed one is reported for its form alone.
            auto first = names.find(c.name);
            if (!plain)
                check.Add(*nameNode, "controller name '" + c.name +
                                         "' must be 1-64 letters, digits, '-', '_' or '.'");
            else if (first != names.end())
                check.Add(*nameNode, "duplicate controller name '" + c.name + "' (first at line " +
                                         std::to_string(first->second.begin.line) + ", column " +
                                         std::to_string(first->second.begin.column) + ")");
            else
                names[c.name] = nameNode->source();
        }
    } else {
        check.Add(table, "controller " + std::to_string(index + 1) + " has no 'name'");
    }
    // False for an unknown model as well as for a network one, which is why the tests for a
    // network model below read `c.model && !serial`. When it is true, c.model is certainly not
    // null.
    const bool serial = c.model && c.model->transport == LightControlTransport::Serial;
    const int channels = c.model ? c.model->channels : 0;
    // One slot per channel, with -1 for "not given in the file"; a given level replaces it, and a
    // given on/off becomes 1 or 0. An unknown model has 0 channels here, so the lists stay empty.
    c.startLevels.assign(static_cast<size_t>(channels), -1);
    c.startOn.assign(static_cast<size_t>(channels), -1);
    // Default names, ch0, ch1 and so on; a "channels" array then overwrites as many as it has
    // entries.
    for (int ch = 0; ch < channels; ++ch)
        c.channelNames.push_back("ch" + std::to_string(ch));
    // Set by port, device or address even when the value is refused, so the check after the loop
    // complains of a missing location just when none of the three keys is there.
    const toml::node* whereNode = nullptr;
    for (auto&& [key, node] : table) {
        const std::string name(key.str());
        long long number = 0;
        if (name == "model" || name == "name") {
            continue;
        } else if (name == "port") {
            whereNode = &node;
            if (!check.Integer(node, name, number))
                continue;
            // The transport is tested before the range: someone who gave a port to a network model
            // needs to hear about "address", not about the number.
            if (c.model && !serial)
                check.Add(node, std::string(c.model->name) +
                                    " is reached over the network: give address = \"HOST\", "
                                    "not a COM port");
            else if (number < 1 || number > 999999)
                check.Add(node, "'port' is a COM port number from 1");
            else
                c.comPort = static_cast<int>(number);
        } else if (name == "device") {
            whereNode = &node;
            if (!check.Text(node, name, c.devicePath))
                continue;
            // As with port, a wrong kind of location is reported before the form of the value. The
            // empty test guards the look at the first character.
            if (c.model && !serial)
                check.Add(node, std::string(c.model->name) +
                                    " is reached over the network: give address = \"HOST\", "
                                    "not a device");
            else if (c.devicePath.empty() || c.devicePath[0] != '/')
                check.Add(node, "'device' must be an absolute path such as /dev/serial/by-id/...");
        } else if (name == "address") {
            whereNode = &node;
            if (!check.Text(node, name, c.address))
                continue;
            // Reading c.model is allowed without a null test, because `serial` is true for a known
            // model alone.
            if (serial)
                check.Add(node, std::string(c.model->name) +
                                    " is a serial model and needs a port: give port = N (the COM "
                                    "number) or device = \"/dev/...\", not an address");
            else if (c.address.empty())
                check.Add(node, "'address' is empty");
        } else if (name == "baud") {
            if (!check.Integer(node, name, number))
                continue;
            // Here the range comes first, so a number out of range is reported as such whatever
            // the model is.
            if (number < 50 || number > 4000000)
                check.Add(node, "'baud' must be a bit rate from 50 to 4000000");
            else if (c.model && !serial)
                check.Add(node, std::string(c.model->name) + " takes no bit rate");
            else
                c.baud = static_cast<int>(number);
        } else if (name == "restore") {
            check.Boolean(node, name, c.restore);
        } else if (name == "refresh_interval") {
            const auto* fraction = node.as_floating_point();
            const auto* whole = node.as_integer();
            const double value = fraction ? fraction->get()
                                 : whole  ? static_cast<double>(whole->get())
                                          : -1.0;
            // 0 turns the refresh off, and the gap between 0 and 0.1 is refused: 0.05 is an error,
            // 0.1 is taken. A value that is no number arrives as -1 and fails the first test.
            if (value < 0.0 || value > 86400.0 || (value > 0.0 && value < 0.1))
                check.Add(node, "'refresh_interval' wants seconds from 0.1 to 86400 (0: off)");
            else
                c.refreshSeconds = value;
        } else if (name == "status_test_address") {
            if (!check.Text(node, name, c.statusTestAddress))
                continue;
            // The model says whether its status query takes such an address; for one that does
            // not, the key is an error and not silently unused.
            if (c.model && !c.model->statusTestAddress)
                check.Add(node, std::string(c.model->name) +
                                    " takes no 'status_test_address': its status query does not "
                                    "connect to a test address");
            else if (c.statusTestAddress.empty() || c.statusTestAddress.size() > 253 ||
                     c.statusTestAddress.find_first_of(" \t/:") != std::string::npos)
                check.Add(node, "'status_test_address' wants an IPv4 address or host name "
                                "without a port, e.g. \"192.168.1.88\"");
        } else if (name == "channels") {
            // The test `ch < channels` in these three handlers matters when the model is unknown:
            // ParseChannelArray then passes every entry and the lists have no slots. The entries
            // are still checked for type and length, but nothing is stored.
            ParseChannelArray(node, name, c.model, check, [&](int ch, const toml::node& entry) {
                std::string text;
                if (check.Text(entry, "channels", text)) {
                    if (text.empty() || text.size() > 40)
                        check.Add(entry, "a channel name has 1 to 40 characters");
                    else if (ch < channels)
                        c.channelNames[static_cast<size_t>(ch)] = text;
                }
            });
        } else if (name == "levels") {
            ParseChannelArray(node, name, c.model, check, [&](int ch, const toml::node& entry) {
                long long level = 0;
                if (!check.Integer(entry, "levels", level))
                    return;
                // The limits are the model's own and both ends count as inside. The comparison is
                // made on the long long, so the cast to int below handles a level already known to
                // be in range.
                if (c.model && (level < c.model->levelMin || level > c.model->levelMax))
                    check.Add(entry, "level " + std::to_string(level) + " is outside the range " +
                                         std::to_string(c.model->levelMin) + "-" +
                                         std::to_string(c.model->levelMax) + " of " +
                                         c.model->name);
                else if (ch < channels)
                    c.startLevels[static_cast<size_t>(ch)] = static_cast<int>(level);
            });
        } else if (name == "on") {
            ParseChannelArray(node, name, c.model, check, [&](int ch, const toml::node& entry) {
                bool on = false;
                // Boolean runs first, so its type error is added whether or not there is a slot
                // for the channel.
                if (check.Boolean(entry, "on", on) && ch < channels)
                    c.startOn[static_cast<size_t>(ch)] = on ? 1 : 0;
            });
        } else {
            check.Add(key.source(), "unknown key '" + name +
                                        "' in [[controller]]; keys: name, model, port, device, "
                                        "address, baud, channels, levels, on, restore, "
                                        "refresh_interval, status_test_address");
        }
    }
    // Skipped for an unknown model, since the advice depends on the transport: a serial model is
    // told of port and device, a network model of address.
    if (c.model && !whereNode)
        check.Add(table, "controller '" + c.name + "' says nowhere where it is: give " +
                             (serial ? "port = N (the COM number) or device = \"/dev/...\""
                                     : "address = \"HOST\""));
    // comPort is set for an accepted port alone, so a refused one does not bring this error as
    // well. A device path that is not empty came from the "device" key, so the lookup finds a
    // node.
    if (c.comPort && !c.devicePath.empty())
        check.Add(*table.get("device"), "give either port or device, not both");
    // Added even when errors were found, so that a recipe naming this controller does not also get
    // an error that it is not configured. `c` must not be used after the move.
    config.controllers.push_back(std::move(c));
}

// [recipe.NAME] tables: CONTROLLER.CHANNEL = { level = N, on = BOOL }, each checked against the
// controllers parsed before and, through the command layer, against each one's model.
void ParseRecipes(const toml::node& node, StationConfig& config, Checker& check) {
    const toml::table* recipes = node.as_table();
    if (!recipes) {
        check.Add(node, "recipes are tables: [recipe.NAME]");
        return;
    }
    // Each recipe is built in a local and joins the config at the end of the loop when nothing in
    // it was refused. A bad name or a value that is no table drops it at once.
    for (auto&& [key, value] : *recipes) {
        Recipe recipe;
        recipe.name = std::string(key.str());
        recipe.configured = true;
        recipe.line = static_cast<int>(key.source().begin.line);
        const toml::table* table = value.as_table();
        if (!CStationRecipe::ValidName(recipe.name)) {
            check.Add(key.source(), "recipe name '" + recipe.name +
                                        "' must be 1-64 letters, digits, '-', '_' or '.'");
            continue;
        }
        if (!table) {
            check.Add(value,
                      "recipe '" + recipe.name + "' must be a table: [recipe." + recipe.name + "]");
            continue;
        }
        // Turns false at the first fault but does not end the checking, so the remaining
        // controllers and channels of the recipe still get their errors.
        bool sound = true;
        for (auto&& [controllerKey, channelsNode] : *table) {
            RecipePart part;
            part.controller = std::string(controllerKey.str());
            // Points into config.controllers, which does not grow while recipes are parsed, so the
            // pointer stays valid. That is one more reason for Parse to call this after the last
            // controller.
            const ControllerConfig* controller = nullptr;
            for (const ControllerConfig& c : config.controllers)
                if (c.name == part.controller)
                    controller = &c;
            // The message lists the configured names, so a typing error is easy to spot.
            if (!controller) {
                std::string names;
                for (const ControllerConfig& c : config.controllers)
                    names += (names.empty() ? "" : ", ") + c.name;
                check.Add(controllerKey.source(),
                          "recipe '" + recipe.name + "' names controller '" + part.controller +
                              "', which is not configured; controllers: " + names);
                sound = false;
                continue;
            }
            const toml::table* channels = channelsNode.as_table();
            if (!channels) {
                check.Add(channelsNode, "in recipe '" + recipe.name + "', '" + part.controller +
                                            "' wants its channels: " + part.controller +
                                            ".CHANNEL = { level = N, on = true }");
                sound = false;
                continue;
            }
            // Soundness of this controller's part alone; it decides whether the check over the
            // whole part below makes sense, and then feeds into `sound`.
            bool partSound = true;
            std::map<int, toml::source_region> given; // channel: where it was given
            for (auto&& [channelKey, entryNode] : *channels) {
                ChannelSetting setting;
                std::string reason;
                // Turns the key into a channel number with the help of the controller's settings,
                // or gives the reason why it cannot. TOML itself refuses a repeated key, so a
                // duplicate found further down means two different keys that lead to the same
                // channel.
                if (!CStationRecipe::ChannelOf(std::string(channelKey.str()), *controller,
                                               setting.channel, reason)) {
                    check.Add(channelKey.source(), reason);
                    partSound = false;
                    continue;
                }
                const toml::table* entry = entryNode.as_table();
                if (!entry) {
                    check.Add(entryNode, "a recipe's channel wants { level = N, on = true|false }");
                    partSound = false;
                    continue;
                }
                // Cleared by a wrong type or an unknown field. The loop still goes through the
                // other fields, so both faults of an entry with two are reported.
                bool fieldsRead = true;
                for (auto&& [field, fieldNode] : *entry) {
                    const std::string name(field.str());
                    bool on = false;
                    if (name == "level") {
                        // Whole numbers and fractions are both kept as a double here; whether the
                        // model can take the value is left to SettingAccepted.
                        const auto* fraction = fieldNode.as_floating_point();
                        const auto* whole = fieldNode.as_integer();
                        if (fraction)
                            setting.level = fraction->get();
                        else if (whole)
                            setting.level = static_cast<double>(whole->get());
                        else {
                            fieldsRead = false;
                            check.Add(fieldNode, "'level' must be a number");
                        }
                    } else if (name == "on") {
                        if (check.Boolean(fieldNode, name, on))
                            setting.on = on;
                        else
                            fieldsRead = false;
                    } else {
                        fieldsRead = false;
                        check.Add(field.source(), "unknown key '" + name +
                                                      "' in a recipe's channel; keys: level, on");
                    }
                }
                // A half-read setting is not passed on: judged without its missing field, it could
                // bring a second, misleading error.
                if (!fieldsRead) {
                    partSound = false;
                    continue;
                }
                // The table is in key order: the one later in the file is the second.
                auto first = given.find(setting.channel);
                if (first != given.end()) {
                    const bool later = first->second.begin < channelKey.source().begin;
                    check.Add(later ? channelKey.source() : first->second,
                              "channel " + std::to_string(setting.channel) + " of '" +
                                  part.controller + "' is given twice in recipe '" + recipe.name +
                                  "' (first at line " +
                                  std::to_string(later ? first->second.begin.line
                                                       : channelKey.source().begin.line) +
                                  ")");
                } else if (!CStationRecipe::SettingAccepted(*controller->model, setting, reason)) {
                    check.Add(entryNode, reason);
                } else {
                    // Accepted settings alone are remembered, so a channel refused before does not
                    // make a later, good entry a duplicate. The `continue` is what keeps this path
                    // away from the line after the chain, which marks the part as unsound.
                    given[setting.channel] = channelKey.source();
                    part.channels.push_back(setting);
                    continue;
                }
                partSound = false;
            }
            // The table came in key order, where "10" stands before "2"; this puts the channels in
            // numeric order. Duplicates were kept out above, so no two compare equal.
            std::sort(part.channels.begin(), part.channels.end(),
                      [](const ChannelSetting& a, const ChannelSetting& b) {
                          return a.channel < b.channel;
                      });
            std::string reason;
            // Asked of sound parts alone, since this check looks at the channels together and a
            // refused one would be missing from the picture. It needs the complete list, so it
            // cannot move into the loop.
            if (partSound &&
                !CStationRecipe::OneValueWhereShared(*controller->model, part, reason)) {
                check.Add(channelsNode, reason);
                partSound = false;
            }
            sound = sound && partSound;
            // A controller given with an empty table adds no part, which leaves the test below to
            // notice a recipe that sets nothing at all.
            if (!part.channels.empty())
                recipe.controllers.push_back(std::move(part));
        }
        // Tested for sound recipes alone: one whose channels were all refused already has errors
        // that say why it is empty.
        if (sound && recipe.controllers.empty()) {
            check.Add(value, "recipe '" + recipe.name + "' sets nothing");
            sound = false;
        }
        if (sound)
            config.recipes.push_back(std::move(recipe));
    }
}

} // namespace

// The registry's model names in its own order, joined with commas, for the messages about a
// missing or unknown model.
std::string CStationConfig::ModelList() {
    std::string list;
    for (size_t i = 0; i < CLightControlModels::Count(); ++i)
        list += std::string(list.empty() ? "" : ", ") + CLightControlModels::At(i)->name;
    return list;
}

// Compares every setting ParseController reads, but not `line`: a table that merely moved within
// the file is still the same controller. Models are compared by pointer, which works because Find
// hands out entries of the registry. A new setting must be added here, or a change to it would go
// unnoticed.
bool CStationConfig::SameController(const ControllerConfig& a, const ControllerConfig& b) {
    return a.name == b.name && a.model == b.model && a.comPort == b.comPort &&
           a.devicePath == b.devicePath && a.address == b.address && a.baud == b.baud &&
           a.channelNames == b.channelNames && a.startLevels == b.startLevels &&
           a.startOn == b.startOn && a.restore == b.restore &&
           a.refreshSeconds == b.refreshSeconds && a.statusTestAddress == b.statusTestAddress;
}

// Gives the keys whose values differ, in the fixed order of the calls below; the list is empty
// when none of them changed. Settings not compared here, such as log_level and panel_url, do not
// appear in it, so a new key that needs a restart has to be added.
std::vector<std::string> CStationConfig::RestartNeeded(const StationConfig& running,
                                                       const StationConfig& next) {
    std::vector<std::string> keys;
    auto differs = [&](bool different, const char* key) {
        if (different)
            keys.push_back(key);
    };
    differs(running.listenHost != next.listenHost || running.listenPort != next.listenPort,
            "listen");
    differs(running.tokenFile != next.tokenFile, "token_file");
    differs(running.tlsCertificate != next.tlsCertificate, "tls_certificate");
    differs(running.tlsKey != next.tlsKey, "tls_key");
    differs(running.allowedHosts != next.allowedHosts, "allowed_hosts");
    differs(running.maxEventStreams != next.maxEventStreams, "max_event_streams");
    differs(running.stateFile != next.stateFile, "state_file");
    differs(running.name != next.name, "name");
    differs(running.probeSeconds != next.probeSeconds, "probe_interval");
    const MqttConfig& a = running.mqtt;
    const MqttConfig& b = next.mqtt;
    // Any difference in the broker settings gives the one entry "mqtt". Parse has filled in the
    // defaults by then, so renaming a station that gives neither client_id nor prefix changes both
    // of these and reports "mqtt" beside "name". The line number is left out, since moving the
    // table changes nothing.
    differs(a.enabled != b.enabled || a.host != b.host || a.port != b.port ||
                a.clientId != b.clientId || a.passwordFile != b.passwordFile ||
                a.tlsCa != b.tlsCa || a.tlsCert != b.tlsCert || a.tlsKey != b.tlsKey ||
                a.prefix != b.prefix || a.queueLimit != b.queueLimit,
            "mqtt");
    return keys;
}

bool CStationConfig::IsLoopback(const std::string& host) {
    // A name is asked of the resolver: "127.example" may lead anywhere.
    return lcwin::ResolvesOnlyToLoopback(host);
}

// Returns true when no error was found. Both outputs are replaced, whatever they held. On false
// the config may be partly filled and still hold refused values, so it is not to be used.
bool CStationConfig::Parse(const std::string& text, StationConfig& config,
                           std::vector<ConfigError>& errors) {
    errors.clear();
    config = StationConfig();
    Checker check(errors);
    toml::table root;
    // A syntax error leaves no tree to check, so it is the one error returned, and the config then
    // holds just its defaults.
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        check.Add(e.source(), std::string(e.description()));
        return false;
    }
    std::map<std::string, toml::source_region> names;
    const toml::node* stationNode = nullptr;
    const toml::node* recipesNode = nullptr; // parsed after every controller
    // toml++ keeps a table in key order, not file order, so nothing in this loop may rely on what
    // was written first. The recipes node is set aside to make their place after the controllers
    // explicit.
    for (auto&& [key, node] : root) {
        const std::string name(key.str());
        if (name == "station") {
            // Kept even if it is no table, as the checks after the loop use it to find the
            // position of a key; they test for a table again.
            stationNode = &node;
            if (const toml::table* table = node.as_table())
                ParseStation(*table, config, check);
            else
                check.Add(node, "'station' must be a table: [station]");
        } else if (name == "mqtt") {
            if (const toml::table* table = node.as_table())
                ParseMqtt(*table, config.mqtt, check);
            else
                check.Add(node, "'mqtt' must be a table: [mqtt]");
        } else if (name == "plant") {
            if (const toml::table* table = node.as_table())
                ParsePlant(*table, config.plant, check);
            else
                check.Add(node, "'plant' must be a table: [plant]");
        } else if (name == "controller") {
            const toml::array* array = node.as_array();
            // A single [controller] table is no array and is refused here. The second test makes
            // sure every element is a table, which the dereference in the loop below needs.
            if (!array || !array->is_array_of_tables()) {
                check.Add(node, "controllers are tables: [[controller]]");
                continue;
            }
            for (size_t i = 0; i < array->size(); ++i)
                ParseController(*array->get(i)->as_table(), i, config, names, check);
        } else if (name == "recipe") {
            recipesNode = &node;
        } else {
            check.Add(key.source(), "unknown table or key '" + name +
                                        "'; the file has [station], [mqtt], [plant], "
                                        "[[controller]] and [recipe.NAME] tables");
        }
    }
    if (recipesNode)
        ParseRecipes(*recipesNode, config, check);
    // A station that only shows the plant may have no controller of its own.
    if (config.controllers.empty() && errors.empty() && !config.plant.enabled)
        errors.push_back({1, 1, "no controller: add a [[controller]] table"});
    // Appended directly, since the config has kept the line number but no source region for the
    // Checker to read.
    if (config.plant.enabled && !config.mqtt.enabled)
        errors.push_back({config.plant.line, 1,
                          "[plant] follows the broker of [mqtt]: add an "
                          "[mqtt] table with broker = \"HOST:PORT\""});
    // Works on the final address, so a default host is tested as well as a given one. Beyond
    // loopback other machines can reach the station, and a token is then required.
    if (!CStationConfig::IsLoopback(config.listenHost) && config.tokenFile.empty()) {
        const toml::node* listen = stationNode && stationNode->as_table()
                                       ? stationNode->as_table()->get("listen")
                                       : nullptr;
        ConfigError e{1, 1,
                      "listening on " + config.listenHost +
                          " (not loopback) needs token_file in [station]"};
        if (listen) {
            e.line = static_cast<int>(listen->source().begin.line);
            e.column = static_cast<int>(listen->source().begin.column);
        }
        errors.push_back(e);
    }
    // HTTPS needs the certificate and its key together, so one without the other is an error; both
    // absent is fine.
    if (config.tlsCertificate.empty() != config.tlsKey.empty()) {
        const toml::table* table = stationNode ? stationNode->as_table() : nullptr;
        // Points at the key that is there, since the absent one has no position. With both lookups
        // empty the error stays at 1:1.
        const toml::node* given =
            table ? (table->get("tls_certificate") ? table->get("tls_certificate")
                                                   : table->get("tls_key"))
                  : nullptr;
        ConfigError e{1, 1, "HTTPS wants both tls_certificate and tls_key in [station]"};
        if (given) {
            e.line = static_cast<int>(given->source().begin.line);
            e.column = static_cast<int>(given->source().begin.column);
        }
        errors.push_back(e);
    }
    // The name has to be settled before the two defaults below, which are built from it. With name
    // "station-3" and nothing else given, the client id becomes "station-3" and the prefix
    // "lightcontrol/station-3".
    if (config.name.empty())
        config.name = MachineName();
    if (config.mqtt.clientId.empty())
        config.mqtt.clientId = config.name;
    if (config.mqtt.prefix.empty())
        config.mqtt.prefix = "lightcontrol/" + config.name;
    // Errors were added in key order, with the checks across tables last; this puts them in the
    // order of the file. The stable sort keeps errors at the same position in the order they were
    // found.
    std::stable_sort(errors.begin(), errors.end(), [](const ConfigError& a, const ConfigError& b) {
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    return errors.empty();
}

bool CStationConfig::Load(const std::string& path, StationConfig& config,
                          std::vector<ConfigError>& errors) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Position 0:0 marks an error that belongs to no place in the text. Parse is not called in
        // this case, so `config` keeps what it held before.
        errors = {{0, 0, "cannot read the file"}};
        return false;
    }
    // The whole file goes into memory first because Parse works on one text; the result and both
    // outputs are then those of Parse.
    std::ostringstream text;
    text << in.rdbuf();
    return Parse(text.str(), config, errors);
}

// Writes one line per error in the form compilers use, so editors can jump to the place:
// "station.toml:12:5: 'baud' must be a whole number". Each line ends in a newline, and no errors
// give an empty text.
std::string CStationConfig::Format(const std::string& path,
                                   const std::vector<ConfigError>& errors) {
    std::string out;
    for (const ConfigError& e : errors)
        out += path + ":" + std::to_string(e.line) + ":" + std::to_string(e.column) + ": " +
               e.message + "\n";
    return out;
}

} // namespace lcstation
