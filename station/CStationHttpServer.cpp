/*
 * Serves the station's API, its panel page and the event stream over HTTP or HTTPS, on top of the
 * HTTP library's thread pool. A request first passes the pre-routing handler (origin guard, then
 * token), then a route finds its worker, and Command runs the command on it and turns the outcome
 * into a status and a JSON body. Event streams instead hold their request thread and copy from the
 * event hub until the client leaves or the server stops. The constructor sets the limits and
 * routes, Start binds the port and runs the accept loop on its own thread, and Stop must end the
 * streams before that thread can be joined.
 */
#include "station/CStationHttpServer.h"

#include "station/CStationCommandBody.h"
#include "station/CStationRecipes.h"

#include "platform/internal/ListenQueue.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <thread>

namespace lcstation {

using nlohmann::json;

namespace {

// A count held for as long as the object lives.
class CountHeld {
public:
    // The count includes the holder itself. Callers therefore take their place first and compare
    // with > afterwards: two requests racing for the last place cannot both get it, though both
    // may be refused.
    explicit CountHeld(std::atomic<int>& count) : m_count(count) { ++m_count; }
    CountHeld(const CountHeld&) = delete;
    CountHeld& operator=(const CountHeld&) = delete;
    ~CountHeld() { --m_count; }

private:
    std::atomic<int>& m_count;
};
// Room in the accept queue for every client of a busy station connecting in the same instant:
// the HTTP library's own queue of 5 overflows when tens of clients (or a panel reloaded in
// several browsers) connect at once, and an overflowed connection can be reset after the client
// has sent its request.
constexpr int kAcceptQueue = 256;

void Reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body.dump(), "application/json");
}

void ReplyError(httplib::Response& res, int status, const std::string& error) {
    Reply(res, status, json{{"error", error}});
}

// A refusal for want of room. The connection ends after it, so a refused client does not keep a
// request thread waiting for its next request: the body goes out whole (its length announced),
// and the provider then reports it is done with the connection, which the library closes.
void ReplyBusy(httplib::Response& res, const std::string& error) {
    const std::string body = json{{"error", error}}.dump();
    res.status = 503;
    res.set_header("Cache-Control", "no-store");
    res.set_header("Connection", "close");
    res.set_content_provider(body.size(), "application/json",
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 sink.write(body.data() + offset,
                                            std::min(length, body.size() - offset));
                                 return false;
                             });
}

// The HTTP status of a station outcome.
int HttpStatus(StationResult result) {
    // The switch has no default, so a compiler can warn when a new outcome is left out; a value
    // outside the enum falls through to 500.
    switch (result) {
    case StationResult::Done:
        return 200;
    case StationResult::Refused:
        return 400;
    case StationResult::NotDone:
        return 502;
    case StationResult::LinkDown:
        return 503;
    case StationResult::NoAnswer:
        return 504;
    case StationResult::NotSaved:
        return 500;
    }
    return 500;
}

// How the model keeps levels, as the state names it.
const char* LevelKeepingName(LightLevelKeeping keeping) {
    switch (keeping) {
    case LightLevelKeeping::PerChannel:
        return "per_channel";
    case LightLevelKeeping::OneStored:
        return "one_stored";
    case LightLevelKeeping::SharedByAll:
        return "shared";
    case LightLevelKeeping::NotKept:
        return "not_kept";
    }
    return "per_channel";
}

