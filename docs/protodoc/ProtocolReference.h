#pragma once

// The protocol reference docs/protocols.md as text: one section per model of the model table,
// with the worked examples built by the drivers' own frame builders and the line settings,
// channels, levels and operation effects read from the table. The prose lives beside it in
// ProtocolReference.cpp. The committed file is this text exactly (tests/test_docs_protocols.cpp).

#include <string>
#include <vector>

namespace lightcontrol::protodoc {

// The whole document. Each model of the table that has no prose here, each operation that sends
// or probes without a description, and each description of an operation that sends nothing is
// added to `problems` (when given) as one line.
std::string ProtocolReference(std::vector<std::string>* problems = nullptr);

// The command that writes the document into the source tree.
constexpr const char kRegenerateCommand[] = "cmake --build --preset dev --target protocols-doc";

} // namespace lightcontrol::protodoc
