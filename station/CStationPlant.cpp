/*
 * Keeps an in-memory table of stations and their controllers from the messages on the watched
 * topics, and gives it out as JSON. Take sorts a message by its topic, checks the payload and lets
 * one of three readers change a copy of the entry, which replaces the old one only when the whole
 * message was good. Changed prefixes collect in a set that the thread started by Start turns into
 * "plant" events, while SnapshotJson gives the full table on request. One mutex guards the table,
 * the counts and the set, so the private helpers that touch them expect the caller to hold it.
 */
#include "station/CStationPlant.h"

#include "station/CStationCommandBody.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

namespace lcstation {

using nlohmann::json;

namespace {

constexpr size_t kNameLimit = 64;     // station and controller names, models, versions
constexpr size_t kTextLimit = 256;    // errors, faults, panel addresses
constexpr size_t kListLimit = 256;    // controllers a station's state may name
constexpr size_t kFlushStations = 32; // stations one "plant" event carries; more: a resync
constexpr int kGatherMs = 200;        // changes gathered before they go to the hub

// A topic level: no separator or wildcard, at most kNameLimit bytes.
bool Level(const std::string& text) {
    return !text.empty() && text.size() <= kNameLimit &&
           text.find_first_of("/+#") == std::string::npos;
}

// Whether a topic matches a filter whose '+' stand for one level each ('#' is not used).
bool Matches(const std::string& filter, const std::string& topic) {
    size_t f = 0, t = 0;
    // The bounds include the end, so an empty last level is compared too: "a/" has the levels "a"
    // and "".
    while (f <= filter.size() && t <= topic.size()) {
        const size_t fEnd = std::min(filter.find('/', f), filter.size());
        const size_t tEnd = std::min(topic.find('/', t), topic.size());
        const std::string fLevel = filter.substr(f, fEnd - f);
        if (fLevel != "+" && fLevel != topic.substr(t, tEnd - t))
            return false;
        // Both texts must end at the same level. The filter "plant/+" against "plant/a/b" reaches
        // its end at "a" while the topic goes on, so there is no match.
        if (fEnd == filter.size() || tEnd == topic.size())
            return fEnd == filter.size() && tEnd == topic.size();
        f = fEnd + 1;
        t = tEnd + 1;
    }
    return false;
}

// Cuts by bytes, so a multi-byte character may be split. The JSON writers below therefore dump
// with the replace handler, as the strict one would throw on the broken sequence.
std::string Cut(const std::string& text, size_t limit) {
    return text.size() <= limit ? text : text.substr(0, limit);
}

// The fields of a payload, each read only when of its type; a field of another type is a
// refusal of the whole payload (`bad` names it).
class Fields {
public:
    Fields(const json& object, std::string& bad) : m_object(object), m_bad(bad) {}

