#pragma once

// The station's HTTP API as plain values, whatever server carries it: a request (method, path and
// its parts, query, the headers the API looks at, body) comes in, a reply (status, content type,
// body, extra headers) goes out, at once or, for a command waiting for its controller's worker,
// later through a completion. The transport (CStationHttpServer) reads requests off the network,
// serves the event stream and sends the replies; everything the routes say is decided here.
//
//   GET  /                                   the web panel (one self-contained page)
//   GET  /api/controllers                    {"controllers": [state, ...]}
//   GET  /api/controllers/NAME               the state of one controller
//   POST /api/controllers/NAME/channels/CH   {"level": N, "on": true|false} (either or both)
//   POST /api/controllers/NAME/all-on        every channel on
//   POST /api/controllers/NAME/all-off       every channel off
//   POST /api/controllers/NAME/status        the status query: {"result", "status", "text"}
//   GET  /api/events                         server-sent events (the transport streams them):
//                                            "snapshot", then "link", "level", "report",
//                                            "fault", "recipe", "controllers" (a reload
//                                            changed the list) and, with a plant view, "plant"
//   POST /api/reload                         reads the configuration file again (CStation)
//   GET  /metrics                            the metrics, Prometheus text (CStationMetrics)
//   GET  /plant, /api/plant                  the plant view and its table ([plant] only)
//   GET, PUT, DELETE /api/recipes[/NAME], POST /api/recipes/NAME/apply: CStationRecipes
//
// A command is answered after the controller's worker carried it out: 200 with the driver's
// result, 503 with the reason when the link is down (at once, nothing is queued), 400 with a
// one-line reason for a bad request (unknown controller or channel, a level out of the model's
// range, malformed JSON, an empty body, a body over 1024 bytes), which changes nothing, 502 when
// the driver did not do it with the link still up, 504 when the worker did not answer in time,
// 500 with "saved": false when it was carried out but could not be saved. Errors are
// {"error": "..."}. Every request first passes CStationRequestGuard (403 for a foreign Host or
// Origin, 415 for a command without a JSON body type), then the token when one is set (header
// "Authorization: Bearer TOKEN", the scheme in any case, or "?token=TOKEN" for the browser's event
// stream; else 401; compared in constant time, never logged). Refusals are logged, at most ten
// lines in ten seconds. Past the caps of waiting commands (kCommandsPerController for one
// controller, kCommandsInFlight in all) the answer is 503 with the reason, at once.
//
// Routes are registered with Route (answered at once) or RouteAsync (answered through the
// completion); a pattern is the path's segments, ":x" matching any one segment, which the handler
// finds in ApiRequest::params in order. Thread-safe once the routes are registered.

#include "station/CStationCommandBody.h"
#include "station/CStationEvents.h"
#include "station/CStationLog.h"
#include "station/CStationLogLimiter.h"
#include "station/CStationPlant.h"
#include "station/CStationRecipes.h"
#include "station/CStationReloadReply.h"
#include "station/CStationRequestGuard.h"
#include "station/CStationRoster.h"
#include "station/CStationWorker.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lcstation {

class CStationMetrics;

// Commands waiting for their controllers' workers: at most kCommandsPerController for one
// controller and kCommandsInFlight in all; more are answered 503 at once.
constexpr int kCommandsInFlight = 56;
constexpr int kCommandsPerController = 24;
// Requests of the blocking routes (reloads, recipes) carried out at once; more are answered 503.
constexpr size_t kBlockingRequests = 4;

// A request as the transport read it.
struct ApiRequest {
    std::string method;
    std::string path;                          // without the query
    std::vector<std::string> parts;            // the path's segments ("/a/b" -> "a", "b")
    std::vector<std::string> params;           // what the route's ":x" segments matched, in order
    std::map<std::string, std::string> query;  // the query's arguments
    std::map<std::string, std::string> header; // the headers below, by these names, when sent:
                                               // "Host", "Origin", "Content-Type",
                                               // "Authorization"
    std::string remoteAddress;                 // for the refusal log
    std::string body;
    bool bodyTooLarge = false; // the body was over the transport's limit and is not kept
    // The header's value; empty when not sent.
    std::string Header(const std::string& name) const;
    // Whether the header was sent (even empty).
    bool HasHeader(const std::string& name) const { return header.count(name) != 0; }
};

// A reply for the transport to send.
struct ApiReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // beside Content-Type and length
    bool closeConnection = false;                             // end the connection after it
    bool eventStream = false; // not a reply: the transport opens the event stream
};

class CStationApi {
public:
    using Completion = std::function<void(ApiReply)>;
    using Handler = std::function<ApiReply(const ApiRequest&)>;
    // Answers through `done`, exactly once, on any thread, maybe before it returns.
    using AsyncHandler = std::function<void(const ApiRequest&, Completion done)>;

    // The roster and the log belong to the caller and outlive the API (and every completion it
    // hands out, which the workers give before they stop; a completion holds its worker).
    // `allowedHosts` and `tls` are the guard's (CStationRequestGuard).
    CStationApi(const CStationRoster& roster, CStationLog& log, std::string token,
                std::vector<std::string> allowedHosts, bool tls);
    CStationApi(const CStationApi&) = delete;
    CStationApi& operator=(const CStationApi&) = delete;
    // Waits for a reload under way (its thread).
    ~CStationApi();

