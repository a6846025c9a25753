#include "station/CStationHttpServer.h"

#include "station/CStationMetrics.h"

#include "platform/internal/ListenQueue.h"

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <microhttpd.h>
#include <sstream>

namespace lcstation {

namespace {

using Clock = std::chrono::steady_clock;

// An idle stream gets a comment after this long without events.
constexpr auto kIdleComment = std::chrono::milliseconds(1000);

bool ReadWhole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return !text.empty();
}

MHD_Result CollectArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
    if (key)
        (*static_cast<std::map<std::string, std::string>*>(cls))[key] = value ? value : "";
    return MHD_YES;
}

} // namespace

// A connection that can be suspended while its answer or its next events are awaited, and
// resumed from any thread. Every decision to suspend or resume is taken under the mutex, so that
// Stop, which closes them all, leaves none suspended (the library may not stop with one).
struct CStationHttpServer::Suspendable {
    std::mutex mutex;
    MHD_Connection* connection = nullptr;
    bool suspended = false;
    bool closing = false; // the server stops: never suspend again
    bool gone = false;    // the library is done with the connection: never touch it

    // Under the mutex: suspends unless the server stops; whether it did.
    bool SuspendLocked() {
        if (closing || gone)
            return false;
        MHD_suspend_connection(connection);
        suspended = true;
        return true;
    }
    // Under the mutex.
    void ResumeLocked() {
        if (suspended && !gone) {
            suspended = false;
            MHD_resume_connection(connection);
        }
    }
    void Close() {
        std::lock_guard<std::mutex> lock(mutex);
        closing = true;
        ResumeLocked();
    }
};

// One request on a connection, from its headers to its reply.
struct CStationHttpServer::Exchange {
    ApiRequest request;
    bool handled = false; // handed to the API
    // The reply, once it came (at once or from a worker).
    struct Wait : Suspendable {
        bool ready = false;
        ApiReply reply;
    };
    std::shared_ptr<Wait> wait;
};

// An open event stream: what it has yet to send, filled by the fan-out thread and taken by the
// library whenever the connection can take more.
struct CStationHttpServer::Stream : Suspendable {
    std::string pending;
    size_t sent = 0;         // of pending, handed to the library
    uint64_t last = 0;       // the newest event queued
    bool overflowed = false; // fell too far behind: dropped
    Clock::time_point lastWrite = Clock::now();
    CStationHttpServer* server = nullptr;
    std::shared_ptr<const void> subscriber; // counts the stream among the metrics' subscribers

    // Adds events (with the resync notice first when events were lost); false when the backlog
    // is full and the stream is dropped.
    void Push(const std::vector<std::pair<uint64_t, std::string>>& events, bool lost) {
        std::lock_guard<std::mutex> lock(mutex);
        if (overflowed || gone)
            return;
        if (lost)
            pending += CStationApi::StreamResync();
        for (const auto& e : events)
            if (e.first > last) {
                pending += e.second;
                last = e.first;
            }
        if (pending.size() - sent > kStreamBacklogBytes) {
            overflowed = true;
            pending.clear();
            sent = 0;
        }
        if (pending.size() > sent || overflowed || Clock::now() - lastWrite >= kIdleComment)
            ResumeLocked();
    }

    // The library asks for more to send.
    ssize_t Read(char* buffer, size_t max) {
        std::lock_guard<std::mutex> lock(mutex);
        if (overflowed)
            return MHD_CONTENT_READER_END_WITH_ERROR;
        if (pending.size() == sent) {
            pending.clear();
            sent = 0;
            if (closing)
                return MHD_CONTENT_READER_END_OF_STREAM;
            if (Clock::now() - lastWrite >= kIdleComment)
                pending = CStationApi::StreamIdle();
        }
        if (pending.size() > sent) {
            const size_t n = std::min(max, pending.size() - sent);
            std::memcpy(buffer, pending.data() + sent, n);
            sent += n;
            lastWrite = Clock::now();
            return static_cast<ssize_t>(n);
        }
        // Nothing to send: the connection waits, off the event loop, for the fan-out.
        if (!SuspendLocked())
            return MHD_CONTENT_READER_END_OF_STREAM;
        return 0;
    }
};