    bool Has(const char* key) const { return m_object.contains(key); }
    // A missing key or a null leaves `out` as it was; a caller for whom null means "none" has to
    // clear it first.
    void Text(const char* key, std::string& out, size_t limit) {
        const json* v = Find(key);
        if (!v || v->is_null())
            return;
        if (!v->is_string())
            return Bad(key);
        out = Cut(v->get<std::string>(), limit);
    }
    void Bool(const char* key, bool& out) {
        const json* v = Find(key);
        if (!v)
            return;
        if (!v->is_boolean())
            return Bad(key);
        out = v->get<bool>();
    }
    // Null clears the value, while a missing key keeps the earlier one. Bool above has no such
    // state and takes null for a wrong type.
    void OptBool(const char* key, std::optional<bool>& out) {
        const json* v = Find(key);
        if (!v)
            return;
        if (v->is_null())
            out.reset();
        else if (v->is_boolean())
            out = v->get<bool>();
        else
            Bad(key);
    }
    void Number(const char* key, std::optional<double>& out) {
        const json* v = Find(key);
        if (!v)
            return;
        if (v->is_null())
            out.reset();
        else if (v->is_number() && std::isfinite(v->get<double>()))
            out = v->get<double>();
        else
            Bad(key);
    }
    // Only numbers written as integers pass: 5 is taken, 5.0 is refused.
    void Whole(const char* key, long long& out) {
        const json* v = Find(key);
        if (!v || v->is_null())
            return;
        if (!v->is_number_integer())
            return Bad(key);
        out = v->get<long long>();
    }
    // Null comes back both for a missing key and for a wrong type; only the second sets `bad`, so
    // callers go on reading and check `bad` at the end.
    const json* Object(const char* key) {
        const json* v = Find(key);
        if (v && !v->is_object()) {
            Bad(key);
            return nullptr;
        }
        return v;
    }
    const json* Array(const char* key) {
        const json* v = Find(key);
        if (v && !v->is_array()) {
            Bad(key);
            return nullptr;
        }
        return v;
    }

private:
    const json* Find(const char* key) const {
        const auto it = m_object.find(key);
        return it == m_object.end() ? nullptr : &*it;
    }
    // Keeps the first wrong field only. Readers of nested objects share the same string, so one
    // bad field in a channel refuses the whole message.
    void Bad(const char* key) {
        if (m_bad.empty())
            m_bad = std::string("'") + key + "' has the wrong type";
    }
    const json& m_object;
    std::string& m_bad;
};

// A message not taken, and which count it joins (thrown by the readers of the table).
struct NotTaken {
    enum Count { Refused, Ignored, OverCap } count;
    std::string reason;
};

[[noreturn]] void Refused(const std::string& reason) {
    throw NotTaken{NotTaken::Refused, reason};
}

json Optional(const std::optional<double>& value) {
    return value ? json(*value) : json(nullptr);
}

} // namespace

CStationPlant::CStationPlant(PlantConfig config, CStationEvents& events, CStationLog& log)
    : m_config(std::move(config)), m_events(events), m_log(log) {}

// The thread runs on this object's members and must have ended before they go; destroying a
// joinable std::thread would also end the process.
CStationPlant::~CStationPlant() {
    Stop();
}

void CStationPlant::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second call while the thread exists does nothing. After Stop the thread is no longer
    // joinable, and resetting m_stop lets it start again.
    if (m_thread.joinable())
        return;
    m_stop = false;
    m_thread = std::thread([this] { Flush(); });
}

