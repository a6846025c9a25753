// Who may reach the station's API: requests naming a foreign Host, sent from pages of other
// origins, or carrying a command without a JSON body type are refused before anything is carried
// out, in plain requests and in a real browser; the token's scheme in any case; the "127." name
// trick needs a token; a flood of refusals writes a bounded number of log lines; HTTPS with a
// certificate.

#include "support/StationTestKit.h"

#include "platform/internal/HostAddress.h"
#include "station/CStationRequestGuard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using stationtest::EmulatedController;
using stationtest::InProcessStation;
using stationtest::WaitFor;

// One emulated ALT_2RSD behind a station on 127.0.0.1.
class StationGuard : public ::testing::Test {
protected:
    // The emulator is plugged in first because its Where() supplies the connection lines of the
    // controller's config. The wait for the link matters to the tests: they compare levels on the
    // controller, which mean something only once the station has reached it.
    void StartStation(const std::string& stationTable) {
        std::string error;
        ASSERT_TRUE(m_controller.Plug(error)) << error;
        ASSERT_TRUE(m_station.Start("[[controller]]\nname = \"bar\"\nmodel = \"ALT_2RSD\"\n" +
                                        m_controller.Where(),
                                    error, stationTable))
            << error;
        ASSERT_TRUE(WaitFor([&] { return m_station.Up("bar"); }));
    }
    // Nothing starts here because each test needs its own station table; the test bodies call
    // StartStation themselves.
    void SetUp() override {}
    void TearDown() override { m_station.Stop(); }

    std::string Own() const { return "127.0.0.1:" + std::to_string(m_station.Port()); }

    // A raw request with exactly these headers (the client adds no Host of its own when one is
    // given).
    int Send(const std::string& method, const std::string& path, httplib::Headers headers,
             const std::string& body = "", const std::string& type = "") {
        httplib::Client client("127.0.0.1", m_station.Port());
        client.set_read_timeout(20, 0);
        httplib::Request req;
        req.method = method;
        req.path = path;
        req.headers = std::move(headers);
        req.body = body;
        // An empty type adds no header here and leaves the matter to the client library.
        if (!type.empty())
            req.headers.emplace("Content-Type", type);
        httplib::Result r = client.send(req);
        // 0 stands for no HTTP answer at all. It equals no expected status, so a dropped
        // connection cannot pass for a refusal.
        return r ? r->status : 0;
    }

    // Declared before the station, so that destruction in reverse order removes the station before
    // the controller it talks to.
    EmulatedController m_controller{*CLightControlModels::Find("ALT_2RSD")};
    InProcessStation m_station;
};

// Port 0 lets the system pick a free port, read back through Port(). The text ends inside the
// [station] table, so keys appended by a test still belong to it.
const std::string kLoopbackStation = "[station]\nlisten = \"127.0.0.1:0\"\nprobe_interval = 0\n";

TEST_F(StationGuard, HostOriginAndBodyTypeDecideBeforeAnythingIsCarriedOut) {
    StartStation(kLoopbackStation + "allowed_hosts = [\"station-3.plant\"]\n");
    const std::string port = std::to_string(m_station.Port());
    const std::string level = "/api/controllers/bar/channels/0";
    // An empty origin means no Origin header. The expected status tells which rule decided: 403
    // for a Host or Origin, 415 for a body type. A POST without Origin gets as far as the body
    // type, as "text/plain body" shows with 415, while a foreign origin with a JSON body stops at
    // 403.
    struct Case {
        const char* what;
        std::string method, host, origin, type;
        int status;
    } cases[] = {
        {"own address", "GET", Own(), "", "", 200},
        {"localhost", "GET", "localhost:" + port, "", "", 200},
        {"listed name", "GET", "station-3.plant:" + port, "", "", 200},
        {"IPv6 loopback literal", "GET", "[::1]:" + port, "", "", 200},
        {"rebinding name", "GET", "evil.example:" + port, "", "", 403},
        {"name starting with 127.", "GET", "127.0.0.1.evil.example:" + port, "", "", 403},
        {"no Host", "GET", "", "", "", 403},
        {"own origin reads", "GET", Own(), "http://" + Own(), "", 200},
        {"foreign origin reads", "GET", Own(), "http://127.0.0.2:8000", "", 403},
        {"HTTPS origin of a plain station", "POST", Own(), "https://" + Own(), "application/json",
         403},
        {"file page (null origin)", "POST", Own(), "null", "application/json", 403},
        {"foreign origin commands", "POST", Own(), "http://evil.example", "application/json", 403},
        {"text/plain body", "POST", Own(), "", "text/plain", 415},
        {"form body", "POST", Own(), "", "application/x-www-form-urlencoded", 415},
        {"multipart body", "POST", Own(), "", "multipart/form-data; boundary=x", 415},
        {"no body type", "POST", Own(), "", "", 415},
    };
    for (const Case& c : cases) {
        httplib::Headers headers;
        // Added even when empty: the "no Host" case must send a blank value, or the client would
        // fill in the station's own address and the request would be accepted.
        headers.emplace("Host", c.host);
        if (!c.origin.empty())
            headers.emplace("Origin", c.origin);
        // GET cases only read the controller and ignore the type; the others all try to set
        // channel 0 to 77.
        const int status = c.method == "GET"
                               ? Send("GET", "/api/controllers/bar", headers)
                               : Send("POST", level, headers, "{\"level\":77}", c.type);
        EXPECT_EQ(status, c.status) << c.what;
    }
    // One check after the loop covers every refused POST, since each carried level 77. The
    // station's own state is checked as well, because a command could be recorded there without
    // being sent.
    EXPECT_NE(m_controller.Level(0), 77) << "a refused command reached the controller";
    EXPECT_NE(m_station.State("bar")["channels"][0]["level"], 77);

    // The station's own page and API clients with JSON still command.
    httplib::Headers own{{"Host", Own()}, {"Origin", "http://" + Own()}};
    // The same level is now accepted, which proves that 77 would have shown up above had a refused
    // command got through. The charset parameter must not spoil the JSON match.
    EXPECT_EQ(Send("POST", level, own, "{\"level\":77}", "application/json; charset=utf-8"), 200);
    EXPECT_TRUE(WaitFor([&] { return m_controller.Level(0) == 77; }));
}

