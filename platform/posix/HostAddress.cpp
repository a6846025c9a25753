/*
 * Decides whether a host text is an IP literal or loopback, and turns names into address texts.
 * Brackets are stripped first, so "[::1]" and "::1" are treated alike. ResolvesOnlyToLoopback
 * joins the parts: a literal is judged without a lookup, and a name is resolved and each resulting
 * text goes back through the literal check.
 */
#include "platform/internal/HostAddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace lcwin {

namespace {

std::string Unbracketed(const std::string& text) {
    // "[::1]" has 5 characters and yields the middle 3; "[]" yields an empty text, which
    // ResolveHost refuses.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        return text.substr(1, text.size() - 2);
    return text;
}

bool LoopbackV4(const in_addr& a) {
    return (ntohl(a.s_addr) >> 24) == 127;
}

bool LoopbackV6(const in6_addr& a) {
    if (IN6_IS_ADDR_LOOPBACK(&a))
        return true;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
        in_addr v4;
        std::memcpy(&v4, a.s6_addr + 12, sizeof v4);
        return LoopbackV4(v4);
    }
    return false;
}

} // namespace

bool IsAddressLiteral(const std::string& text) {
    const std::string bare = Unbracketed(text);
    in_addr v4;
    in6_addr v6;
    return ::inet_pton(AF_INET, bare.c_str(), &v4) == 1 ||
           ::inet_pton(AF_INET6, bare.c_str(), &v6) == 1;
}

bool IsLoopbackLiteral(const std::string& text) {
    const std::string bare = Unbracketed(text);
    in_addr v4;
    in6_addr v6;
    if (::inet_pton(AF_INET, bare.c_str(), &v4) == 1)
        return LoopbackV4(v4);
    if (::inet_pton(AF_INET6, bare.c_str(), &v6) == 1)
        return LoopbackV6(v6);
    return false;
}

bool ResolveHost(const std::string& name, std::vector<std::string>& addresses, std::string& error) {
    addresses.clear();
    const std::string bare = Unbracketed(name);
    if (bare.empty()) {
        error = "no host name";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps the resolver from listing an address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(bare.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        error = "'" + bare + "' does not resolve: " + ::gai_strerror(rc);
        return false;
    }
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* where = nullptr;
        if (ai->ai_family == AF_INET)
            where = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
        else if (ai->ai_family == AF_INET6)
            where = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
        if (where && ::inet_ntop(ai->ai_family, where, text, sizeof text))
            addresses.emplace_back(text);
    }
    ::freeaddrinfo(list);
    if (addresses.empty()) {
        error = "'" + bare + "' resolves to no IP address";
        return false;
    }
    return true;
}

bool ResolvesOnlyToLoopback(const std::string& name) {
    if (IsAddressLiteral(name))
        return IsLoopbackLiteral(name);
    std::vector<std::string> addresses;
    std::string error;
    if (!ResolveHost(name, addresses, error))
        return false;
    // One address outside loopback is enough for false. The list cannot be empty here, because
    // ResolveHost fails when it finds no address, so true is never given for want of addresses.
    for (const std::string& a : addresses)
        if (!IsLoopbackLiteral(a))
            return false;
    return true;
}

} // namespace lcwin
