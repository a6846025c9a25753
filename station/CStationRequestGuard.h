#pragma once

// Which requests the station's HTTP API takes at all, before the token and the routes look at
// them. A local web service is reachable from every page the operator's browser opens, so:
//
//  - Host must name the station: the listen address, "localhost", a loopback literal when the
//    station listens on loopback, any address literal when it listens on every address, or a
//    name the configuration lists (allowed_hosts). A page that rebinds its own name to this
//    machine sends its own name, and is refused (403).
//  - Origin, when the browser sends one, must be the station's own: the scheme it serves and the
//    request's own Host. Pages of other origins, files and sandboxed frames ("null") are refused
//    (403), reads as well as changes.
//  - A request that changes anything (POST, PUT, PATCH, DELETE) must carry
//    Content-Type: application/json (415 otherwise): a page can send text/plain or a form to any
//    address without asking first, but not JSON.
//
// The station's own panel passes all three; so do API clients that send no Origin.

#include <string>
#include <vector>

namespace lcstation {

// What the guard looks at of one request (header values as received; empty when absent).
struct RequestFacts {
    std::string method;
    std::string host;        // the Host header
    std::string origin;      // the Origin header
    std::string contentType; // the Content-Type header
    bool hasOrigin = false;  // an Origin header was sent (even an empty one)
};

// The guard's answer: status 0 lets the request through, otherwise the HTTP status and the
// one-line reason to answer with.
struct GuardVerdict {
    int status = 0;
    std::string reason;
    bool Allowed() const { return status == 0; }
};

class CStationRequestGuard {
public:
    // `listenHost` as configured ("127.0.0.1", "0.0.0.0", a name); `allowedHosts` further names
    // the Host header may carry; `tls` whether the station serves HTTPS (the scheme its own
    // origin has).
    CStationRequestGuard(std::string listenHost, std::vector<std::string> allowedHosts, bool tls);

    // The verdict on one request: 403 for a foreign Host or Origin, 415 for a change without a
    // JSON body type, else allowed.
    GuardVerdict Check(const RequestFacts& request) const;

    // The host part of a Host header or an origin's authority, lower-case, without the port and
    // without the brackets of an IPv6 literal ("[::1]:8790" -> "::1"); empty when malformed.
    static std::string HostPart(const std::string& authority);
    // Whether a method changes state (anything but GET, HEAD and OPTIONS).
    static bool ChangesState(const std::string& method);
    // Whether a Content-Type value is application/json (parameters such as charset allowed).
    static bool IsJson(const std::string& contentType);

private:
    bool HostAllowed(const std::string& host) const;

    std::string m_listenHost; // lower-case, without brackets
    std::vector<std::string> m_allowedHosts;
    bool m_listensOnLoopback = false;
    bool m_listensEverywhere = false;
    std::string m_scheme;
};

} // namespace lcstation