// With a token file set, even a loopback station asks for the token.
TEST_F(StationGuard, BearerSchemeInAnyCaseAndRefusalsLoggedSparingly) {
    const std::string token = "0123456789abcdef0123";
    const std::string file = ::testing::TempDir() + "guard-token";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // station reads it. The requests send the token without the newline, so the station has to
    // drop it.
    std::ofstream(file) << token << "\n";
    StartStation(kLoopbackStation + "token_file = \"" + file + "\"\n");
    for (const char* scheme : {"Bearer ", "bearer ", "BEARER  ", "Bearer\t"})
        EXPECT_EQ(Send("GET", "/api/controllers", {{"Authorization", std::string(scheme) + token}}),
                  200)
            << scheme;
    // Another scheme, a scheme with no token, a token with one extra leading character, and a
    // token with no scheme.
    for (const std::string& header :
         std::vector<std::string>{"Basic " + token, "Bearer", "Bearer x" + token, token})
        EXPECT_EQ(Send("GET", "/api/controllers", {{"Authorization", header}}), 401) << header;

    // With the four refusals above this makes 204, against at most 30 mentions in the log.
    for (int i = 0; i < 200; ++i)
        Send("GET", "/api/controllers", {});
    const std::string log = m_station.LogText();
    size_t lines = 0;
    // Counts occurrences of the word, so a line containing it twice counts twice.
    for (size_t at = log.find("refused"); at != std::string::npos; at = log.find("refused", at + 1))
        ++lines;
    EXPECT_LE(lines, 30u) << "a flood of refusals floods the log";
    // Some of the refused headers contained the real token, so a log line quoting the header would
    // be caught here.
    EXPECT_EQ(log.find(token), std::string::npos) << "the token reached the log";
}

TEST(StationGuardConfig, OnlyAddressesThatAreLoopbackGoWithoutAToken) {
    struct Case {
        const char* listen;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},          {"127.8.9.10", true},   {"::1", true},
        {"localhost", true},          {"0.0.0.0", false},     {"127.evil.example", false},
        {"127.0.0.1.example", false}, {"192.168.1.4", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lcstation::CStationConfig::IsLoopback(c.listen), c.loopback) << c.listen;
        lcstation::StationConfig config;
        std::vector<lcstation::ConfigError> errors;
        // An address with a colon is an IPv6 literal and needs brackets to keep its port apart:
        // "::1" becomes "[::1]:8791".
        const std::string host = std::string(c.listen).find(':') != std::string::npos
                                     ? "[" + std::string(c.listen) + "]"
                                     : c.listen;
        // No token is configured and the other keys are the same in every case, so the listen
        // address alone decides whether the config is valid.
        const bool valid = lcstation::CStationConfig::Parse(
            "[station]\nlisten = \"" + host +
                ":8791\"\n[[controller]]\nname = \"a\"\nmodel = \"ALT_2RSD\"\nport = 3\n",
            config, errors);
        EXPECT_EQ(valid, c.loopback)
            << c.listen << ": " << lcstation::CStationConfig::Format("config", errors);
    }
}