// The library's callbacks, forwarded to the server.
struct CStationHttpServer::Library {
    static MHD_Result Request(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char* upload,
                              size_t* uploadSize, void** context) {
        return static_cast<CStationHttpServer*>(cls)->OnRequest(connection, url, method, upload,
                                                                uploadSize, context)
                   ? MHD_YES
                   : MHD_NO;
    }
    static void Completed(void* cls, MHD_Connection*, void** context, MHD_RequestTerminationCode) {
        auto* exchange = static_cast<Exchange*>(*context);
        *context = nullptr;
        if (!exchange)
            return;
        if (exchange->wait) {
            {
                std::lock_guard<std::mutex> lock(exchange->wait->mutex);
                exchange->wait->gone = true;
            }
            auto* server = static_cast<CStationHttpServer*>(cls);
            std::lock_guard<std::mutex> waits(server->m_waitsMutex);
            server->m_waits.erase(exchange->wait);
        }
        delete exchange;
    }
    static void Log(void* cls, const char* format, va_list args) {
        auto* server = static_cast<CStationHttpServer*>(cls);
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        std::string note;
        if (server->m_libraryLog.Allow(note))
            server->m_log.Warn("station", "HTTP server: " + line + note);
    }
    struct StreamHandle {
        std::shared_ptr<Stream> stream;
    };
    static ssize_t ReadStream(void* cls, uint64_t, char* buffer, size_t max) {
        return static_cast<StreamHandle*>(cls)->stream->Read(buffer, max);
    }
    static void FreeStream(void* cls) {
        auto* handle = static_cast<StreamHandle*>(cls);
        {
            std::lock_guard<std::mutex> lock(handle->stream->mutex);
            handle->stream->gone = true;
        }
        handle->stream->server->StreamEnded(handle->stream);
        delete handle;
    }
};

} // namespace lcstation

// ThreadSanitizer builds: the tests' HTTP client library is Debian's prebuilt shared library,
// built without the sanitizer, so the ordering its own threads keep inside it is invisible and
// shows as races between them. Reports inside it are dropped; the station's code stays checked.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\n"
           "race:libcpp-httplib.so\n";
}