// Builds the controller object shared by the state routes, the command replies and the stream's
// snapshot, so a key changed here changes in each of them. Values not known yet are sent as null,
// not left out, so the set of keys stays the same.
json ControllerJson(const ControllerState& state) {
    const LightControlModel& model = *state.model;
    json channels = json::array();
    for (size_t ch = 0; ch < state.channels.size(); ++ch) {
        const ControllerState::Channel& c = state.channels[ch];
        // A whole level is sent as an integer and a fraction as it is: 120.0 gives 120, 12.5 gives
        // 12.5, and a negative level, which means none known, gives null.
        channels.push_back(
            {{"channel", ch},
             {"name", c.name},
             {"level", c.level < 0                      ? json(nullptr)
                       : std::floor(c.level) == c.level ? json(static_cast<long long>(c.level))
                                                        : json(c.level)},
             {"on", c.on < 0 ? json(nullptr) : json(c.on == 1)},
             {"reported", c.hasReport ? json(c.reported) : json(nullptr)}});
    }
    auto effect = [&](LightOperation op) {
        return CLightControlModels::EffectName(model.Effect(op));
    };
    return json{
        {"name", state.name},
        {"model", model.name},
        {"where", state.where},
        {"min", model.levelMin},
        {"max", model.levelMax},
        {"reports", model.levelReportNotice != nullptr},
        {"decimals", model.levelDecimals},
        {"levels", LevelKeepingName(model.levels)},
        {"one_switch", model.oneSwitchForAll},
        {"unnoticed_loss", model.unnoticedLoss ? json(model.unnoticedLoss) : json(nullptr)},
        {"effects",
         {{"level", effect(LightOperation::SetLevel)},
          {"on", effect(LightOperation::On)},
          {"off", effect(LightOperation::Off)},
          {"all_on", effect(LightOperation::AllOn)},
          {"all_off", effect(LightOperation::AllOff)},
          {"status", effect(LightOperation::Status)}}},
        {"link",
         {{"up", state.up},
          {"since", state.sinceMs},
          {"error", state.error.empty() ? json(nullptr) : json(state.error)},
          {"connects", state.connects}}},
        {"storage",
         {{"fault", state.storage.fault},
          {"reason", state.storage.fault ? json(state.storage.reason) : json(nullptr)},
          {"since", state.storage.fault ? json(state.storage.faultSinceMs) : json(nullptr)}}},
        {"channels", channels}};
}

} // namespace

} // namespace lcstation

// ThreadSanitizer builds: the HTTP library is Debian's prebuilt shared library, built without the
// sanitizer, so the ordering its own threads keep inside it is invisible and shows as races
// between its pool threads. Reports inside it are dropped; the station's code stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n"
           "race:libcpp-httplib.so\n";
}