TEST(StationGuardRules, HostPartsAndBodyTypes) {
    using lcstation::CStationRequestGuard;
    // HostPart lowercases the name and strips port and brackets. It returns an empty string for
    // what it cannot split cleanly, such as several colons without brackets or a port that is not
    // all digits.
    EXPECT_EQ(CStationRequestGuard::HostPart("Station.Local:8790"), "station.local");
    EXPECT_EQ(CStationRequestGuard::HostPart("[::1]:8790"), "::1");
    EXPECT_EQ(CStationRequestGuard::HostPart("a:b:c"), "");
    EXPECT_EQ(CStationRequestGuard::HostPart("host:99x"), "");
    EXPECT_TRUE(CStationRequestGuard::IsJson("Application/JSON; charset=utf-8"));
    // The media type is compared whole, not as a prefix; only parameters after the semicolon are
    // ignored.
    EXPECT_FALSE(CStationRequestGuard::IsJson("application/json-seq"));
    EXPECT_FALSE(CStationRequestGuard::IsJson("text/plain"));

    // A station listening on every address answers to address literals, never to names.
    CStationRequestGuard everywhere("0.0.0.0", {}, false);
    lcstation::RequestFacts facts;
    facts.method = "GET";
    facts.host = "10.1.2.3:8790";
    EXPECT_TRUE(everywhere.Check(facts).Allowed());
    // Only the host changes between the two checks, so the refusal is due to the name.
    facts.host = "evil.example:8790";
    EXPECT_EQ(everywhere.Check(facts).status, 403);
}

// Prefers the system interpreter, since another python3 earlier on PATH may not see the
// distribution's selenium package.
std::string Python() {
    return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

TEST_F(StationGuard, PagesOfOtherOriginsChangeNothingInARealBrowser) {
    if (std::system((Python() + " -c 'import selenium' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "python3 with selenium (python3-selenium) is not installed";
    if (std::system("command -v chromium >/dev/null 2>&1") != 0 ||
        std::system("command -v chromedriver >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "chromium and chromium-driver are not installed";
    StartStation(kLoopbackStation);

    // The other origin: a page on a second loopback address.
    httplib::Server elsewhere;
    elsewhere.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>elsewhere</title><body></body>", "text/html");
    });
    // Binding before the thread starts makes the port known here, in time for the script's command
    // line.
    const int pagePort = elsewhere.bind_to_any_port("127.0.0.2");
    ASSERT_GT(pagePort, 0);
    std::thread pageThread([&] { elsewhere.listen_after_bind(); });

    const std::string command =
        Python() + " " + STATION_SOURCE_DIR + "/tests/station/cross_origin_test.py --station " +
        "http://127.0.0.1:" + std::to_string(m_station.Port()) +
        " --page http://127.0.0.2:" + std::to_string(pagePort) + "/ --controller bar 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[1024];
    // Reads to the end of the output before pclose, so the script cannot block on a full pipe.
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    const int status = ::pclose(pipe);
    // stop() makes listen_after_bind return; without it the join would wait forever.
    elsewhere.stop();
    pageThread.join();
    // A script killed by a signal has no exit code and becomes -1, which fails the check below.
    // Exit code 77 is the script's way to ask for a skip, unrelated to the level 77.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == 77)
        GTEST_SKIP() << output;
    ASSERT_EQ(code, 0) << output;
    EXPECT_NE(m_controller.Level(0), 77) << output;
    EXPECT_NE(m_station.State("bar")["channels"][0]["level"], 77) << output;
    // Shows that the browser's requests did reach the station and were turned away; otherwise an
    // unchanged level could simply mean that nothing was sent.
    EXPECT_NE(m_station.LogText().find("refused"), std::string::npos) << output;
}

TEST_F(StationGuard, HttpsWithACertificate) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "the openssl command is not installed";
    const std::string dir = ::testing::TempDir();
    const std::string cert = dir + "guard-cert.pem", key = dir + "guard-key.pem";
    // -nodes leaves the key without a passphrase, so nothing has to be typed when it is loaded.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "
                             "/CN=localhost -keyout " +
                             key + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    StartStation(kLoopbackStation + "tls_certificate = \"" + cert + "\"\ntls_key = \"" + key +
                 "\"\n");
    httplib::SSLClient secure("127.0.0.1", m_station.Port());
    secure.enable_server_certificate_verification(false);
    httplib::Result r = secure.Get("/api/controllers");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The https form of the station's own origin is accepted here, though a plain station answers
    // it with 403: the scheme counts in the comparison.
    httplib::Result own =
        secure.Post("/api/controllers/bar/channels/0", {{"Origin", "https://" + Own()}},
                    "{\"level\":12}", "application/json");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
    httplib::Client plain("127.0.0.1", m_station.Port());
    plain.set_read_timeout(5, 0);
    httplib::Result p = plain.Get("/api/controllers");
    // Either no answer or a status other than 200 will do; the read timeout keeps the wait for an
    // answer short.
    EXPECT_TRUE(!p || p->status != 200) << "plain HTTP answered on the HTTPS port";
}

} // namespace
