/*
 * Answers the station's HTTP requests, independent of the server that carries them. Handle takes a
 * request and a completion, has the guard and the token check pass it, finds the first route that
 * fits, and hands both on. A handler answers at once (Route), on a thread of its own
 * (RouteBlocking), or when a worker has carried out a command (Command). The setters add routes to
 * a list that Handle reads without a lock, so they must be called before requests come in.
 * Counters and a list of threads bound the work under way; the destructor waits for those threads.
 */
#include "station/CStationApi.h"

#include "station/CStationCommandBody.h"
#include "station/CStationMetrics.h"
#include "station/CStationRecipes.h"
#include "station/internal/LevelJson.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace lcstation {

using nlohmann::json;

namespace {

// Everything not named is forbidden, so a page must carry its scripts and styles inline: a browser
// would block a separate .js or .css file. connect-src 'self' lets the page reach the API and the
// event stream of its own origin.
const char* const kPagePolicy = "default-src 'none'; script-src 'unsafe-inline'; style-src "
                                "'unsafe-inline'; connect-src 'self'; img-src data:";

// Replies show a state that changes at any moment, hence no-store: a cached copy would show old
// levels.
ApiReply Json(int status, const json& body) {
    ApiReply reply;
    reply.status = status;
    reply.body = body.dump();
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
}

// Splits a path at its slashes and drops empty parts: "/api//controllers/" gives {"api",
// "controllers"} and "/" gives an empty list. Patterns and request paths both go through it, so a
// doubled or trailing slash makes no difference to the matching.
std::vector<std::string> Segments(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < path.size()) {
        if (path[at] == '/') {
            ++at;
            continue;
        }
        // find gives npos when no slash follows, and min turns that into the end of the path.
        const size_t end = std::min(path.find('/', at), path.size());
        parts.push_back(path.substr(at, end - at));
        at = end;
    }
    return parts;
}