namespace lcstation {

// The workers, the event hub and the log are used through pointers and references and must outlive
// the server. A bad certificate or key does not fail here; Start finds it through is_valid() and
// reports it.
CStationHttpServer::CStationHttpServer(std::vector<CStationWorker*> workers, CStationEvents& events,
                                       CStationLog& log, std::string token, HttpAccess access)
    : m_workers(std::move(workers)), m_events(events), m_log(log), m_token(std::move(token)),
      m_access(std::move(access)) {
    if (!m_access.tlsCertificate.empty())
        m_server = std::make_unique<httplib::SSLServer>(m_access.tlsCertificate.c_str(),
                                                        m_access.tlsKey.c_str());
    else
        m_server = std::make_unique<httplib::Server>();
    // A connection keeps one of these threads while it is served, so an open event stream or a
    // command waiting for its controller takes a thread away from other requests.
    m_server->new_task_queue = [] { return new httplib::ThreadPool(kRequestThreads); };
    // The library itself refuses a larger body with 413, which the error handler rewrites; the
    // command routes check kBodyLimit on top of this.
    m_server->set_payload_max_length(64 * 1024);
    m_server->set_keep_alive_max_count(1000);
    m_server->set_tcp_nodelay(true);
    // An idle or dribbling connection gives its thread back sooner.
    m_server->set_read_timeout(1, 0);
    m_server->set_keep_alive_timeout(1);
    // A subscriber that reads nothing is dropped once the socket's buffers are full and two
    // seconds went by without room.
    m_server->set_write_timeout(2, 0);
    // Brings the setting into the range 1 to the cap: 0 becomes 1, and anything above the cap
    // becomes the cap.
    m_access.maxEventStreams = std::max(1, std::min(m_access.maxEventStreams, kMaxEventStreamsCap));
    for (size_t i = 0; i < m_workers.size(); ++i)
        m_waiting.push_back(std::make_unique<std::atomic<int>>(0));
    // The library's default shares the port with any other server bound to it (SO_REUSEPORT),
    // so a second station started by mistake would silently take half the clients; only the
    // quick rebind after a restart is wanted.
    m_server->set_socket_options([this](int fd) {
        // Runs when the library creates its socket, during the bind in Start. A failure is only
        // logged, and the bind goes on.
        std::string error;
        if (!lcwin::AllowRebind(fd, error))
            m_log.Warn("station", error);
        // Kept because the library does not hand out its listening socket, and Start needs it to
        // widen the accept queue.
        m_listenSocket = fd;
    });
    Routes();
}

CStationHttpServer::~CStationHttpServer() {
    // The accept thread and the handlers use this object's members, so they must have ended before
    // the members go.
    Stop();
}

bool CStationHttpServer::SameToken(const std::string& expected, const std::string& given) {
    // Every byte of `given` is looked at, whatever matched before, and the length difference
    // joins the same sum.
    unsigned difference = expected.size() == given.size() ? 0u : 1u;
    // An empty expected token matches nothing; the return also keeps the modulo below from
    // dividing by zero.
    if (expected.empty())
        return false;
    // The index wraps round the expected token, so a longer guess stays within bounds. With "abc"
    // expected and "abcabc" given no byte differs, and it is the length difference set above that
    // refuses it.
    for (size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i]) ^
                      static_cast<unsigned char>(expected[i % expected.size()]);
    return difference == 0;
}

// Accepts the token from the Authorization header or from the `token` query parameter, which
// serves clients that cannot set headers, such as a browser's EventSource. A header that does not
// match is no refusal yet: the parameter is still tried. Without a configured token the check
// passes.
bool CStationHttpServer::Authorised(const httplib::Request& req) const {
    if (m_token.empty())
        return true;
    // The scheme's name is case-insensitive; one or more blanks part it from the token.
    const std::string header = req.get_header_value("Authorization");
    const std::string bearer = "bearer";
    // The size must be greater than the word's, so that the character after it, read below,
    // exists.
    if (header.size() > bearer.size() &&
        std::equal(
            bearer.begin(), bearer.end(), header.begin(),
            [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }) &&
        (header[bearer.size()] == ' ' || header[bearer.size()] == '\t')) {
        // Skips the run of blanks: in "Bearer   abc" the token starts at the "a". With nothing but
        // blanks there is no token here, and the parameter decides.
        const size_t start = header.find_first_not_of(" \t", bearer.size());
        if (start != std::string::npos && SameToken(m_token, header.substr(start)))
            return true;
    }
    return req.has_param("token") && SameToken(m_token, req.get_param_value("token"));
}

// Names are compared exactly, case included. Null means unknown, which the routes answer with 400;
// the worker stays owned by others.
CStationWorker* CStationHttpServer::Find(const std::string& name) const {
    for (CStationWorker* worker : m_workers)
        if (worker->Name() == name)
            return worker;
    return nullptr;
}

std::string CStationHttpServer::StateJson(const CStationWorker& worker) {
    return ControllerJson(worker.State()).dump();
}

std::string CStationHttpServer::AllStates() const {
    json all = json::array();
    for (const CStationWorker* worker : m_workers)
        all.push_back(ControllerJson(worker->State()));
    return all.dump();
}