namespace lcstation {

CStationHttpServer::CStationHttpServer(const CStationRoster& roster, CStationEvents& events,
                                       CStationLog& log, std::string token, HttpAccess access)
    : m_events(events), m_log(log), m_access(std::move(access)),
      m_api(roster, log, std::move(token), m_access.allowedHosts,
            !m_access.tlsCertificate.empty()) {
    m_access.maxEventStreams = std::max(1, std::min(m_access.maxEventStreams, kMaxEventStreamsCap));
    m_access.maxConnectionsPerAddress = std::max(1, m_access.maxConnectionsPerAddress);
    if (m_access.maxConnections <= 0)
        m_access.maxConnections = m_access.maxEventStreams + 512;
}

CStationHttpServer::~CStationHttpServer() {
    Stop();
}

std::string CStationHttpServer::StateJson(const CStationWorker& worker) {
    return CStationApi::StateJson(worker.State());
}

bool CStationHttpServer::Send(MHD_Connection* connection, const ApiReply& reply) {
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return false;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    for (const auto& header : reply.headers)
        MHD_add_response_header(response, header.first.c_str(), header.second.c_str());
    if (reply.closeConnection)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

bool CStationHttpServer::OnRequest(MHD_Connection* connection, const char* url, const char* method,
                                   const char* upload, size_t* uploadSize, void** context) {
    auto* exchange = static_cast<Exchange*>(*context);
    if (!exchange) {
        // The headers are in.
        exchange = new Exchange;
        *context = exchange;
        ApiRequest& request = exchange->request;
        request.method = method;
        request.path = url;
        for (const char* name : {"Host", "Origin", "Content-Type", "Authorization"})
            if (const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name))
                request.header[name] = value;
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectArgument,
                                  &request.query);
        const MHD_ConnectionInfo* peer =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        request.remoteAddress = lcwin::SocketAddressText(peer ? peer->client_addr : nullptr);
        // A body announced over the limit is refused before it is read.
        if (const char* length =
                MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length"))
            if (std::strtoull(length, nullptr, 10) > kBodyLimit) {
                request.bodyTooLarge = true;
                return Answer(connection, *exchange);
            }
        return true;
    }
    if (*uploadSize) {
        // A piece of the body; kept up to the limit.
        ApiRequest& request = exchange->request;
        if (!request.bodyTooLarge && request.body.size() + *uploadSize <= kBodyLimit)
            request.body.append(upload, *uploadSize);
        else {
            request.bodyTooLarge = true;
            request.body.clear();
        }
        *uploadSize = 0;
        return true;
    }
    return Answer(connection, *exchange);
}

bool CStationHttpServer::Answer(MHD_Connection* connection, Exchange& exchange) {
    if (!exchange.handled) {
        exchange.handled = true;
        auto wait = std::make_shared<Exchange::Wait>();
        wait->connection = connection;
        exchange.wait = wait;
        m_api.Handle(exchange.request, [wait](ApiReply reply) {
            std::lock_guard<std::mutex> lock(wait->mutex);
            wait->reply = std::move(reply);
            wait->ready = true;
            wait->ResumeLocked();
        });
    }
    const std::shared_ptr<Exchange::Wait> wait = exchange.wait;
    {
        std::lock_guard<std::mutex> lock(wait->mutex);
        if (!wait->ready) {
            // Waits off the event loop for its worker; Stop resumes it.
            {
                std::lock_guard<std::mutex> waits(m_waitsMutex);
                if (m_stopping)
                    wait->closing = true;
                else
                    m_waits.insert(wait);
            }
            if (wait->SuspendLocked())
                return true;
            wait->reply = CStationApi::Busy("the station is stopping");
            wait->ready = true;
        }
    }
    {
        std::lock_guard<std::mutex> waits(m_waitsMutex);
        m_waits.erase(wait);
    }
    if (wait->reply.eventStream)
        return OpenStream(connection, wait->reply);
    return Send(connection, wait->reply);
}

bool CStationHttpServer::OpenStream(MHD_Connection* connection, const ApiReply& reply) {
    if (++m_openStreams > m_access.maxEventStreams) {
        --m_openStreams;
        return Send(connection, CStationApi::Busy("too many event streams: " +
                                                  std::to_string(m_access.maxEventStreams) +
                                                  " are open (max_event_streams)"));
    }
    auto stream = std::make_shared<Stream>();
    stream->connection = connection;
    stream->server = this;
    if (m_metrics)
        stream->subscriber = m_metrics->Subscriber();
    {
        // The snapshot and the place in the events are taken together, so that the fan-out
        // hands the stream every event the snapshot may lack.
        std::lock_guard<std::mutex> lock(m_streamsMutex);
        if (m_stopping) {
            --m_openStreams;
            return Send(connection, CStationApi::Busy("the station is stopping"));
        }
        stream->last = m_fanOutCursor;
        stream->pending = m_api.StreamOpening();
        m_streams.insert(stream);
    }
    // A subscriber whose socket takes nothing for this long is dropped, whatever its backlog;
    // the socket's own buffer stays small, so what it holds unsent is bounded too.
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, kStreamStallSeconds);
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        std::string why;
        if (!lcwin::FixSendBuffer(info->connect_fd, kStreamSocketBuffer, why))
            m_log.Debug("station", why);
    }
    auto* handle = new Library::StreamHandle{stream};
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 16 * 1024, Library::ReadStream, handle, Library::FreeStream);
    if (!response) {
        Library::FreeStream(handle);
        return false;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    for (const auto& header : reply.headers)
        MHD_add_response_header(response, header.first.c_str(), header.second.c_str());
    const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued == MHD_YES;
}

void CStationHttpServer::StreamEnded(const std::shared_ptr<Stream>& stream) {
    std::lock_guard<std::mutex> lock(m_streamsMutex);
    if (m_streams.erase(stream))
        --m_openStreams;
}