    // The page to serve at "/" (the web panel), under a policy that lets it load nothing and
    // run only its own inline style and script. Without a page "/" is an unknown route (404).
    void SetPage(std::string html) { m_page = std::move(html); }
    // POST /api/reload: runs `reload` (the station's) on a thread of its own, one at a time (503
    // while one is under way), and answers with its result. Without it the route answers 400.
    // Call before serving.
    void SetReload(std::function<ReloadResult()> reload);
    // The recipes behind /api/recipes (CStationRecipes; the snapshot of the event stream holds
    // the current one). They belong to the caller and outlive the API. Call before serving;
    // without them those routes are unknown.
    void SetRecipes(CStationRecipes* recipes);
    // GET /metrics, and every answered request counted in `metrics` (method, route, status).
    // The metrics belong to the caller and outlive the API. Call before serving; without them
    // /metrics is an unknown route.
    void SetMetrics(CStationMetrics* metrics);
    // GET /plant serves `page` and GET /api/plant the plant table (CStationPlant::Answer). The
    // table belongs to the caller and outlives the API. Call before serving; without it both
    // are unknown routes.
    void SetPlant(const CStationPlant* plant, std::string page);
    // The address the station listens on, for the guard's Host rule. Call before serving.
    void SetListenHost(const std::string& host);

    // Whether requests must carry the token.
    bool WantsToken() const { return !m_token.empty(); }

    // Adds a route answered at once. `pattern` is "/a/:x/b": literal segments and ":name" for
    // any one segment. HEAD takes the GET routes. Call before serving.
    void Route(const std::string& method, const std::string& pattern, Handler handler);
    // Adds a route answered through its completion. A body over `bodyLimit` is refused (400).
    void RouteAsync(const std::string& method, const std::string& pattern, AsyncHandler handler,
                    size_t bodyLimit = kCommandBodyLimit);
    // Adds a route whose handler may block (a reload, a recipe applied or saved): it runs on a
    // thread of its own, at most kBlockingRequests at once (503 with the reason past them).
    void RouteBlocking(const std::string& method, const std::string& pattern, Handler handler,
                       size_t bodyLimit = kCommandBodyLimit);

    // Answers one request through `done` (exactly once, maybe before it returns): the guard,
    // the token, the body limit, then its route, or 404 "no such route: METHOD PATH".
    void Handle(ApiRequest request, Completion done);

    // The opening of the event stream: its retry delay and a "snapshot" event of every state.
    std::string StreamOpening() const;
    // One event of the stream, with its id.
    static std::string StreamEvent(const StationEvent& event);
    // The event that tells a subscriber events were lost and it should reload the state.
    static std::string StreamResync();
    // A comment that keeps an idle stream alive.
    static std::string StreamIdle();

    // A reply {"error": error} with the status.
    static ApiReply Error(int status, const std::string& error);
    // A refusal for want of room (503): the connection ends after it.
    static ApiReply Busy(const std::string& error);

    // A controller's state as the API shows it (a JSON object): name, model, where, range,
    // whether it reports levels, the effects of its operations, link (up, since, last error,
    // connects), storage, and per channel the name, commanded level and on/off, and the last
    // reported level.
    static std::string StateJson(const ControllerState& state);
    // Whether two texts are equal, in a time that depends only on the length of `given`.
    static bool SameToken(const std::string& expected, const std::string& given);

private:
    struct RouteEntry {
        std::string method;
        std::vector<std::string> segments;
        AsyncHandler handler;
        size_t bodyLimit = kCommandBodyLimit;
    };
    struct Blocking {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    void Routes();
    bool Authorised(const ApiRequest& request) const;
    // Logs a refused request, at most a few lines a second however many are refused.
    void LogRefusal(const ApiRequest& request, const std::string& why);
    // The worker of a controller; null for an unknown name. The one look-up of a worker; the
    // worker stays alive while the pointer is held (a reload may remove it meanwhile).
    std::shared_ptr<CStationWorker> Find(const std::string& name) const;
    // Every controller's state, a JSON array. The one listing of the workers.
    std::string AllStates() const;
    void Command(std::shared_ptr<CStationWorker> worker, const StationCommand& command,
                 Completion done);

    const CStationRoster& m_roster;
    CStationMetrics* m_metrics = nullptr;
    std::function<ReloadResult()> m_reload;
    CStationRecipes* m_recipes = nullptr;
    std::mutex m_blockingMutex; // the threads of the blocking routes
    std::vector<Blocking> m_blocking;
    const CStationPlant* m_plant = nullptr;
    std::string m_plantPage;
    CStationLog& m_log;
    std::string m_token;
    std::vector<std::string> m_allowedHosts;
    bool m_tls;
    std::unique_ptr<CStationRequestGuard> m_guard; // made by SetListenHost
    CStationLogLimiter m_refusalLog{10, 10000};
    std::string m_page;
    std::vector<RouteEntry> m_routes;
    // Commands waiting for a worker, all controllers; shared with their completions, which may
    // come after the API is gone.
    std::shared_ptr<std::atomic<int>> m_commands = std::make_shared<std::atomic<int>>(0);
};

} // namespace lcstation