// Runs one command on a worker and answers the request, whatever the outcome. The request thread
// is held until Execute returns, which is why the number of waiting commands is limited, per
// controller and for the whole station.
void CStationHttpServer::Command(const httplib::Request&, httplib::Response& res,
                                 CStationWorker& worker, const StationCommand& command) {
    size_t index = 0;
    // The loop has no end check: `worker` must be one of m_workers, as it is when it comes from
    // Find.
    while (m_workers[index] != &worker)
        ++index;
    // Both places are given back on each way out of this method, refusals included.
    CountHeld all(m_commands);
    CountHeld mine(*m_waiting[index]);
    // The request's own place is counted already, so exactly kCommandsPerController requests get
    // through and the next one is refused.
    if (*m_waiting[index] > kCommandsPerController)
        return ReplyBusy(res, "controller " + worker.Name() +
                                  " is busy: " + std::to_string(kCommandsPerController) +
                                  " commands wait for it already; try again");
    if (m_commands > kCommandsInFlight)
        return ReplyBusy(res, "the station is busy: " + std::to_string(kCommandsInFlight) +
                                  " commands wait for their controllers already; try again");
    // The outcome is sorted into three replies: carried out but not saved, failed, and done. The
    // first must be tested before the general failure, or its reply would lack the controller's
    // new state.
    const CommandOutcome out = worker.Execute(command);
    if (out.result == StationResult::NotSaved) {
        // Carried out, so the controller's state goes with it; not saved, so not acknowledged.
        json body{{"error", out.error},
                  {"saved", false},
                  {"result", out.driverResult},
                  {"controller", ControllerJson(worker.State())}};
        Reply(res, 500, body);
        return;
    }
    if (out.result != StationResult::Done) {
        json body{{"error", out.error}, {"result", out.driverResult}};
        Reply(res, HttpStatus(out.result), body);
        m_log.Debug(worker.Name(), "request refused: " + out.error);
        return;
    }
    json body{
        {"ok", true}, {"result", out.driverResult}, {"controller", ControllerJson(worker.State())}};
    // A status query has no "saved" key; it brings the status value and its text instead.
    if (command.kind != CommandKind::Status)
        body["saved"] = true;
    if (command.kind == CommandKind::Status) {
        body["status"] = out.status;
        body["text"] = out.statusText;
    }
    Reply(res, 200, body);
}

