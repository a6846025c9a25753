#pragma once

// What a host name or an address text stands for, as a server deciding whether it listens on
// loopback only needs to know: a name that merely starts with "127." may resolve anywhere, so the
// question is asked of the system's resolver, never of the text.

#include "platform/Export.h"

#include <string>
#include <vector>

namespace lcwin {

// Whether `text` is an IPv4 or IPv6 address literal (brackets around an IPv6 address allowed).
LCW_INTERNAL bool IsAddressLiteral(const std::string& text);

// Whether `text` is a loopback address literal: 127.0.0.0/8, ::1, or ::ffff:127.x.x.x.
LCW_INTERNAL bool IsLoopbackLiteral(const std::string& text);

// Every address the system's resolver gives for `name` (an address literal gives itself), as
// literals. False with the reason in `error` when the name does not resolve.
LCW_INTERNAL bool ResolveHost(const std::string& name, std::vector<std::string>& addresses,
                              std::string& error);

// Whether every address `name` stands for is loopback: a loopback literal, or a name that
// resolves, and only to loopback addresses. A name that does not resolve is not loopback.
LCW_INTERNAL bool ResolvesOnlyToLoopback(const std::string& name);

} // namespace lcwin
