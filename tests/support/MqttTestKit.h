#pragma once

// What the MQTT tests share (header only; the station's tests link libmosquitto through the
// station): a real mosquitto broker started by the test on 127.0.0.1 at a free port, with its
// own configuration, persistence and log in a temporary folder, that can be stopped and started
// again on the same port, optionally with a TLS listener beside the plain one; certificates for
// it made with the openssl program; and a small client of the test's own (libmosquitto) that
// keeps every message it receives.

#include <mosquitto.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mqtttest {

inline const char* BrokerProgram() {
    for (const char* path : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto"})
        if (::access(path, X_OK) == 0)
            return path;
    return nullptr;
}

inline const char* PasswdProgram() {
    for (const char* path : {"/usr/bin/mosquitto_passwd", "/usr/sbin/mosquitto_passwd"})
        if (::access(path, X_OK) == 0)
            return path;
    return nullptr;
}

inline const char* OpensslProgram() {
    for (const char* path : {"/usr/bin/openssl", "/usr/local/bin/openssl"})
        if (::access(path, X_OK) == 0)
            return path;
    return nullptr;
}

// A certificate authority made for the test in `dir`: NAME-ca.pem (its certificate), and with
// `server` a broker certificate it signed for 127.0.0.1, NAME-server.pem and NAME-server.key.
// Short-lived P-256 keys, made in milliseconds. False when openssl fails.
inline bool MakeCertificates(const std::string& dir, const std::string& name, bool server) {
    const char* openssl = OpensslProgram();
    if (!openssl)
        return false;
    const std::string base = dir + "/" + name, o = std::string(openssl);
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    std::ofstream(base + "-san.ext") << "subjectAltName=IP:127.0.0.1\n";
    std::string script = o + " req -x509" + key + " -keyout '" + base + "-ca.key' -out '" + base +
                         "-ca.pem' -days 2 -subj '/CN=" + name + " test CA'";
    if (server)
        script += " && " + o + " req" + key + " -keyout '" + base + "-server.key' -out '" + base +
                  "-server.csr' -subj '/CN=127.0.0.1' && " + o + " x509 -req -in '" + base +
                  "-server.csr' -CA '" + base + "-ca.pem' -CAkey '" + base +
                  "-ca.key' -CAcreateserial -days 2 -out '" + base + "-server.pem' -extfile '" +
                  base + "-san.ext'";
    return std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
}

// A port of 127.0.0.1 nobody listens on at this moment.
inline int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

inline bool Accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

inline bool WaitUntil(const std::function<bool()>& condition, unsigned timeoutMs = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

class Broker {
public:
    Broker() {
        char folder[] = "/tmp/lc-mqtt-XXXXXX";
        if (::mkdtemp(folder))
            m_dir = folder;
        m_port = FreePort();
    }
    ~Broker() {
        Stop();
        if (!m_dir.empty())
            if (!std::getenv("LC_KEEP_BROKER"))
                std::system(("rm -rf '" + m_dir + "'").c_str());
    }
    const std::string& Dir() const { return m_dir; }
    int Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }

    // Adds a user to the broker's password file (made with mosquitto_passwd); the broker then
    // takes no anonymous clients. Call before Start.
    bool AddUser(const std::string& user, const std::string& password) {
        const char* passwd = PasswdProgram();
        if (!passwd)
            return false;
        const std::string file = m_dir + "/passwords";
        const std::string command = std::string(passwd) + (m_users ? " -b '" : " -c -b '") + file +
                                    "' '" + user + "' '" + password + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return false;
        ++m_users;
        return true;
    }

    // A second listener on a port of its own that speaks TLS only, with the broker's certificate
    // and key (PEM files). Call before Start.
    void EnableTls(const std::string& certificate, const std::string& key) {
        m_tlsPort = FreePort();
        m_tls = "listener " + std::to_string(m_tlsPort) + " 127.0.0.1\ncertfile " + certificate +
                "\nkeyfile " + key + "\n";
    }
    int TlsPort() const { return m_tlsPort; }

    // Starts mosquitto on the port (the same one again after Stop). False when it does not
    // listen within seconds.
    bool Start() {
        std::ofstream conf(m_dir + "/mosquitto.conf");
        conf << "listener " << m_port << " 127.0.0.1\n"
             << "allow_anonymous " << (m_users ? "false" : "true") << "\n"
             << (m_users ? "password_file " + m_dir + "/passwords\n" : std::string())
             << "persistence true\npersistence_location " << m_dir << "/\n"
             << "log_dest file " << m_dir << "/broker.log\nlog_type all\n"
             << "max_queued_messages 100000\nset_tcp_nodelay true\n"
             // Started by root, the broker would become the user "mosquitto", who may not
             // write the test's folder.
             << (::getuid() == 0 ? "user root\n" : "")
             // The TLS listener last: certfile and keyfile belong to the listener line above them.
             << m_tls;
        conf.close();
        const std::string program = BrokerProgram();
        const std::string confPath = m_dir + "/mosquitto.conf";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execl(program.c_str(), program.c_str(), "-c", confPath.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return m_pid > 0 &&
               WaitUntil(
                   [this] { return Accepts(m_port) && (m_tlsPort == 0 || Accepts(m_tlsPort)); },
                   10000);
    }
    // Ends the broker (SIGTERM: it saves its sessions, as a broker restarted by its service
    // does) and waits for it.
    void Stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGCONT);
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    // Stalls the broker (SIGSTOP) or lets it go on (SIGCONT): its connections stay open, it reads
    // and answers nothing meanwhile, as a broker that falls behind.
    void Pause(bool paused) {
        if (m_pid > 0)
            ::kill(m_pid, paused ? SIGSTOP : SIGCONT);
    }
    std::string Log() const {
        std::ifstream in(m_dir + "/broker.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_dir;
    int m_port = 0;
    pid_t m_pid = -1;
    int m_users = 0;
    int m_tlsPort = 0;
    std::string m_tls;
};

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// The test's own client: libmosquitto's loop on a thread of its own, reconnecting by itself.
class Client {
public:
    explicit Client(const std::string& id, bool cleanSession = true) {
        mosquitto_lib_init();
        m_client = mosquitto_new(id.c_str(), cleanSession, this);
        mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        mosquitto_reconnect_delay_set(m_client, 1, 2, false);
        mosquitto_int_option(m_client, MOSQ_OPT_TCP_NODELAY, 1);
        // Within the broker's window (20 by default): beyond it a v3.1.1 broker drops
        // what it receives, and the sender is not told.
        mosquitto_max_inflight_messages_set(m_client, 16);
        mosquitto_connect_callback_set(m_client, [](mosquitto* m, void* self, int rc) {
            auto& c = *static_cast<Client*>(self);
            std::lock_guard<std::mutex> lock(c.m_mutex);
            c.m_lastConnack = rc;
            if (rc == 0) {
                ++c.m_connects;
                for (const std::string& topic : c.m_topics)
                    mosquitto_subscribe(m, nullptr, topic.c_str(), 2);
            }
        });
        mosquitto_message_callback_set(
            m_client, [](mosquitto*, void* self, const mosquitto_message* m) {
                auto& c = *static_cast<Client*>(self);
                std::lock_guard<std::mutex> lock(c.m_mutex);
                c.m_messages.push_back({m->topic,
                                        std::string(static_cast<const char*>(m->payload),
                                                    static_cast<size_t>(m->payloadlen)),
                                        m->retain});
                c.m_arrived.notify_all();
            });
    }
    ~Client() {
        mosquitto_disconnect(m_client);
        mosquitto_loop_stop(m_client, false); // the loop ends after the disconnect; no cancelling
        mosquitto_destroy(m_client);
    }
    void Login(const std::string& user, const std::string& password) {
        mosquitto_username_pw_set(m_client, user.c_str(), password.c_str());
    }
    // Subscribes (again after every connect) to the topics, then connects; true once the broker
    // accepted the session.
    bool Connect(int port, const std::vector<std::string>& topics) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_topics = topics;
        }
        mosquitto_connect_async(m_client, "127.0.0.1", port, 10);
        mosquitto_loop_start(m_client);
        return WaitUntil([this] { return Connects() > 0; }, 10000);
    }
    int Connects() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connects;
    }
    int LastConnack() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastConnack;
    }
    void Publish(const std::string& topic, const std::string& payload, int qos = 2,
                 bool retain = false) {
        mosquitto_publish(m_client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), qos, retain);
    }
    std::vector<Message> Messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    std::vector<Message> On(const std::string& topic) {
        std::vector<Message> out;
        for (Message& m : Messages())
            if (m.topic == topic)
                out.push_back(std::move(m));
        return out;
    }
    // Waits until `count` messages have arrived in all; false after timeoutMs.
    bool WaitMessages(size_t count, unsigned timeoutMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_messages.size() >= count; });
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
    }

private:
    mosquitto* m_client = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<std::string> m_topics;
    std::vector<Message> m_messages;
    int m_connects = 0;
    int m_lastConnack = -1;
};

} // namespace mqtttest