void CStationHttpServer::Routes() {
    httplib::Server& s = *m_server;
    // Runs before any route is looked up, so an unknown path is guarded too. Returning Handled
    // sends the reply made here and skips the routes.
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Host and Origin first: a page of another origin learns nothing, not even whether a
        // token is wanted.
        RequestFacts facts;
        facts.method = req.method;
        facts.host = req.get_header_value("Host");
        facts.hasOrigin = req.has_header("Origin");
        facts.origin = req.get_header_value("Origin");
        facts.contentType = req.get_header_value("Content-Type");
        // Start creates the guard before it begins to accept; the default verdict merely covers a
        // null pointer.
        const GuardVerdict verdict = m_guard ? m_guard->Check(facts) : GuardVerdict{};
        if (!verdict.Allowed() && verdict.status == 403) {
            LogRefusal(req, verdict.reason);
            ReplyError(res, verdict.status, verdict.reason);
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!Authorised(req)) {
            LogRefusal(req, "no valid token");
            ReplyError(res, 401, "this station wants its token (Authorization: Bearer TOKEN)");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Verdicts other than 403 wait until after the token check, so a caller without a token
        // gets 401 and not the guard's reason.
        if (!verdict.Allowed()) {
            LogRefusal(req, verdict.reason);
            ReplyError(res, verdict.status, verdict.reason);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The library calls this for error statuses, including those the routes set themselves. A
    // reply that already has a body must stay as it is, or the route's own message would be
    // replaced by a general one.
    s.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        // Gives a body refused by the library the same 400 and text as one refused by a route's
        // own check.
        if (res.status == 413) {
            ReplyError(res, 400, "the body is over " + std::to_string(kBodyLimit) + " bytes");
            return;
        }
        // A busy refusal carries its body in a provider.
        if (res.body.empty() && res.get_header_value("Connection") != "close")
            ReplyError(res, res.status,
                       res.status == 404 ? "no such route: " + req.method + " " + req.path
                                         : "HTTP " + std::to_string(res.status));
    });
    // The exception's text is not passed on; the client learns only that the request failed.
    s.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                               std::exception_ptr) { ReplyError(res, 500, "internal error"); });

    s.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
        if (m_page.empty())
            return ReplyError(res, 404, "no such route: " + req.method + " " + req.path);
        res.set_header("Cache-Control", "no-store");
        // The browser then runs only inline scripts and styles, connects only to the page's own
        // origin and loads only data: images. A panel that needs a separate script file or another
        // host is blocked until this line is changed with it.
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src "
                       "'unsafe-inline'; connect-src 'self'; img-src data:");
        res.set_content(m_page, "text/html; charset=utf-8");
    });
    s.Get("/api/controllers", [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        // AllStates returns finished JSON text, so it is joined in as it is; passing it through
        // json again would make it a quoted string.
        res.set_content("{\"controllers\":" + AllStates() + "}", "application/json");
    });
    // The name cannot contain a slash and the pattern must match the whole path, so the longer
    // paths below it, such as a channel's, do not end up here.
    s.Get(R"(/api/controllers/([^/]+))", [this](const httplib::Request& req,
                                                httplib::Response& res) {
        CStationWorker* worker = Find(req.matches[1]);
        if (!worker)
            return ReplyError(res, 400, "unknown controller '" + std::string(req.matches[1]) + "'");
        res.set_header("Cache-Control", "no-store");
        res.set_content(StateJson(*worker), "application/json");
    });
    // Shared by POST and PUT, which do the same. The size is checked before the body is parsed,
    // and the channel part of the path goes to the parser as text, so a bad channel is answered
    // with the parser's message.
    auto channelRoute = [this](const httplib::Request& req, httplib::Response& res) {
        if (req.body.size() > kBodyLimit)
            return ReplyError(res, 400,
                              "the body is over " + std::to_string(kBodyLimit) + " bytes");
        CStationWorker* worker = Find(req.matches[1]);
        if (!worker)
            return ReplyError(res, 400, "unknown controller '" + std::string(req.matches[1]) + "'");
        StationCommand command;
        std::string error;
        if (!CStationCommandBody::ParseChannel(req.matches[2], req.body, command, error))
            return ReplyError(res, 400, error);
        Command(req, res, *worker, command);
    };
    s.Post(R"(/api/controllers/([^/]+)/channels/([^/]+))", channelRoute);
    s.Put(R"(/api/controllers/([^/]+)/channels/([^/]+))", channelRoute);
    // Makes a handler for a command that needs nothing but its kind. The body's size is still
    // checked, but its content is ignored.
    auto simpleRoute = [this](CommandKind kind) {
        return [this, kind](const httplib::Request& req, httplib::Response& res) {
            if (req.body.size() > kBodyLimit)
                return ReplyError(res, 400,
                                  "the body is over " + std::to_string(kBodyLimit) + " bytes");
            CStationWorker* worker = Find(req.matches[1]);
            if (!worker)
                return ReplyError(res, 400,
                                  "unknown controller '" + std::string(req.matches[1]) + "'");
            StationCommand command;
            command.kind = kind;
            Command(req, res, *worker, command);
        };
    };
    s.Post(R"(/api/controllers/([^/]+)/all-on)", simpleRoute(CommandKind::AllOn));
    s.Post(R"(/api/controllers/([^/]+)/all-off)", simpleRoute(CommandKind::AllOff));
    s.Post(R"(/api/controllers/([^/]+)/status)", simpleRoute(CommandKind::Status));

    s.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) { Events(res); });

    // Recipes: each route's work is CStationRecipes', from the path's name and the body.
    using RecipeWork = StationReply (*)(CStationRecipes&, const std::string&, const std::string&);
    // Wraps a recipe operation as a route handler. The operations must be lambdas without
    // captures, since RecipeWork is a plain function pointer.
    auto recipes = [this](RecipeWork work) {
        return [this, work](const httplib::Request& req, httplib::Response& res) {
            // Looked at for each request, not when the routes are set up in the constructor; while
            // there are no recipes the routes answer as if they did not exist.
            if (!m_recipes)
                return ReplyError(res, 404, "no such route: " + req.method + " " + req.path);
            // The list route has no group in its path, so its match has one element and the name
            // is passed as empty.
            const StationReply r =
                work(*m_recipes, req.matches.size() > 1 ? req.matches[1].str() : std::string(),
                     req.body);
            res.status = r.status;
            res.set_header("Cache-Control", "no-store");
            res.set_content(r.body, "application/json");
        };
    };
    s.Get("/api/recipes", recipes([](CStationRecipes& r, auto&, auto&) { return r.List(); }));
    s.Get(R"(/api/recipes/([^/]+))",
          recipes([](CStationRecipes& r, auto& name, auto&) { return r.Get(name); }));
    s.Put(R"(/api/recipes/([^/]+))",
          recipes([](CStationRecipes& r, auto& name, auto& body) { return r.Put(name, body); }));
    s.Delete(R"(/api/recipes/([^/]+))",
             recipes([](CStationRecipes& r, auto& name, auto&) { return r.Delete(name); }));
    s.Post(R"(/api/recipes/([^/]+)/apply)",
           recipes([](CStationRecipes& r, auto& name, auto&) { return r.ApplyRoute(name); }));
}

