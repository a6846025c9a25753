/*
 * Decides from a request's headers and method whether the API takes it. The constructor normalises
 * the listen address and allowed names once; Check then reduces the Host header to the same form
 * and compares. Host is judged before Origin, because the expected origin is built from the
 * request's own Host and means nothing until that is accepted.
 */
#include "station/CStationRequestGuard.h"

#include "platform/internal/HostAddress.h"

#include <algorithm>
#include <cctype>

namespace lcstation {

namespace {

// The unsigned char matters: tolower on a negative char is undefined.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// An empty port fails, so "localhost:" is malformed to HostPart.
bool ValidPort(const std::string& text) {
    if (text.empty() || text.size() > 5)
        return false;
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

} // namespace

CStationRequestGuard::CStationRequestGuard(std::string listenHost,
                                           std::vector<std::string> allowedHosts, bool tls)
    : m_scheme(tls ? "https" : "http") {
    m_listenHost = Lower(listenHost);
    // HostPart returns literals without brackets, so "[::1]" is kept as "::1" to match.
    if (m_listenHost.size() >= 2 && m_listenHost.front() == '[' && m_listenHost.back() == ']')
        m_listenHost = m_listenHost.substr(1, m_listenHost.size() - 2);
    for (std::string& name : allowedHosts)
        m_allowedHosts.push_back(Lower(name));
    m_listensEverywhere = m_listenHost.empty() || m_listenHost == "0.0.0.0" || m_listenHost == "::";
    // Resolved once here, so checking a request does not repeat it.
    m_listensOnLoopback = !m_listensEverywhere && lcwin::ResolvesOnlyToLoopback(m_listenHost);
}

// "LocalHost:8790" gives "localhost". A bare "::1" gives an empty string: with more than one colon
// and no brackets, the port cannot be told apart.
std::string CStationRequestGuard::HostPart(const std::string& authority) {
    const std::string text = Lower(Trim(authority));
    if (text.empty())
        return "";
    if (text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos)
            return "";
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !ValidPort(rest.substr(1))))
            return "";
        return text.substr(1, close - 1);
    }
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return text;
    if (text.find(':', colon + 1) != std::string::npos || !ValidPort(text.substr(colon + 1)))
        return "";
    return text.substr(0, colon);
}

// The comparison is case-sensitive, so "get" counts as a change and needs the JSON type.
bool CStationRequestGuard::ChangesState(const std::string& method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

bool CStationRequestGuard::IsJson(const std::string& contentType) {
    const std::string type = Lower(Trim(contentType.substr(0, contentType.find(';'))));
    return type == "application/json";
}

// The empty test must come first: m_listenHost may be empty itself, and a missing or malformed
// Host would then equal it.
bool CStationRequestGuard::HostAllowed(const std::string& host) const {
    if (host.empty())
        return false;
    if (host == m_listenHost || host == "localhost")
        return true;
    if (std::find(m_allowedHosts.begin(), m_allowedHosts.end(), host) != m_allowedHosts.end())
        return true;
    // An address literal names this machine directly, never a page's own name rebound to it.
    if (m_listensEverywhere)
        return lcwin::IsAddressLiteral(host);
    if (m_listensOnLoopback)
        return lcwin::IsLoopbackLiteral(host);
    return false;
}

GuardVerdict CStationRequestGuard::Check(const RequestFacts& request) const {
    const std::string host = HostPart(request.host);
    if (!HostAllowed(host))
        return {403, request.host.empty() ? "the request names no Host"
                                          : "this station does not answer to the host name '" +
                                                request.host.substr(0, 80) + "'"};
    if (request.hasOrigin) {
        // The station's own pages send exactly their scheme and the Host they were loaded from.
        const std::string own = m_scheme + "://" + Lower(Trim(request.host));
        if (Lower(Trim(request.origin)) != own)
            return {403, "requests from pages of other origins are refused ('" +
                             request.origin.substr(0, 80) + "')"};
    }
    if (ChangesState(request.method) && !IsJson(request.contentType))
        return {415, "a command wants Content-Type: application/json"};
    return {};
}

} // namespace lcstation
