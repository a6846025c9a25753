#pragma once

// The station's local HTTP API and web panel (JSON bodies; cpp-httplib underneath):
//
//   GET  /                                   the web panel (one self-contained page)
//   GET  /api/controllers                    {"controllers": [state, ...]}
//   GET  /api/controllers/NAME               the state of one controller
//   POST /api/controllers/NAME/channels/CH   {"level": N, "on": true|false} (either or both)
//   POST /api/controllers/NAME/all-on        every channel on
//   POST /api/controllers/NAME/all-off       every channel off
//   POST /api/controllers/NAME/status        the status query: {"result", "status", "text"}
//   GET  /api/events                         server-sent events: a "snapshot" first (the
//                                            controllers and the current "recipe"), then
//                                            "link", "level", "report", "fault" and "recipe"
//                                            events
//   GET, PUT, DELETE /api/recipes[/NAME], POST /api/recipes/NAME/apply: CStationRecipes
//
// A command is answered after the controller's worker carried it out: 200 with the driver's
// result, 503 with the reason when the link is down (at once, nothing is queued), 400 with a
// one-line reason for a bad request (unknown controller or channel, a level out of the model's
// range, malformed JSON, a body over 1024 bytes), which changes nothing, 502 when the driver did
// not do it with the link still up, 504 when the worker did not answer in time. This layer alone
// turns the workers' outcomes and states into HTTP codes and JSON. Errors are
// {"error": "..."}. When a token is set, every request must carry it (header "Authorization:
// Bearer TOKEN", the scheme in any case, or "?token=TOKEN" for the browser's event stream), else
// 401; the comparison takes the same time wherever the texts differ, and the token is never
// logged. Before the token, every request passes CStationRequestGuard: a Host the station does
// not answer to or an Origin other than its own is refused with 403, a command without
// Content-Type: application/json with 415. Refusals are logged, at most ten lines in ten seconds.
// With a certificate and key the API is served over HTTPS only. Past the caps below (open event
// streams, commands waiting for one controller or for all) the answer is 503 with the reason, at
// once, so reads and the page keep request threads of their own.

#include "station/CStationCommandBody.h"
#include "station/CStationEvents.h"
#include "station/CStationLog.h"
#include "station/CStationLogLimiter.h"
#include "station/CStationRequestGuard.h"
#include "station/CStationWorker.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace lcstation {

class CStationRecipes;

constexpr size_t kBodyLimit = kCommandBodyLimit;

// The request threads are a fixed pool; the caps below keep some of them for reads and the page
// whatever streams and commands ask for (the API answers 503 with the reason past a cap):
//   - open event streams, each holding a thread while it is open: at most max_event_streams;
//   - commands waiting for a controller: at most kCommandsPerController per controller (a slow
//     controller's queue holds no more threads than that) and kCommandsInFlight in all.
constexpr int kRequestThreads = 96;
constexpr int kCommandsInFlight = 56;
constexpr int kCommandsPerController = 24;
constexpr int kMaxEventStreamsCap = 24; // the largest max_event_streams the pool leaves room for

// Who may reach the API beside the token: the host names it answers to and the files of its
// HTTPS certificate (both empty: plain HTTP).
struct HttpAccess {
    std::vector<std::string> allowedHosts;
    std::string tlsCertificate;
    std::string tlsKey;
    int maxEventStreams = 16; // open event streams at once; more are answered 503
};

class CStationHttpServer {
public:
    // The workers and the hub belong to the caller and outlive the server.
    CStationHttpServer(std::vector<CStationWorker*> workers, CStationEvents& events,
                       CStationLog& log, std::string token, HttpAccess access = {});
    CStationHttpServer(const CStationHttpServer&) = delete;
    CStationHttpServer& operator=(const CStationHttpServer&) = delete;
    ~CStationHttpServer();

    // The page to serve at "/" (the web panel), under a policy that lets it load nothing and
    // run only its own inline style and script. Call before Start; without a page "/" is an
    // unknown route (404).
    void SetPage(std::string html) { m_page = std::move(html); }
    // The recipes behind /api/recipes (CStationRecipes); they belong to the caller. Call before
    // Start; without them those routes are unknown (404).
    void SetRecipes(CStationRecipes* recipes) { m_recipes = recipes; }

    // Binds host:port (0: any free port) and serves on a thread of its own. False with the
    // reason when the address cannot be bound or the HTTPS certificate or key cannot be used.
    bool Start(const std::string& host, int port, std::string& error);
    // The port it listens on (after Start).
    int Port() const { return m_port; }
    // Stops serving; open event streams end.
    void Stop();

    // A controller's state as the API shows it (a JSON object): name, model, where, range,
    // whether it reports levels, the effects of its operations, link (up, since, last error,
    // connects), and per channel the name, commanded level and on/off, and the last reported
    // level.
    static std::string StateJson(const CStationWorker& worker);
    // Whether two texts are equal, in a time that depends only on the length of `given`.
    static bool SameToken(const std::string& expected, const std::string& given);

private:
    void Routes();
    bool Authorised(const httplib::Request& req) const;
    // Logs a refused request, at most a few lines a second however many are refused.
    void LogRefusal(const httplib::Request& req, const std::string& why);
    CStationWorker* Find(const std::string& name) const;
    void Command(const httplib::Request& req, httplib::Response& res, CStationWorker& worker,
                 const StationCommand& command);
    std::string AllStates() const;
    void Events(httplib::Response& res);

    std::vector<CStationWorker*> m_workers;
    CStationEvents& m_events;
    CStationLog& m_log;
    std::string m_token;
    HttpAccess m_access;
    std::unique_ptr<CStationRequestGuard> m_guard; // made at Start, from the listen address
    CStationLogLimiter m_refusalLog{10, 10000};
    std::string m_page;
    CStationRecipes* m_recipes = nullptr;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_listenEnded{false}; // the library's accept loop has returned
    std::atomic<int> m_streams{0};          // open event streams
    std::atomic<int> m_commands{0};         // commands waiting for a worker, all controllers
    std::vector<std::unique_ptr<std::atomic<int>>> m_waiting; // the same per worker (its index)
    int m_port = 0;
    int m_listenSocket = -1; // the listening socket the library made (set before it binds)
};

} // namespace lcstation