void CStationHttpServer::RunFanOut() {
    uint64_t cursor = m_events.Newest();
    {
        std::lock_guard<std::mutex> lock(m_streamsMutex);
        m_fanOutCursor = cursor;
    }
    while (!m_stopping) {
        bool lost = false;
        const std::vector<StationEvent> events = m_events.WaitAfter(cursor, 1000, lost);
        if (m_stopping)
            break;
        // Each event's text is made once for every stream.
        std::vector<std::pair<uint64_t, std::string>> texts;
        texts.reserve(events.size());
        for (const StationEvent& e : events)
            texts.emplace_back(e.sequence, CStationApi::StreamEvent(e));
        if (!events.empty())
            cursor = events.back().sequence;
        // A stream that opens after the cursor moved starts after it, its snapshot newer than
        // these events; the others get them. The library is called (to resume) only outside
        // the list's lock, which its own callbacks take when a stream ends.
        std::vector<std::shared_ptr<Stream>> streams;
        {
            std::lock_guard<std::mutex> lock(m_streamsMutex);
            m_fanOutCursor = cursor;
            streams.assign(m_streams.begin(), m_streams.end());
        }
        for (const std::shared_ptr<Stream>& stream : streams)
            stream->Push(texts, lost);
    }
}

bool CStationHttpServer::Start(const std::string& host, int port, std::string& error) {
    const bool tls = !m_access.tlsCertificate.empty();
    std::string certificate, key;
    const std::string tlsError = "cannot serve HTTPS with the certificate " +
                                 m_access.tlsCertificate + " and the key " + m_access.tlsKey +
                                 " (unreadable, or not a matching PEM pair)";
    if (tls) {
        if (!ReadWhole(m_access.tlsCertificate, certificate) || !ReadWhole(m_access.tlsKey, key)) {
            error = tlsError;
            return false;
        }
        // The pair is tried first on a server that listens nowhere, so that a bad pair never
        // costs the listening socket.
        MHD_Daemon* trial =
            MHD_start_daemon(MHD_USE_TLS | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr,
                             &Library::Request, this, MHD_OPTION_HTTPS_MEM_KEY, key.c_str(),
                             MHD_OPTION_HTTPS_MEM_CERT, certificate.c_str(), MHD_OPTION_END);
        if (!trial) {
            error = tlsError;
            return false;
        }
        MHD_stop_daemon(trial);
    }
    m_api.SetListenHost(host);
    int bound = 0;
    std::string why;
    const int fd = lcwin::OpenListeningSocket(host, port, kAcceptQueue, bound, why);
    if (fd < 0) {
        error = port == 0 ? "cannot listen on " + host + " (any port): " + why
                          : "cannot listen on " + host + ":" + std::to_string(port) +
                                " (in use, or not an address of this machine): " + why;
        return false;
    }
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME |
                     MHD_USE_ERROR_LOG;
    if (tls)
        flags |= MHD_USE_TLS;
    // The caps are divided among the event-loop threads by the library; the per-address cap is
    // kept for them all.
    std::vector<MHD_OptionItem> options = {
        // First, so that the library writes nothing of its own.
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&Library::Log), this},
        {MHD_OPTION_LISTEN_SOCKET, fd, nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, kEventLoopThreads, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(kIdleSeconds), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, m_access.maxConnections, nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, m_access.maxConnectionsPerAddress, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Library::Completed), this},
    };
    if (tls) {
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(key.c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(certificate.c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    m_stopping = false;
    m_fanOut = std::thread([this] { RunFanOut(); });
    // The library owns the socket from here, also when it fails to start.
    m_daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &Library::Request, this,
                                MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!m_daemon) {
        m_stopping = true;
        m_events.WakeAll();
        m_fanOut.join();
        error = tls ? tlsError : "cannot serve on " + host + ":" + std::to_string(bound);
        return false;
    }
    m_port = bound;
    m_log.Info("station", std::string("API and panel on ") + (tls ? "https" : "http") + "://" +
                              host + ":" + std::to_string(m_port) + "/" +
                              (m_api.WantsToken() ? " (token required)" : ""));
    return true;
}

void CStationHttpServer::Stop() {
    if (!m_daemon)
        return;
    m_stopping = true;
    m_events.WakeAll();
    if (m_fanOut.joinable())
        m_fanOut.join();
    // Nothing may stay suspended when the library stops: streams end, waiting commands are
    // answered 503.
    std::vector<std::shared_ptr<Suspendable>> all;
    {
        std::lock_guard<std::mutex> lock(m_streamsMutex);
        all.assign(m_streams.begin(), m_streams.end());
    }
    {
        std::lock_guard<std::mutex> lock(m_waitsMutex);
        all.insert(all.end(), m_waits.begin(), m_waits.end());
    }
    for (const std::shared_ptr<Suspendable>& s : all)
        s->Close();
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
}

} // namespace lcstation