// Opens a stream that starts with a snapshot of the controllers and the current recipe and goes on
// with the events after it. The request's Last-Event-ID is not read: a client that reconnects gets
// a new snapshot instead of the events it missed.
void CStationHttpServer::Events(httplib::Response& res) {
    // The slot is held by the stream's provider, which the library drops when the stream ends
    // (however it ends, also before it began).
    auto slot = std::make_shared<CountHeld>(m_streams);
    if (m_streams > m_access.maxEventStreams)
        return ReplyBusy(res,
                         "too many event streams: " + std::to_string(m_access.maxEventStreams) +
                             " are open (max_event_streams)");
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    // Read before the snapshot is built, and the order matters: if this is 41 and event 42 comes
    // while the states are gathered, 42 is still sent afterwards, perhaps repeating what the
    // snapshot shows. Read later, it could skip a change the snapshot lacks.
    auto last = std::make_shared<uint64_t>(m_events.Newest());
    // Shared pointers, since the lambda is not mutable and copies of it must go on from the same
    // position.
    auto first = std::make_shared<bool>(true);
    res.set_chunked_content_provider(
        "text/event-stream", [this, last, first, slot](size_t, httplib::DataSink& sink) {
            // Returning false ends the stream and frees its request thread, which Stop needs
            // before it can finish.
            if (m_stopping)
                return false;
            std::string out;
            if (*first) {
                *first = false;
                // "retry" sets the browser's reconnect delay to 1000 ms. The blank line at the end
                // completes the event. Bytes that are not valid UTF-8 in the recipe are replaced,
                // because the default dump would throw on them.
                out = "retry: 1000\nevent: snapshot\ndata: {\"type\":\"snapshot\","
                      "\"controllers\":" +
                      AllStates() + ",\"recipe\":" +
                      (m_recipes ? m_recipes->CurrentJson().dump(-1, ' ', false,
                                                                 json::error_handler_t::replace)
                                 : std::string("null")) +
                      "}\n\n";
            } else {
                bool lost = false;
                // Waits at most a second, so even a quiet stream writes regularly and a client
                // that has gone is noticed by the failed write.
                const std::vector<StationEvent> events = m_events.WaitAfter(*last, 1000, lost);
                if (m_stopping)
                    return false;
                // Sent ahead of the events still kept, so the client knows its state has a gap
                // before it applies them. `last` then moves on to those events, and the same gap
                // is not reported again.
                if (lost)
                    out += "event: resync\ndata: {\"type\":\"resync\"}\n\n";
                for (const StationEvent& e : events) {
                    out += "id: " + std::to_string(e.sequence) + "\nevent: " + e.type +
                           "\ndata: " + e.json + "\n\n";
                    *last = e.sequence;
                }
                // A line that starts with a colon is a comment in the event stream format; clients
                // ignore it.
                if (out.empty())
                    out = ": idle\n\n";
            }
            return sink.write(out.data(), out.size());
        });
}

