/*
 * Counts HTTP answers in one flat array of atomics and writes the whole metrics page on request.
 * Answered turns method, path and status into three bounded indexes and adds one to the slot they
 * select; Text turns the slots back into labels, so the tables below serve both directions and
 * their order is part of the layout. Text first copies each worker's state and counts, then writes
 * family by family, because the samples of one family must stand together. The state file and MQTT
 * sources are read last, under m_mutex, which the counting never takes.
 */
#include "station/CStationMetrics.h"

#include "lightcontrol/LightControlVersion.h"

#include <algorithm>

namespace lcstation {

namespace {

// The routes of the API and the page, as patterns: a {part} stands for one path segment. A
// route added to the API is added here, or its requests count as "unmatched".
const char* const kRoutes[] = {
    "/",
    "/api/controllers",
    "/api/controllers/{name}",
    "/api/controllers/{name}/channels/{channel}",
    "/api/controllers/{name}/all-on",
    "/api/controllers/{name}/all-off",
    "/api/controllers/{name}/status",
    "/api/events",
    "/api/reload",
    "/api/recipes",
    "/api/recipes/{name}",
    "/api/recipes/{name}/apply",
    "/plant",
    "/api/plant",
    "/metrics",
};
// Also the index of the unmatched slot: with the 15 patterns above it is 15, and the counter array
// and the loop in Text run over 16 rows.
constexpr size_t kRouteCount = sizeof kRoutes / sizeof kRoutes[0];
// Every other path, and the slot after the last route.
constexpr const char* kUnmatched = "unmatched";

// An entry's position is its method index, and the last entry catches the rest. The number of
// entries must equal kMethods (8), since Text reads this table with each index below kMethods.
const char* const kMethodNames[] = {"GET",    "HEAD",  "POST",    "PUT",
                                    "DELETE", "PATCH", "OPTIONS", "other"};

// The status codes of HTTP (the last slot holds any other).
const int kKnownCodes[] = {100, 101, 102, 103, 200, 201, 202, 203, 204, 205, 206, 207, 208,
                           226, 300, 301, 302, 303, 304, 305, 307, 308, 400, 401, 402, 403,
                           404, 405, 406, 407, 408, 409, 410, 411, 412, 413, 414, 415, 416,
                           417, 418, 421, 422, 423, 424, 425, 426, 428, 429, 431, 451, 500,
                           501, 502, 503, 504, 505, 506, 507, 508, 510, 511};
// 62 codes are listed, so index 62 means any other code, and slot 63 of the 64 stays at zero,
// which Text skips.
constexpr int kKnownCodeCount = sizeof kKnownCodes / sizeof kKnownCodes[0];

// The command kinds as the labels name them, in the order of CommandKind (the outcomes are
// named by ResultName, as the MQTT replies name them).
const char* const kKindNames[CStationCommandCounts::kKinds] = {"set", "all_on", "all_off",
                                                               "status"};

// The loop stops before the last entry, so an unknown method and the literal text "other" both end
// at index 7. The comparison is exact: "get" counts as other.
int MethodIndex(const std::string& method) {
    for (int i = 0; i + 1 < static_cast<int>(sizeof kMethodNames / sizeof kMethodNames[0]); ++i)
        if (method == kMethodNames[i])
            return i;
    return static_cast<int>(sizeof kMethodNames / sizeof kMethodNames[0]) - 1;
}

int CodeIndex(int code) {
    for (int i = 0; i < kKnownCodeCount; ++i)
        if (kKnownCodes[i] == code)
            return i;
    return kKnownCodeCount;
}

// Whether a path (no query) matches a pattern segment by segment; {part} takes one non-empty
// segment.
bool Matches(const std::string& path, const std::string& pattern) {
    // Both cursors stand on a '/' at the start of a round and move past one segment together. For
    // "/api/recipes/7" against "/api/recipes/{name}" the rounds compare api with api, recipes with
    // recipes, and let 7 fill the placeholder. The path "/" takes one round with two empty
    // segments.
    size_t p = 0, q = 0;
    while (p < path.size() && q < pattern.size()) {
        if (path[p] != '/' || pattern[q] != '/')
            return false;
        ++p;
        ++q;
        const size_t pathEnd = std::min(path.find('/', p), path.size());
        const size_t patternEnd = std::min(pattern.find('/', q), pattern.size());
        const std::string segment = path.substr(p, pathEnd - p);
        const std::string want = pattern.substr(q, patternEnd - q);
        const bool placeholder = want.size() > 2 && want.front() == '{' && want.back() == '}';
        // After a trailing slash comes an empty segment, so "/api/recipes/" does not match
        // "/api/recipes/{name}".
        if (placeholder ? segment.empty() : segment != want)
            return false;
        p = pathEnd;
        q = patternEnd;
    }
    // Both must be used up: "/api/recipes/" has a slash left over against "/api/recipes", and an
    // empty path leaves the pattern unread, so neither matches.
    return p == path.size() && q == pattern.size();
}

} // namespace

// 64 repeats kCodes, which is private to the class and cannot be named here; the two have to
// change together.
static_assert(kKnownCodeCount < 64, "a slot is left for any other code");

// The table is allocated once at its full size, 16 * 8 * 64 = 8192 counters, and does not grow, so
// counting needs no lock and an unknown path adds no series.
CStationMetrics::CStationMetrics(std::string stationName)
    : m_station(std::move(stationName)),
      m_requests(std::make_unique<std::atomic<uint64_t>[]>((kRouteCount + 1) * kMethods * kCodes)),
      m_writes(CStationHistogram::WriteBounds()) {
    for (size_t i = 0; i < (kRouteCount + 1) * kMethods * kCodes; ++i)
        m_requests[i].store(0, std::memory_order_relaxed);
}

CStationMetrics::~CStationMetrics() = default;

// Cuts the query off before matching; without a '?' find gives npos and substr keeps the whole
// path. The first matching pattern wins, so the order of kRoutes would decide between overlapping
// patterns.
size_t CStationMetrics::RouteIndex(const std::string& path) {
    const std::string bare = path.substr(0, path.find('?'));
    for (size_t i = 0; i < kRouteCount; ++i)
        if (Matches(bare, kRoutes[i]))
            return i;
    return kRouteCount;
}

std::string CStationMetrics::RouteOf(const std::string& path) {
    const size_t route = RouteIndex(path);
    return route < kRouteCount ? kRoutes[route] : kUnmatched;
}

// The offset goes by route, then method, then code. POST /api/controllers answered with 200 has
// route 1, method 2 and code index 4: (1 * 8 + 2) * 64 + 4 = 644. The arguments are not checked;
// they must come from the index functions or from loops with the same limits.
std::atomic<uint64_t>& CStationMetrics::RequestCount(size_t route, int method, int code) const {
    return m_requests[(route * kMethods + static_cast<size_t>(method)) * kCodes +
                      static_cast<size_t>(code)];
}

void CStationMetrics::Answered(const std::string& method, const std::string& path, int status) {
    RequestCount(RouteIndex(path), MethodIndex(method), CodeIndex(status))
        .fetch_add(1, std::memory_order_relaxed);
}

// The returned pointer does not own the metrics: its deleter takes the count back when the last
// copy goes, so this object must outlive what it hands out. Counting comes first, since shared_ptr
// runs the deleter even if its own allocation throws.
std::shared_ptr<const void> CStationMetrics::Subscriber() {
    m_subscribers.fetch_add(1, std::memory_order_relaxed);
    return std::shared_ptr<const void>(this, [](CStationMetrics* self) {
        self->m_subscribers.fetch_sub(1, std::memory_order_relaxed);
    });
}

// Text holds the same mutex while it uses the state file, so once this returns with null no scrape
// still reads the old object.
void CStationMetrics::SetStateFile(const CStationStateFile* state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = state;
}

// The function is called from Text with m_mutex held, so it must not call SetMqtt or SetStateFile
// itself.
void CStationMetrics::SetMqtt(std::function<MqttSample()> sample) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mqtt = std::move(sample);
}