// The HTTP status of a station outcome.
int HttpStatus(StationResult result) {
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
    // For a value outside the enumeration. The switch has no default, so a compiler that warns of
    // unhandled enumerators can point here when a result is added.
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

// One controller as the API shows it, in the state routes, the command replies and the stream's
// snapshot alike. state.model must not be null.
json ControllerJson(const ControllerState& state) {
    const LightControlModel& model = *state.model;
    json channels = json::array();
    for (size_t ch = 0; ch < state.channels.size(); ++ch) {
        const ControllerState::Channel& c = state.channels[ch];
        // Channels are numbered from 0 by their place in the list. "on" has three values: a
        // negative c.on means unknown and becomes null, 1 becomes true, 0 false. "reported" is
        // null until the controller has reported a level.
        channels.push_back({{"channel", ch},
                            {"name", c.name},
                            {"level", LevelJson(c.level)},
                            {"on", c.on < 0 ? json(nullptr) : json(c.on == 1)},
                            {"reported", c.hasReport ? json(c.reported) : json(nullptr)}});
    }
    auto effect = [&](LightOperation op) {
        return CLightControlModels::EffectName(model.Effect(op));
    };
    // What does not apply is sent as null and not left out, so a client finds the same keys each
    // time: "error" without an error text, and the storage "reason" and "since" while there is no
    // fault.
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

// A missing header and an empty one look the same here. Where the difference matters, as with
// Origin in Handle, HasHeader is asked as well.
std::string ApiRequest::Header(const std::string& name) const {
    const auto it = header.find(name);
    return it == header.end() ? std::string() : it->second;
}

// The built-in routes go in first and so win over a later one with the same method and pattern.
CStationApi::CStationApi(const CStationRoster& roster, CStationLog& log, std::string token,
                         std::vector<std::string> allowedHosts, bool tls)
    : m_roster(roster), m_log(log), m_token(std::move(token)),
      m_allowedHosts(std::move(allowedHosts)), m_tls(tls) {
    Routes();
}

CStationApi::~CStationApi() {
    // The threads run handlers that use this object, so it must outlive them. Destroying a
    // std::thread that was not joined would also end the program.
    std::lock_guard<std::mutex> lock(m_blockingMutex);
    for (Blocking& blocking : m_blocking)
        blocking.thread.join();
}

void CStationApi::SetRecipes(CStationRecipes* recipes) {
    m_recipes = recipes;
    // Each route's work is CStationRecipes', from the path's name and the body.
    using Work = StationReply (*)(CStationRecipes&, const std::string&, const std::string&);
    // Turns one of the plain functions below into a handler. The name is the first path parameter,
    // or empty for the list route, whose pattern has none.
    auto route = [this](Work work) {
        return [this, work](const ApiRequest& request) {
            const StationReply r =
                work(*m_recipes, request.params.empty() ? std::string() : request.params[0],
                     request.body);
            ApiReply reply;
            reply.status = r.status;
            reply.body = r.body;
            reply.headers.emplace_back("Cache-Control", "no-store");
            return reply;
        };
    };
    // The routes exist only once this has been called, so m_recipes is set whenever one of them
    // runs.
    Route(
        "GET", "/api/recipes",
        route([](CStationRecipes& r, const std::string&, const std::string&) { return r.List(); }));
    Route("GET", "/api/recipes/:name",
          route([](CStationRecipes& r, const std::string& name, const std::string&) {
              return r.Get(name);
          }));
    // Saving writes the recipes file, applying waits for every controller: off the server's
    // threads.
    RouteBlocking("PUT", "/api/recipes/:name",
                  route([](CStationRecipes& r, const std::string& name, const std::string& body) {
                      return r.Put(name, body);
                  }),
                  kRecipeBodyLimit);
    RouteBlocking("DELETE", "/api/recipes/:name",
                  route([](CStationRecipes& r, const std::string& name, const std::string&) {
                      return r.Delete(name);
                  }));
    // Four segments against the three of "/api/recipes/:name", and a route needs the same count,
    // so the two cannot be mixed up.
    RouteBlocking("POST", "/api/recipes/:name/apply",
                  route([](CStationRecipes& r, const std::string& name, const std::string&) {
                      return r.ApplyRoute(name);
                  }));
}

// The reload route is there from the constructor on and reads m_reload when a request comes, so
// this need only be called before the first one.
void CStationApi::SetReload(std::function<ReloadResult()> reload) {
    m_reload = std::move(reload);
}

// Does two things: adds the /metrics route, and makes Handle count the answers, which it does only
// while m_metrics is set.
void CStationApi::SetMetrics(CStationMetrics* metrics) {
    m_metrics = metrics;
    Route("GET", "/metrics", [this](const ApiRequest&) {
        ApiReply reply;
        reply.contentType = CStationMetricsText::kContentType;
        reply.body = m_metrics->Text(*m_roster.Snapshot());
        reply.headers.emplace_back("Cache-Control", "no-store");
        return reply;
    });
}

void CStationApi::SetPlant(const CStationPlant* plant, std::string page) {
    m_plant = plant;
    m_plantPage = std::move(page);
    for (const char* path : {"/plant", "/api/plant"})
        Route("GET", path, [this](const ApiRequest& request) {
            // One handler serves both paths. Answer tells the page from the data by request.path
            // and gives a policy only where one is needed.
            const PlantAnswer answer = CStationPlant::Answer(m_plant, m_plantPage, request.path);
            ApiReply reply;
            reply.status = answer.status;
            reply.contentType = answer.contentType;
            reply.body = answer.body;
            reply.headers.emplace_back("Cache-Control", "no-store");
            if (!answer.policy.empty())
                reply.headers.emplace_back("Content-Security-Policy", answer.policy);
            return reply;
        });
}

void CStationApi::SetListenHost(const std::string& host) {
    m_guard = std::make_unique<CStationRequestGuard>(host, m_allowedHosts, m_tls);
}

ApiReply CStationApi::Error(int status, const std::string& error) {
    return Json(status, json{{"error", error}});
}

// For a limit that was reached. Besides the 503, the reply asks for the connection to be closed,
// so a waiting client does not hold on to it.
ApiReply CStationApi::Busy(const std::string& error) {
    ApiReply reply = Error(503, error);
    reply.closeConnection = true;
    return reply;
}

bool CStationApi::SameToken(const std::string& expected, const std::string& given) {
    // Every byte of `given` is looked at, whatever matched before, and the length difference
    // joins the same sum.
    unsigned difference = expected.size() == given.size() ? 0u : 1u;
    // Has to come before the loop, where the size of `expected` is a divisor.
    if (expected.empty())
        return false;
    // The modulo keeps the index inside `expected` when `given` is longer. With "abcd" expected
    // and "abcdabcd" given all bytes agree, and only the 1 from the lengths makes the result
    // false. The number of rounds depends on `given` alone.
    for (size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i]) ^
                      static_cast<unsigned char>(expected[i % expected.size()]);
    return difference == 0;
}

bool CStationApi::Authorised(const ApiRequest& request) const {
    if (m_token.empty())
        return true;
    // The scheme's name is case-insensitive; one or more blanks part it from the token.
    const std::string header = request.Header("Authorization");
    // Must stay in lower case: the comparison lowers only the header's letters.
    const std::string bearer = "bearer";
    if (header.size() > bearer.size() &&
        std::equal(
            bearer.begin(), bearer.end(), header.begin(),
            [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }) &&
        (header[bearer.size()] == ' ' || header[bearer.size()] == '\t')) {
        // For "Bearer   abc" the search starts at 6 and finds the token at 9. Blanks after the
        // token are not cut and make it differ. A header of blanks only gives npos and falls
        // through to the query.
        const size_t start = header.find_first_not_of(" \t", bearer.size());
        if (start != std::string::npos && SameToken(m_token, header.substr(start)))
            return true;
    }
    // Tried also when the header held a wrong token. The query serves clients that cannot set
    // headers, such as a browser's EventSource.
    const auto token = request.query.find("token");
    return token != request.query.end() && SameToken(m_token, token->second);
}

// m_refusalLog decides whether this refusal gets a line, so a flood of them does not fill the log;
// the note it hands back is appended. The path is cut to 120 characters, since its length is up to
// the client.
void CStationApi::LogRefusal(const ApiRequest& request, const std::string& why) {
    std::string note;
    if (m_refusalLog.Allow(note))
        m_log.Warn("station", "refused " + request.method + " " + request.path.substr(0, 120) +
                                  " from " + request.remoteAddress + ": " + why + note);
}

std::shared_ptr<CStationWorker> CStationApi::Find(const std::string& name) const {
    return m_roster.Find(name);
}

std::string CStationApi::AllStates() const {
    json all = json::array();
    for (const auto& worker : *m_roster.Snapshot())
        all.push_back(ControllerJson(worker->State()));
    return all.dump();
}

std::string CStationApi::StateJson(const ControllerState& state) {
    return ControllerJson(state).dump();
}

// The first thing sent on an event stream. It holds the whole state, so a client can start from it
// without a separate GET. "retry" makes a browser reconnect after 1000 ms, and the blank line ends
// the event. The recipe is dumped without indentation, as a line break would split the data field,
// and invalid UTF-8 is replaced because dump would otherwise throw.
std::string CStationApi::StreamOpening() const {
    return "retry: 1000\nevent: snapshot\ndata: {\"type\":\"snapshot\",\"controllers\":" +
           AllStates() + ",\"recipe\":" +
           (m_recipes
                ? m_recipes->CurrentJson().dump(-1, ' ', false, json::error_handler_t::replace)
                : std::string("null")) +
           "}\n\n";
}

// A browser sends the last id it saw when it reconnects. event.json must be a single line, since a
// line break would end the data field early.
std::string CStationApi::StreamEvent(const StationEvent& event) {
    return "id: " + std::to_string(event.sequence) + "\nevent: " + event.type +
           "\ndata: " + event.json + "\n\n";
}

// Carries no id, as the snapshot does not either, so the client's last event id stays that of the
// last real event.
std::string CStationApi::StreamResync() {
    return "event: resync\ndata: {\"type\":\"resync\"}\n\n";
}

// A line that starts with a colon is a comment in an event stream: clients ignore it, but it keeps
// traffic on a quiet connection.
std::string CStationApi::StreamIdle() {
    return ": idle\n\n";
}

// For handlers that have their answer at once: the completion runs on the caller's thread, before
// the call returns.
void CStationApi::Route(const std::string& method, const std::string& pattern, Handler handler) {
    RouteAsync(method, pattern,
               [handler = std::move(handler)](const ApiRequest& request, Completion done) {
                   done(handler(request));
               });
}

void CStationApi::RouteAsync(const std::string& method, const std::string& pattern,
                             AsyncHandler handler, size_t bodyLimit) {
    // Appended in the order of the calls, which is also the order in which Handle tries them.
    m_routes.push_back({method, Segments(pattern), std::move(handler), bodyLimit});
}

void CStationApi::RouteBlocking(const std::string& method, const std::string& pattern,
                                Handler handler, size_t bodyLimit) {
    RouteAsync(
        method, pattern,
        [this, handler = std::move(handler)](const ApiRequest& request, Completion done) {
            std::lock_guard<std::mutex> lock(m_blockingMutex);
            // Threads that ended are joined here, so they never pile up.
            for (auto it = m_blocking.begin(); it != m_blocking.end();)
                if (*it->ended) {
                    // `ended` is the last thing a thread sets, so this join hardly waits.
                    it->thread.join();
                    it = m_blocking.erase(it);
                } else {
                    ++it;
                }
            // Checked after the ended threads were cleared away, so only those still at work
            // count.
            if (m_blocking.size() >= kBlockingRequests)
                return done(Busy("the station is busy: " + std::to_string(kBlockingRequests) +
                                 " reloads or recipes are under way; try again"));
            // Shared by the thread and its list entry, so the flag is valid for both whichever
            // goes first.
            auto ended = std::make_shared<std::atomic<bool>>(false);
            // The thread gets copies of the handler and the request: the request is only a
            // reference here and ends with Handle, long before the work does.
            m_blocking.push_back({std::thread([handler, request, ended, done = std::move(done)] {
                                      // The flag follows `done`, so a thread keeps its place until
                                      // its answer has been handed over.
                                      ApiReply reply = handler(request);
                                      done(std::move(reply));
                                      *ended = true;
                                  }),
                                  ended});
        },
        bodyLimit);
}

void CStationApi::Handle(ApiRequest request, Completion done) {
    // Wrapped before the first check, so refusals and late answers are counted like all others,
    // each with its final status.
    if (m_metrics)
        done = [metrics = m_metrics, method = request.method, path = request.path,
                next = std::move(done)](ApiReply reply) {
            metrics->Answered(method, path, reply.status);
            next(std::move(reply));
        };
    // Host and Origin first: a page of another origin learns nothing, not even whether a token
    // is wanted.
    RequestFacts facts;
    facts.method = request.method;
    facts.host = request.Header("Host");
    // Asked separately because Header would give the same empty text for a missing Origin.
    facts.hasOrigin = request.HasHeader("Origin");
    facts.origin = request.Header("Origin");
    facts.contentType = request.Header("Content-Type");
    const GuardVerdict verdict = m_guard ? m_guard->Check(facts) : GuardVerdict{};
    if (!verdict.Allowed() && verdict.status == 403) {
        LogRefusal(request, verdict.reason);
        return done(Error(verdict.status, verdict.reason));
    }
    if (!Authorised(request)) {
        LogRefusal(request, "no valid token");
        return done(Error(401, "this station wants its token (Authorization: Bearer TOKEN)"));
    }
    // What the guard refuses with another status than 403 is told only to callers with a valid
    // token; the others got the 401 above.
    if (!verdict.Allowed()) {
        LogRefusal(request, verdict.reason);
        return done(Error(verdict.status, verdict.reason));
    }
    // The caller may have split the path already. For "/" the list stays empty, which fits the
    // route of the page, whose pattern has no segments either.
    if (request.parts.empty() && !request.path.empty())
        request.parts = Segments(request.path);
    // HEAD runs the GET handler. The request keeps its own method, so the log and the 404 text
    // name what was sent.
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    for (const RouteEntry& route : m_routes) {
        if (route.method != method || route.segments.size() != request.parts.size())
            continue;
        std::vector<std::string> params;
        bool match = true;
        // A segment that starts with ':' takes whatever stands there, the others must be equal.
        // POST /api/controllers/lamp/channels/2 fits "/api/controllers/:name/channels/:channel"
        // and gives the parameters {"lamp", "2"}, in the order of the pattern.
        for (size_t i = 0; match && i < route.segments.size(); ++i) {
            if (!route.segments[i].empty() && route.segments[i][0] == ':')
                params.push_back(request.parts[i]);
            else
                match = route.segments[i] == request.parts[i];
        }
        if (!match)
            continue;
        // Each route takes bodies up to its own limit (commands 1024 bytes, a recipe more).
        if (request.bodyTooLarge || request.body.size() > route.bodyLimit)
            return done(
                Error(400, "the body is over " + std::to_string(route.bodyLimit) + " bytes"));
        request.params = std::move(params);
        // The first fit ends the search. The handler gets a reference to this function's own copy,
        // so work that goes on after the call has to copy what it needs.
        return route.handler(request, std::move(done));
    }
    // No route fitted, so there is no route limit to name and the one for commands is given. This
    // comes before the 404: a body that is too large gets a 400 even on an unknown path.
    if (request.bodyTooLarge)
        return done(Error(400, "the body is over " + std::to_string(kCommandBodyLimit) + " bytes"));
    // A known path with a method it does not take ends here too, as a 404.
    done(Error(404, "no such route: " + request.method + " " + request.path));
}

void CStationApi::Command(std::shared_ptr<CStationWorker> held, const StationCommand& command,
                          Completion done) {
    // Counted while it waits; the counts go down when its answer comes (each exactly once). The
    // completion holds the worker, which a reload may take out of the roster meanwhile.
    CStationWorker& worker = *held;
    std::atomic<int>& mine = worker.WaitingCommands();
    // Counting first and testing the result afterwards keeps two simultaneous requests from both
    // taking the last place: with a limit of N the Nth command sees N and passes, the next sees N
    // + 1 and is turned away.
    const int forWorker = ++mine;
    const int forAll = ++*m_commands;
    if (forWorker > kCommandsPerController || forAll > kCommandsInFlight) {
        // Both counts go back before the refusal, or each refused command would take up a place
        // for good. When both limits are exceeded, the reply names the controller's.
        --mine;
        --*m_commands;
        return done(forWorker > kCommandsPerController
                        ? Busy("controller " + worker.Name() +
                               " is busy: " + std::to_string(kCommandsPerController) +
                               " commands wait for it already; try again")
                        : Busy("the station is busy: " + std::to_string(kCommandsInFlight) +
                               " commands wait for their controllers already; try again"));
    }
    const bool status = command.kind == CommandKind::Status;
    CStationLog& log = m_log;
    // The completion may run long after this function has returned. It captures what it needs and
    // not `this`, and `mine` stays valid because `held` keeps its worker alive.
    worker.ExecuteAsync(command, [held, &mine, all = m_commands, &log, name = worker.Name(), status,
                                  done = std::move(done)](CommandOutcome out) {
        ApiReply reply;
        if (out.result == StationResult::NotSaved) {
            // Carried out, so the controller's state goes with it; not saved, so not
            // acknowledged.
            json body{{"error", out.error}, {"saved", false}, {"result", out.driverResult}};
            if (out.state)
                body["controller"] = ControllerJson(*out.state);
            reply = Json(500, body);
        } else if (out.result != StationResult::Done) {
            // The command was not carried out as asked, so the reply has the error and the
            // driver's result but no controller state.
            reply = Json(HttpStatus(out.result),
                         json{{"error", out.error}, {"result", out.driverResult}});
            log.Debug(name, "request refused: " + out.error);
        } else {
            json body{{"ok", true}, {"result", out.driverResult}};
            if (out.state)
                body["controller"] = ControllerJson(*out.state);
            // A status query changes nothing that could be saved, so its reply has the status and
            // its text in place of "saved".
            if (status) {
                body["status"] = out.status;
                body["text"] = out.statusText;
            } else {
                body["saved"] = true;
            }
            reply = Json(200, body);
        }
        // Given back before the answer goes out, so a client that sends its next command on
        // receiving it finds the place free.
        --mine;
        --*all;
        done(std::move(reply));
    });
}

void CStationApi::Routes() {
    Route("GET", "/", [this](const ApiRequest& request) {
        // Looked at with each request: without a page, "/" answers as if the route did not exist.
        if (m_page.empty())
            return Error(404, "no such route: " + request.method + " " + request.path);
        ApiReply reply;
        reply.contentType = "text/html; charset=utf-8";
        reply.body = m_page;
        reply.headers = {{"Cache-Control", "no-store"}, {"Content-Security-Policy", kPagePolicy}};
        return reply;
    });
    Route("GET", "/api/controllers", [this](const ApiRequest&) {
        ApiReply reply;
        reply.body = "{\"controllers\":" + AllStates() + "}";
        reply.headers.emplace_back("Cache-Control", "no-store");
        return reply;
    });
    Route("GET", "/api/controllers/:name", [this](const ApiRequest& request) {
        const std::shared_ptr<CStationWorker> worker = Find(request.params[0]);
        // An unknown controller is a 400 here as in the command routes below, which sets it apart
        // from the 404 of a path without a route.
        if (!worker)
            return Error(400, "unknown controller '" + request.params[0] + "'");
        ApiReply reply;
        reply.body = StateJson(worker->State());
        reply.headers.emplace_back("Cache-Control", "no-store");
        return reply;
    });
    // Shared by POST and PUT below. It checks the name, then the body, and only a command that
    // parsed reaches the worker and its counters.
    auto channel = [this](const ApiRequest& request, Completion done) {
        std::shared_ptr<CStationWorker> worker = Find(request.params[0]);
        if (!worker)
            return done(Error(400, "unknown controller '" + request.params[0] + "'"));
        // Caught before the parser, so a body of nothing but blanks gets a hint on what to send.
        if (request.body.find_first_not_of(" \t\r\n") == std::string::npos)
            return done(Error(400, "the body is empty: send {\"level\": N} and/or "
                                   "{\"on\": true|false}"));
        StationCommand command;
        std::string error;
        if (!CStationCommandBody::ParseChannel(request.params[1], request.body, command, error))
            return done(Error(400, error));
        Command(std::move(worker), command, std::move(done));
    };
    RouteAsync("POST", "/api/controllers/:name/channels/:channel", channel);
    RouteAsync("PUT", "/api/controllers/:name/channels/:channel", channel);
    for (const auto& simple : {std::make_pair("all-on", CommandKind::AllOn),
                               std::make_pair("all-off", CommandKind::AllOff),
                               std::make_pair("status", CommandKind::Status)}) {
        // Copied into the handler below, which outlives the list this loop runs over.
        const CommandKind kind = simple.second;
        RouteAsync("POST", std::string("/api/controllers/:name/") + simple.first,
                   [this, kind](const ApiRequest& request, Completion done) {
                       std::shared_ptr<CStationWorker> worker = Find(request.params[0]);
                       if (!worker)
                           return done(
                               Error(400, "unknown controller '" + request.params[0] + "'"));
                       StationCommand command;
                       command.kind = kind;
                       Command(std::move(worker), command, std::move(done));
                   });
    }
    // A reload stops and starts workers (seconds): never on the server's threads.
    RouteBlocking("POST", "/api/reload", [this](const ApiRequest& request) {
        // m_reload may wait for another reload to end before its own begins; that wait, too, is
        // spent on this route's thread.
        const ReloadReply answer = CStationReloadReply::Answer(request.body, m_reload);
        ApiReply reply;
        reply.status = answer.status;
        reply.body = answer.json;
        reply.headers.emplace_back("Cache-Control", "no-store");
        return reply;
    });
    Route("GET", "/api/events", [](const ApiRequest&) {
        // Only opens the stream: the flag marks the reply as one that goes on, and the Stream
        // methods above supply the text that follows. X-Accel-Buffering tells an nginx in between
        // not to collect events before passing them on.
        ApiReply reply;
        reply.eventStream = true;
        reply.contentType = "text/event-stream";
        reply.headers = {{"Cache-Control", "no-store"}, {"X-Accel-Buffering", "no"}};
        return reply;
    });
}

} // namespace lcstation