// The limiter decides whether this refusal is logged and may add a note to the line, so a flood of
// refused requests need not fill the log. The path is cut to 120 characters because the client
// chooses its length.
void CStationHttpServer::LogRefusal(const httplib::Request& req, const std::string& why) {
    std::string note;
    if (m_refusalLog.Allow(note))
        m_log.Warn("station", "refused " + req.method + " " + req.path.substr(0, 120) + " from " +
                                  req.remote_addr + ": " + why + note);
}

// Binds on the caller's thread, so a port in use is returned as an error here and not lost in the
// accept thread. On false no thread has been started.
bool CStationHttpServer::Start(const std::string& host, int port, std::string& error) {
    if (!m_server->is_valid()) {
        error = "cannot serve HTTPS with the certificate " + m_access.tlsCertificate +
                " and the key " + m_access.tlsKey + " (unreadable, or not a matching PEM pair)";
        return false;
    }
    // Must exist before the accept thread starts, because the request threads read the pointer
    // without a lock.
    m_guard = std::make_unique<CStationRequestGuard>(host, m_access.allowedHosts,
                                                     !m_access.tlsCertificate.empty());
    if (port == 0) {
        // Port 0 lets the system choose; the port it gave is kept in m_port and shown in the log
        // line below.
        const int bound = m_server->bind_to_any_port(host);
        if (bound <= 0) {
            error = "cannot listen on " + host + " (any port)";
            return false;
        }
        m_port = bound;
    } else {
        if (!m_server->bind_to_port(host, port)) {
            error = "cannot listen on " + host + ":" + std::to_string(port) +
                    " (in use, or not an address of this machine)";
            return false;
        }
        m_port = port;
    }
    std::string queueError;
    // A short queue is no reason to fail: the station still serves, with less room for clients
    // connecting at once.
    if (m_listenSocket < 0 || !lcwin::WidenListenQueue(m_listenSocket, kAcceptQueue, queueError))
        m_log.Warn("station", "the accept queue stays short: " +
                                  (queueError.empty() ? "no listening socket" : queueError));
    // m_listenEnded is set when the loop returns for whatever reason. Without it, Stop would wait
    // forever for a loop that failed before it was ever seen running.
    m_thread = std::thread([this] {
        m_server->listen_after_bind();
        m_listenEnded = true;
    });
    m_log.Info("station", std::string("API and panel on ") +
                              (m_access.tlsCertificate.empty() ? "http" : "https") + "://" + host +
                              ":" + std::to_string(m_port) + "/" +
                              (m_token.empty() ? "" : " (token required)"));
    return true;
}

// May be called more than once, as the destructor does after an explicit stop: the thread is no
// longer joinable then, and nothing is left to wait for.
void CStationHttpServer::Stop() {
    // Set before the wake-up: a stream woken first could find the flag still false and begin
    // another wait.
    m_stopping = true;
    m_events.WakeAll();
    if (m_server && m_thread.joinable()) {
        // The library's stop() ends only an accept loop that has begun: a station stopped right
        // after its start waits for the loop to begin first, or it would never end.
        while (!m_server->is_running() && !m_listenEnded)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_server->stop();
    }
    // The library ends its pool threads before listen_after_bind returns, so after the join no
    // handler uses this object any more.
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace lcstation
