#pragma once

// The transport of the station's HTTP API and web panel (CStationApi says what every route
// answers): libmicrohttpd on a few event-loop threads (epoll), HTTP or, with a certificate and key,
// HTTPS only. No request holds a thread: an event stream, or a command waiting for its
// controller's worker, is a suspended connection, resumed when an event arrives or the worker
// answers. So the number of open streams is a setting (max_event_streams) and reads are answered
// at once whatever streams and commands wait.
//
// Limits (HttpAccess and the constants below):
//   - a connection that sends or takes nothing for kIdleSeconds is closed: a header or a body
//     that dribbles in that slowly, a keep-alive connection left idle, a subscriber that takes
//     nothing of its stream;
//   - at most maxConnectionsPerAddress connections from one address, maxConnections in all;
//     past either a new connection is closed at once, before it is read;
//   - open event streams: at most maxEventStreams (up to kMaxEventStreamsCap); more are
//     answered 503 with the reason and the connection ends;
//   - an event stream whose unsent events pass kStreamBacklogBytes (beside its socket's send
//     buffer, kStreamSocketBuffer) is dropped (a subscriber
//     that reads more slowly than the events come), and so is one whose socket takes nothing
//     for kStreamStallSeconds; it reconnects and starts from a snapshot;
//   - request bodies over kBodyLimit bytes are refused (400) unread; each route refuses bodies
//     over its own limit (1024 bytes for a command).
// The stream sends its "snapshot" first (with "retry: 1000"), then each event with its "id",
// "resync" when events were lost, and a comment after a second without events.

#include "station/CStationApi.h"
#include "station/CStationCommandBody.h"
#include "station/CStationEvents.h"
#include "station/CStationLog.h"
#include "station/CStationLogLimiter.h"
#include "station/CStationWorker.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;

namespace lcstation {

// The largest body the transport reads (a recipe); each route has its own limit (CStationApi).
constexpr size_t kBodyLimit = kRecipeBodyLimit;
constexpr int kEventLoopThreads = 2;  // the server's threads, whatever the connections
constexpr unsigned kIdleSeconds = 10; // a connection silent this long is closed
constexpr unsigned kStreamStallSeconds =
    3;                                    // a stream whose socket takes nothing this long: dropped
constexpr int kMaxEventStreamsCap = 4096; // the largest max_event_streams
constexpr size_t kStreamBacklogBytes = 128 * 1024; // a stream's unsent events before it is dropped
constexpr int kStreamSocketBuffer = 64 * 1024;     // an event stream's socket send buffer
constexpr int kAcceptQueue = 256; // connections the system holds before they are taken

// Who may reach the API beside the token, and how many connections it takes: the host names it
// answers to, the files of its HTTPS certificate (both empty: plain HTTP), the caps.
struct HttpAccess {
    std::vector<std::string> allowedHosts;
    std::string tlsCertificate;
    std::string tlsKey;
    int maxEventStreams = 1024;         // open event streams at once; more are answered 503
    int maxConnectionsPerAddress = 128; // connections from one client address at once
    int maxConnections = 0;             // connections in all; 0: maxEventStreams + 512
};

class CStationHttpServer {
public:
    // The roster and the hub belong to the caller and outlive the server.
    CStationHttpServer(const CStationRoster& roster, CStationEvents& events, CStationLog& log,
                       std::string token, HttpAccess access = {});
    CStationHttpServer(const CStationHttpServer&) = delete;
    CStationHttpServer& operator=(const CStationHttpServer&) = delete;
    ~CStationHttpServer();

    // The page to serve at "/" (the web panel). Call before Start; without a page "/" is an
    // unknown route (404).
    void SetPage(std::string html) { m_api.SetPage(std::move(html)); }
    // What POST /api/reload does (the station's reload; CStationApi::SetReload). Call before
    // Start; without it the route answers 400.
    void SetReload(std::function<ReloadResult()> reload) { m_api.SetReload(std::move(reload)); }
    // The metrics that count every answered request and open event stream and serve GET
    // /metrics; they belong to the caller and outlive the server. Call before Start; without
    // them /metrics is an unknown route.
    void SetMetrics(CStationMetrics* metrics) {
        m_metrics = metrics;
        m_api.SetMetrics(metrics);
    }
    // The recipes behind /api/recipes (CStationApi::SetRecipes). Call before Start.
    void SetRecipes(CStationRecipes* recipes) { m_api.SetRecipes(recipes); }
    // The plant view of a station with [plant] (CStationApi::SetPlant). Call before Start.
    void SetPlant(const CStationPlant* plant, std::string page) {
        m_api.SetPlant(plant, std::move(page));
    }
    // The routes, to add more (CStationApi::Route) before Start.
    CStationApi& Api() { return m_api; }

    // Listens on host:port (0: any free port) and serves on the event-loop threads. False with
    // the reason when the address cannot be bound or the HTTPS certificate or key cannot be
    // used.
    bool Start(const std::string& host, int port, std::string& error);
    // The port it listens on (after Start).
    int Port() const { return m_port; }
    // Stops serving: open event streams end, commands still waiting are answered 503.
    void Stop();

    // A controller's state as the API shows it (CStationApi::StateJson).
    static std::string StateJson(const CStationWorker& worker);
    // Whether two texts are equal, in a time that depends only on the length of `given`.
    static bool SameToken(const std::string& expected, const std::string& given) {
        return CStationApi::SameToken(expected, given);
    }

private:
    struct Suspendable;
    struct Exchange;
    struct Stream;
    struct Library; // the library's callbacks
    friend struct Library;

    // One call of the library for a request (the headers, a piece of the body, its end, or a
    // resumption); whether the connection goes on.
    bool OnRequest(MHD_Connection* connection, const char* url, const char* method,
                   const char* upload, size_t* uploadSize, void** context);
    // Queues the reply on the connection; whether the library took it.
    static bool Send(MHD_Connection* connection, const ApiReply& reply);
    // Answers an exchange whose reply has come, or suspends it until it comes.
    bool Answer(MHD_Connection* connection, Exchange& exchange);
    bool OpenStream(MHD_Connection* connection, const ApiReply& reply);
    void StreamEnded(const std::shared_ptr<Stream>& stream);
    // The thread that hands every new event to every stream and wakes the idle ones.
    void RunFanOut();

    CStationEvents& m_events;
    CStationLog& m_log;
    HttpAccess m_access;
    CStationApi m_api;
    CStationMetrics* m_metrics = nullptr;
    CStationLogLimiter m_libraryLog{10, 10000};
    MHD_Daemon* m_daemon = nullptr;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_fanOut;

    std::mutex m_streamsMutex; // the streams, the fan-out's place in the events
    std::unordered_set<std::shared_ptr<Stream>> m_streams;
    uint64_t m_fanOutCursor = 0; // the newest event handed to the streams
    std::atomic<int> m_openStreams{0};

    std::mutex m_waitsMutex; // commands waiting for their workers on suspended connections
    std::unordered_set<std::shared_ptr<Suspendable>> m_waits;
};

} // namespace lcstation