std::string CStationMetrics::Text(const CStationRoster::Workers& workers) const {
    CStationMetricsText out;
    out.Family("lightcontrol_station_info", "gauge",
               "The station: its name and the software's version; always 1.");
    out.Sample({{"station", m_station}, {"version", LightControlVersion()}}, uint64_t{1});

    // Per controller. The commands are read before their times, so a scrape never shows more
    // timed commands than counted ones.
    struct Controller {
        MetricLabels labels;
        ControllerState state;
        uint64_t commands[CStationCommandCounts::kKinds][CStationCommandCounts::kOutcomes];
        HistogramSnapshot latency;
        bool hasStatus = false;
        int status = 0;
        long long statusMs = 0;
    };
    std::vector<Controller> controllers(workers.size());
    for (size_t i = 0; i < workers.size(); ++i) {
        Controller& c = controllers[i];
        c.state = workers[i]->State();
        c.labels = {{"controller", c.state.name},
                    {"model", c.state.model ? c.state.model->name : ""}};
        const CStationCommandCounts& counts = workers[i]->Counts();
        for (int k = 0; k < CStationCommandCounts::kKinds; ++k)
            for (int o = 0; o < CStationCommandCounts::kOutcomes; ++o)
                c.commands[k][o] = counts.Commands(k, o);
        c.latency = counts.Latency();
        c.hasStatus = counts.LastStatus(c.status, c.statusMs);
    }
    out.Family("lightcontrol_controller_link_up", "gauge",
               "Whether the station's link to the controller is up (1) or down (0).");
    for (const Controller& c : controllers)
        out.Sample(c.labels, uint64_t{c.state.up ? 1u : 0u});
    out.Family("lightcontrol_controller_reconnects_total", "counter",
               "Times the link to the controller was made again after the first connect.");
    // The first connect is not a reconnect: 3 connects give 2, and both 0 and 1 give 0.
    for (const Controller& c : controllers)
        out.Sample(c.labels,
                   static_cast<uint64_t>(c.state.connects > 1 ? c.state.connects - 1 : 0));
    out.Family("lightcontrol_controller_commands_total", "counter",
               "Commands to the controller (HTTP and MQTT), by kind and outcome.");
    for (const Controller& c : controllers)
        for (int k = 0; k < CStationCommandCounts::kKinds; ++k)
            for (int o = 0; o < CStationCommandCounts::kOutcomes; ++o) {
                // Zero counts are written too, so each kind and outcome has its series from the
                // first scrape; o is the numeric value of a StationResult.
                MetricLabels labels = c.labels;
                labels.emplace_back("command", kKindNames[k]);
                labels.emplace_back("outcome", ResultName(static_cast<StationResult>(o)));
                out.Sample(labels, c.commands[k][o]);
            }
    out.Family("lightcontrol_controller_command_duration_seconds", "histogram",
               "Time from a command's hand-over to its answer, for the commands that went to "
               "the controller's worker.");
    for (const Controller& c : controllers)
        out.Histogram(c.labels, c.latency);
    out.Family("lightcontrol_controller_last_status_result", "gauge",
               "The driver's result of the latest status query, by command or probe: 0 none, "
               "1 OK, 2 error, 3 other.");
    // A controller with no status answer yet gets no sample, rather than a 0 that would read as a
    // driver's result.
    for (const Controller& c : controllers)
        if (c.hasStatus)
            out.Sample(c.labels, static_cast<double>(c.status));
    out.Family("lightcontrol_controller_last_status_timestamp_seconds", "gauge",
               "When the latest status query was answered (Unix time).");
    for (const Controller& c : controllers)
        if (c.hasStatus)
            out.Sample(c.labels, static_cast<double>(c.statusMs) / 1000.0);

    out.Family("lightcontrol_http_requests_total", "counter",
               "HTTP requests answered, by method, route pattern and status code.");
    // The bound is inclusive for the unmatched row. Slots still at zero are left out, which keeps
    // the page to the combinations that have occurred instead of 8192 lines.
    for (size_t r = 0; r <= kRouteCount; ++r)
        for (int m = 0; m < kMethods; ++m)
            for (int code = 0; code < kCodes; ++code) {
                const uint64_t n = RequestCount(r, m, code).load(std::memory_order_relaxed);
                if (!n)
                    continue;
                out.Sample({{"method", kMethodNames[m]},
                            {"route", r < kRouteCount ? kRoutes[r] : kUnmatched},
                            {"code", code < kKnownCodeCount ? std::to_string(kKnownCodes[code])
                                                            : std::string("other")}},
                           n);
            }
    out.Family("lightcontrol_http_event_subscribers", "gauge",
               "Event streams (GET /api/events) open now.");
    // Clamped before the cast, since a negative int would turn into a huge unsigned value.
    out.Sample({}, static_cast<uint64_t>(std::max(0, m_subscribers.load())));

    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state) {
        const StorageStatus storage = m_state->Storage();
        out.Family("lightcontrol_state_file_writes_total", "counter",
                   "Whole-file writes of the state file, by result.");
        out.Sample({{"result", "ok"}}, static_cast<uint64_t>(storage.writes));
        out.Sample({{"result", "failed"}}, static_cast<uint64_t>(storage.failedWrites));
        out.Family("lightcontrol_state_file_changes_saved_total", "counter",
                   "Commanded changes the state file's writes made durable.");
        out.Sample({}, static_cast<uint64_t>(storage.changesSaved));
        out.Family("lightcontrol_state_file_write_duration_seconds", "histogram",
                   "Time of one whole-file write of the state file, flushes included.");
        out.Histogram({}, m_writes.Snapshot());
        out.Family("lightcontrol_state_file_fault", "gauge",
                   "Whether the state file is in a storage fault (1): changes are not saved.");
        out.Sample({}, uint64_t{storage.fault ? 1u : 0u});
    }
    if (m_mqtt) {
        const MqttSample mqtt = m_mqtt();
        const struct {
            const char* name;
            const char* type;
            const char* help;
            uint64_t value;
        } families[] = {
            {"lightcontrol_mqtt_connected", "gauge",
             "Whether the link to the MQTT broker is up (1) or down (0).",
             mqtt.connected ? 1u : 0u},
            {"lightcontrol_mqtt_connects_total", "counter", "Sessions the MQTT broker accepted.",
             mqtt.connects},
            {"lightcontrol_mqtt_connection_refusals_total", "counter",
             "Connections the MQTT broker refused (login, TLS).", mqtt.refusals},
            {"lightcontrol_mqtt_queued_messages", "gauge",
             "Messages waiting to be published to the broker now.", mqtt.queued},
            {"lightcontrol_mqtt_dropped_messages_total", "counter",
             "Messages dropped because the queue for the broker was full.", mqtt.dropped},
            {"lightcontrol_mqtt_commands_received_total", "counter",
             "Commands received on the command topic.", mqtt.commands},
            {"lightcontrol_mqtt_commands_refused_total", "counter",
             "Commands refused before reaching a worker: malformed, for an unknown controller, "
             "or with no room in the controller's queue.",
             mqtt.refused},
            {"lightcontrol_mqtt_duplicate_commands_total", "counter",
             "Commands delivered again with an id already seen, not carried out twice.",
             mqtt.duplicates},
        };
        for (const auto& f : families) {
            out.Family(f.name, f.type, f.help);
            out.Sample({}, f.value);
        }
    }
    return out.Text();
}

} // namespace lcstation