void CStationPlant::Stop() {
    {
        // The lock is released before the join: Flush needs the mutex to wake and see m_stop, so
        // joining with it held would deadlock. Changes still being gathered are not published.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

// Three filters per configured prefix: "plant/+" gives "plant/+/state",
// "plant/+/controllers/+/state" and "plant/+/controllers/+/events".
std::vector<std::string> CStationPlant::Filters() const {
    std::vector<std::string> filters;
    for (const std::string& prefix : m_config.stations)
        for (const char* tail : {"/state", "/controllers/+/state", "/controllers/+/events"})
            filters.push_back(prefix + tail);
    return filters;
}

bool CStationPlant::Watched(const std::string& prefix) const {
    for (const std::string& filter : m_config.stations)
        if (Matches(filter, prefix))
            return true;
    return false;
}

// Works from the end of the topic, since a prefix may itself have several levels. The out
// parameters may be filled even when the result is None, so the kind has to be checked first.
CStationPlant::Kind CStationPlant::Classify(const std::string& topic, std::string& prefix,
                                            std::string& controller) const {
    static const std::string kControllers = "/controllers/";
    Kind kind = Kind::None;
    std::string rest;
    for (const auto& [tail, what] : {std::make_pair(std::string("/state"), Kind::StationState),
                                     std::make_pair(std::string("/events"), Kind::ControllerEvent)})
        if (topic.size() > tail.size() &&
            topic.compare(topic.size() - tail.size(), tail.size(), tail) == 0) {
            rest = topic.substr(0, topic.size() - tail.size());
            kind = what;
        }
    if (kind == Kind::None)
        return kind;
    // PREFIX/controllers/NAME/state is a controller's; PREFIX/state the station's.
    const size_t slash = rest.rfind('/');
    // The last slash must close a "/controllers/" of 13 characters. For
    // "hall/controllers/ring/state" the rest is "hall/controllers/ring" with its last slash at 16,
    // so the comparison starts at 16 - 12 = 4 and gives the controller "ring" and the prefix
    // "hall".
    const bool underControllers =
        slash != std::string::npos && slash >= kControllers.size() - 1 &&
        rest.compare(slash - (kControllers.size() - 1), kControllers.size(), kControllers) == 0;
    if (underControllers) {
        controller = rest.substr(slash + 1);
        prefix = rest.substr(0, slash - (kControllers.size() - 1));
        // "/state" was first taken for a station's; only the level above the name tells the two
        // apart.
        if (kind == Kind::StationState)
            kind = Kind::ControllerState;
        if (!Level(controller) || prefix.empty())
            return Kind::None;
    } else {
        // Events are known for controllers only, so "hall/events" is ignored.
        if (kind == Kind::ControllerEvent)
            return Kind::None;
        prefix = rest;
    }
    return Watched(prefix) ? kind : Kind::None;
}

// The limiter decides only whether a line is written; the counts in Take rise for every refused
// message.
void CStationPlant::Refuse(const std::string& topic, const std::string& reason) {
    std::string note;
    if (m_limiter.Allow(note))
        m_log.Warn("plant", "refused a message on " + Cut(topic, 120) + ": " + reason + note);
}

// The cap stops new prefixes only; a known station is still found when the table is full. A new
// entry starts empty, and Take removes it again if the message does not fill it.
CStationPlant::Station* CStationPlant::FindOrAdd(const std::string& prefix) {
    auto it = m_stations.find(prefix);
    if (it != m_stations.end())
        return &it->second;
    if (m_stations.size() >= m_config.maxStations)
        return nullptr;
    return &m_stations[prefix];
}

void CStationPlant::Take(const std::string& topic, const char* payload, size_t size) {
    std::string prefix, name;
    // Needs no lock, as it reads only the configuration and its arguments.
    const Kind kind = Classify(topic, prefix, name);
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_counts.messages;
    if (kind == Kind::None) {
        ++m_counts.ignored;
        return;
    }
    // A cleared retained state: the station (with its controllers) or the controller is gone.
    if (size == 0) {
        auto it = m_stations.find(prefix);
        // Clearing something unknown changes nothing. An empty event is dropped here too, because
        // only a state can be cleared.
        if (it == m_stations.end() || kind == Kind::ControllerEvent)
            return;
        if (kind == Kind::StationState)
            m_stations.erase(it);
        else
            it->second.controllers.erase(name);
        // After a station was erased its prefix is still marked: Flush then fails to find it in
        // the table and lists it under "removed".
        MarkDirty(prefix);
        m_wake.notify_all();
        return;
    }
    std::string reason;
    NotTaken::Count count = NotTaken::Refused;
    json value;
    // The order matters: the size is checked before the text is scanned for depth, and the depth
    // before the parser builds any values.
    if (size > kPlantPayloadLimit)
        reason = "the payload of " + std::to_string(size) + " bytes is over the limit of " +
                 std::to_string(kPlantPayloadLimit);
    else if (CStationCommandBody::JsonDepth(payload, size) > kPlantPayloadDepth)
        reason = "nested deeper than " + std::to_string(kPlantPayloadDepth) + " levels";
    else {
        // With exceptions off, malformed text gives a discarded value, which is no object either,
        // so the one test below covers both cases.
        value = json::parse(payload, payload + size, nullptr, false);
        if (!value.is_object())
            reason = "not a JSON object";
    }
    // The station is looked up only once the payload has passed, so a malformed message takes no
    // place under max_stations.
    Station* station = reason.empty() ? FindOrAdd(prefix) : nullptr;
    if (reason.empty() && !station) {
        reason = "more than max_stations = " + std::to_string(m_config.maxStations) + " stations";
        count = NotTaken::OverCap;
    }
    if (station) {
        // The readers commit as their last step, so whatever they throw leaves the station as it
        // was.
        try {
            if (kind == Kind::StationState)
                TakeStation(*station, value);
            else if (kind == Kind::ControllerState)
                TakeController(*station, name, value);
            else
                TakeEvent(*station, name, value);
        } catch (const NotTaken& e) {
            reason = e.reason;
            count = e.count;
        } catch (const std::exception& e) { // a value the checks above let through by mistake
            reason = e.what();
        }
        // A station made for a message not taken holds nothing: it is not kept.
        if (!station->online && !station->listed && station->controllers.empty())
            m_stations.erase(prefix);
        else if (reason.empty())
            MarkDirty(prefix);
    }
    if (!reason.empty()) {
        (count == NotTaken::Ignored   ? m_counts.ignored
         : count == NotTaken::OverCap ? m_counts.overCap
                                      : m_counts.refused)++;
        // The log is written without the table's lock, so a slow write does not hold up Flush or a
        // snapshot.
        lock.unlock();
        if (count != NotTaken::Ignored) // an event before its state is no fault of anyone's
            Refuse(topic, reason);
        return;
    }
    m_wake.notify_all();
}

// Fields missing from the message keep their earlier values, except the panel address, which is
// cleared. `next` replaces the station only at the end.
void CStationPlant::TakeStation(Station& station, const json& value) {
    Station next = station;
    std::string bad;
    Fields f(value, bad);
    bool online = false;
    if (f.Has("online")) {
        f.Bool("online", online);
        // `online` is optional: a state that does not mention it keeps what was known, and counts
        // as offline if nothing was.
        next.online = online;
    } else if (!next.online) {
        next.online = false;
    }
    f.Text("name", next.name, kNameLimit);
    f.Text("version", next.version, kNameLimit);
    f.Whole("since", next.since);
    std::string panel;
    // Reads one byte more than allowed to notice an address that is too long. One of 300 bytes
    // arrives cut to 257 and is dropped, since a shortened link would lead elsewhere; one of 256
    // is kept whole.
    f.Text("panel", panel, kTextLimit + 1);
    // Only a web address becomes a link on the page.
    next.panel = panel.size() <= kTextLimit &&
                         (panel.rfind("http://", 0) == 0 || panel.rfind("https://", 0) == 0)
                     ? panel
                     : std::string();
    if (const json* list = f.Array("controllers")) {
        // Set even for an empty list, which then removes all controllers. From here on
        // TakeController ignores names that are not on the list.
        next.listed = true;
        next.expected.clear();
        for (const json& entry : *list) {
            // Repeated names do not count towards the limit. Names past it are left out, and so
            // are treated as not belonging to the station.
            if (next.expected.size() >= kListLimit)
                break;
            // An unusable entry is skipped and does not refuse the message.
            if (entry.is_string() && Level(entry.get<std::string>()))
                next.expected.insert(entry.get<std::string>());
        }
    }
    if (!bad.empty())
        Refused(bad);
    next.seen = UnixMillis();
    // Controllers the station no longer has (their retained state lingers on the broker) go.
    if (next.listed)
        for (auto it = next.controllers.begin(); it != next.controllers.end();)
            it = next.expected.count(it->first) ? std::next(it) : next.controllers.erase(it);
    station = std::move(next);
}

void CStationPlant::TakeController(Station& station, const std::string& name, const json& value) {
    // Before the station's own state has come, any controller is taken, because the two may arrive
    // in either order; TakeStation later removes those not listed.
    if (station.listed && !station.expected.count(name)) {
        throw NotTaken{NotTaken::Ignored, "not a controller of the station's state"};
    }
    auto it = station.controllers.find(name);
    if (it == station.controllers.end()) {
        // max_controllers covers all stations together and is checked only for a controller not
        // yet in the table, so updates still pass when it is full.
        size_t total = 0;
        for (const auto& entry : m_stations)
            total += entry.second.controllers.size();
        if (total >= m_config.maxControllers)
            throw NotTaken{NotTaken::OverCap, "more than max_controllers = " +
                                                  std::to_string(m_config.maxControllers) +
                                                  " controllers"};
    }
    // Starting from the known controller keeps what this message does not carry, such as the last
    // fault, which only events bring.
    Controller next = it == station.controllers.end() ? Controller() : it->second;
    std::string bad;
    Fields f(value, bad);
    f.Text("model", next.model, kNameLimit);
    f.Number("min", next.min);
    f.Number("max", next.max);
    if (const json* link = f.Object("link")) {
        Fields l(*link, bad);
        l.Bool("up", next.up);
        l.Whole("since", next.since);
        // Cleared first because Text leaves its target alone on null, and a restored link would go
        // on showing the old error.
        next.error.clear();
        l.Text("error", next.error, kTextLimit);
        l.Whole("connects", next.connects);
    }
    if (const json* channels = f.Array("channels")) {
        // The list is replaced as a whole: a field missing from a channel becomes empty and does
        // not keep its earlier value. Channels past kPlantChannels are dropped without refusing
        // the message.
        next.channels.clear();
        for (const json& entry : *channels) {
            if (next.channels.size() >= kPlantChannels)
                break;
            if (!entry.is_object()) {
                Refused("a channel is not an object");
            }
            Channel channel;
            Fields c(entry, bad);
            c.Text("name", channel.name, kNameLimit);
            c.Number("level", channel.level);
            c.OptBool("on", channel.on);
            c.Number("reported", channel.reported);
            next.channels.push_back(std::move(channel));
        }
    }
    if (!bad.empty())
        Refused(bad);
    next.seen = UnixMillis();
    station.controllers[name] = std::move(next);
}

void CStationPlant::TakeEvent(Station& station, const std::string& name, const json& value) {
    auto it = station.controllers.find(name);
    if (it == station.controllers.end()) {
        // Its state comes (retained) before or after; the event alone says too little.
        throw NotTaken{NotTaken::Ignored, "an event of a controller whose state has not come"};
    }
    // The event is applied to a copy, so one with a wrong field changes nothing, not even the
    // fields read before it.
    Controller next = it->second;
    std::string bad, type;
    Fields f(value, bad);
    f.Text("type", type, kNameLimit);
    if (type == "link") {
        f.Bool("up", next.up);
        f.Whole("since", next.since);
        next.error.clear();
        f.Text("error", next.error, kTextLimit);
    } else if (type == "level") {
        // -1 stands for a missing number and fails the range test below. With 4 channels, 0 to 3
        // are updated; a 4 changes no level, yet the event still counts as taken.
        long long channel = -1;
        f.Whole("channel", channel);
        if (channel >= 0 && static_cast<size_t>(channel) < next.channels.size()) {
            Channel& c = next.channels[static_cast<size_t>(channel)];
            f.Number("level", c.level);
            f.OptBool("on", c.on);
        }
    } else if (type == "report") {
        if (const json* levels = f.Array("levels"))
            for (size_t i = 0; i < levels->size() && i < next.channels.size(); ++i) {
                // A list shorter than the channels leaves the rest alone, and so does an entry
                // that is no number: [10, null, 30] sets channels 0 and 2 and keeps the last
                // report of channel 1.
                const json& level = (*levels)[i];
                if (level.is_number())
                    next.channels[i].reported = level.get<double>();
            }
    } else if (type == "fault") {
        // Later states and link events do not clear the fault; it stays until another fault event
        // or until the controller is removed.
        f.Text("message", next.fault, kTextLimit);
        next.faultAt = UnixMillis();
    } else {
        Refused("unknown event type");
    }
    if (!bad.empty())
        Refused(bad);
    next.seen = UnixMillis();
    it->second = std::move(next);
}

// The set may grow to 33 prefixes, one more than an event carries. That extra one tells Flush to
// send a resync; marking the same station again adds nothing.
void CStationPlant::MarkDirty(const std::string& prefix) {
    // Past what one event carries the page reads the whole table again: no need to keep more.
    if (m_dirty.size() <= kFlushStations)
        m_dirty.insert(prefix);
}

void CStationPlant::Flush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (true) {
        // The condition is checked before sleeping, so a change marked while the thread was
        // publishing is not missed.
        m_wake.wait(lock, [this] { return m_stop || !m_dirty.empty(); });
        if (m_stop)
            return;
        // Changes close together go in one event.
        m_wake.wait_for(lock, std::chrono::milliseconds(kGatherMs), [this] { return m_stop; });
        if (m_stop)
            return;
        std::set<std::string> dirty;
        // Swapped under the lock: whatever changes during the publishing lands in the fresh set
        // and goes out in the next round.
        dirty.swap(m_dirty);
        std::string event;
        if (dirty.size() > kFlushStations) {
            event = "{\"type\":\"plant\",\"resync\":true,\"counts\":" + CountsJson() + "}";
        } else {
            std::string stations, removed;
            for (const std::string& prefix : dirty) {
                // The table is read as it stands now, not as it was when marked: a station removed
                // and added again within the gathering time goes out as present.
                const auto it = m_stations.find(prefix);
                std::string& list = it == m_stations.end() ? removed : stations;
                list += (list.empty() ? "" : ",") +
                        (it == m_stations.end()
                             ? json(prefix).dump(-1, ' ', false, json::error_handler_t::replace)
                             : StationJson(prefix, it->second));
            }
            event = "{\"type\":\"plant\",\"stations\":[" + stations + "],\"removed\":[" + removed +
                    "],\"counts\":" + CountsJson() + "}";
        }
        // Publish runs unlocked so that incoming messages need not wait for it. The lock is taken
        // again before the next wait, which requires it.
        lock.unlock();
        m_events.Publish("plant", event);
        lock.lock();
    }
}

// Unknown values go out as null, so the page can tell "not known" from 0 or false. The caller
// holds the mutex.
std::string CStationPlant::StationJson(const std::string& prefix, const Station& station) const {
    json controllers = json::array();
    for (const auto& [name, c] : station.controllers) {
        json channels = json::array();
        for (const Channel& ch : c.channels)
            channels.push_back({{"name", ch.name},
                                {"level", Optional(ch.level)},
                                {"on", ch.on ? json(*ch.on) : json(nullptr)},
                                {"reported", Optional(ch.reported)}});
        controllers.push_back({{"name", name},
                               {"model", c.model},
                               {"up", c.up},
                               {"since", c.since},
                               {"error", c.error.empty() ? json(nullptr) : json(c.error)},
                               {"connects", c.connects},
                               {"min", Optional(c.min)},
                               {"max", Optional(c.max)},
                               {"channels", channels},
                               {"fault", c.fault.empty() ? json(nullptr) : json(c.fault)},
                               {"fault_at", c.faultAt ? json(c.faultAt) : json(nullptr)},
                               {"seen", c.seen}});
    }
    // Controllers on the station's list whose own state has not come.
    json missing = json::array();
    for (const std::string& name : station.expected)
        if (!station.controllers.count(name))
            missing.push_back(name);
    return json{{"prefix", prefix},
                {"name", station.name},
                {"online", station.online ? json(*station.online) : json(nullptr)},
                {"version", station.version},
                {"since", station.since},
                {"panel", station.panel.empty() ? json(nullptr) : json(station.panel)},
                {"controllers", controllers},
                {"missing", missing},
                {"seen", station.seen}}
        .dump(-1, ' ', false, json::error_handler_t::replace);
}

// Does not lock: Flush and SnapshotJson call it with the mutex held, and locking a std::mutex
// twice on one thread is undefined.
std::string CStationPlant::CountsJson() const {
    size_t controllers = 0;
    for (const auto& entry : m_stations)
        controllers += entry.second.controllers.size();
    return json{
        {"messages", m_counts.messages},        {"refused", m_counts.refused},
        {"ignored", m_counts.ignored},          {"over_cap", m_counts.overCap},
        {"stations", m_stations.size()},        {"controllers", controllers},
        {"max_stations", m_config.maxStations}, {"max_controllers", m_config.maxControllers}}
        .dump();
}

std::string CStationPlant::SnapshotJson() const {
    // Held for the whole text, so the stations and the counts describe the same moment.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string stations;
    for (const auto& [prefix, station] : m_stations)
        stations += (stations.empty() ? "" : ",") + StationJson(prefix, station);
    return "{\"stations\":[" + stations + "],\"counts\":" + CountsJson() + ",\"watching\":" +
           json(m_config.stations).dump(-1, ' ', false, json::error_handler_t::replace) + "}";
}

PlantCounts CStationPlant::Counts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    PlantCounts counts = m_counts;
    // The table's sizes are taken at the call, so they cannot drift from the table as separately
    // kept counters might.
    counts.stations = m_stations.size();
    for (const auto& entry : m_stations)
        counts.controllers += entry.second.controllers.size();
    return counts;
}

PlantAnswer CStationPlant::Answer(const CStationPlant* plant, const std::string& page,
                                  const std::string& path) {
    PlantAnswer answer;
    // Without a plant both routes give 404, with a text that names the setting; the null test also
    // protects the snapshot call below.
    if (!plant || (path != "/plant" && path != "/api/plant")) {
        answer.status = 404;
        answer.contentType = "application/json";
        // The path is copied into the text and may hold bytes that are not UTF-8; the replace
        // handler keeps the dump from throwing.
        answer.body = json{{"error", "no such route: GET " + path +
                                         (plant ? "" : " (this station shows no plant: [plant])")}}
                          .dump(-1, ' ', false, json::error_handler_t::replace);
        return answer;
    }
    if (path == "/plant") {
        answer.contentType = "text/html; charset=utf-8";
        answer.body = page;
        // The page has its script and style inline, so both must be allowed; 'self' lets it fetch
        // from the station that served it, and everything else but data: images is blocked.
        answer.policy = "default-src 'none'; script-src 'unsafe-inline'; style-src "
                        "'unsafe-inline'; connect-src 'self'; img-src data:";
        return answer;
    }
    answer.contentType = "application/json";
    answer.body = plant->SnapshotJson();
    return answer;
}

} // namespace lcstation
