// libFuzzer target for the trace decoders: what `lightctl --trace` runs over every byte on a port
// or socket, here handed on by the platform's trace hook (TraceWire). The driver's bytes go through
// the model's emulator as a decoder (Receive and its events), the controller's through
// DescribeAnswer, and both are shown in hex and as escaped text. The input is a model byte, then
// pieces, each a direction byte, a length byte and the bytes. Checks that the hex and escaped texts
// read back to the bytes, and that a decoder reads the same frames, answers and states however the
// bytes were split into reads (for runs no longer than any frame).

#include "catalogue/CLightControlModels.h"
#include "fuzz/FuzzInput.h"
#include "platform/internal/WireTraceInternal.h"
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/EmulatorFactory.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The shortest frame limit of any emulator: a run this long is never thrown away.
constexpr size_t kAlwaysKept = 64;

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void CheckHex(const std::string& bytes) {
    const std::string hex = lcemu::HexText(bytes);
    LC_FUZZ_CHECK(hex.size() == (bytes.empty() ? 0 : bytes.size() * 3 - 1));
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int hi = HexValue(hex[i * 3]);
        const int lo = HexValue(hex[i * 3 + 1]);
        LC_FUZZ_CHECK(hi >= 0 && lo >= 0);
        LC_FUZZ_CHECK(static_cast<unsigned char>(bytes[i]) == hi * 16 + lo);
        LC_FUZZ_CHECK(i + 1 == bytes.size() || hex[i * 3 + 2] == ' ');
    }
}

void CheckPrintable(const std::string& bytes) {
    const std::string text = lcemu::PrintableText(bytes);
    std::string back;
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        LC_FUZZ_CHECK(c >= 0x20 && c < 0x7F && c != '"');
        if (c != '\\') {
            back += static_cast<char>(c);
            continue;
        }
        LC_FUZZ_CHECK(i + 1 < text.size());
        const char kind = text[++i];
        if (kind == 'r') {
            back += '\r';
        } else if (kind == 'n') {
            back += '\n';
        } else {
            LC_FUZZ_CHECK(kind == 'x' && i + 2 < text.size());
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            LC_FUZZ_CHECK(hi >= 0 && lo >= 0);
            back += static_cast<char>(hi * 16 + lo);
            i += 2;
        }
    }
    LC_FUZZ_CHECK(back == bytes);
}

struct Outcome {
    std::string replies;
    std::string unsolicited;
    std::map<int, lcemu::ChannelState> channels;
    size_t parsed = 0;
    size_t unparsed = 0; // a run of stray bytes may count once per read
    bool startup = false;
    bool operator==(const Outcome& o) const {
        return replies == o.replies && unsolicited == o.unsolicited && channels == o.channels &&
               parsed == o.parsed && (unparsed == 0) == (o.unparsed == 0) && startup == o.startup;
    }
};

Outcome Finish(lcemu::CControllerEmulator& decoder, std::string replies) {
    Outcome outcome;
    outcome.replies = std::move(replies);
    outcome.unsolicited = decoder.TakeUnsolicited();
    outcome.channels = decoder.Channels();
    outcome.parsed = decoder.FramesParsed();
    outcome.unparsed = decoder.FramesUnparsed();
    outcome.startup = decoder.StartupSeen();
    return outcome;
}

// What the trace handler decodes, as lightctl's does: the driver's bytes through the decoder,
// the controller's through DescribeAnswer; both as hex and as escaped text.
struct Traced {
    lcemu::CControllerEmulator* decoder;
    const std::string* expected = nullptr;
    size_t calls = 0;
    std::string sent;
    std::string replies;
};

void OnTrace(void* context, const char* channel, lcwin::WireDirection direction,
             const unsigned char* data, size_t size) {
    auto* traced = static_cast<Traced*>(context);
    ++traced->calls;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    LC_FUZZ_CHECK(std::string(channel) == "COM1" && bytes == *traced->expected);
    CheckHex(bytes);
    CheckPrintable(bytes);
    if (direction == lcwin::WireDirection::Out) {
        traced->sent += bytes;
        traced->replies += traced->decoder->Receive(data, size);
        for (const std::string& event : traced->decoder->TakeEvents())
            LC_FUZZ_CHECK(!event.empty());
    } else {
        traced->decoder->DescribeAnswer(bytes);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lcfuzz::FuzzInput input(data, size);
    const LightControlModel* model =
        CLightControlModels::At(input.Byte() % CLightControlModels::Count());
    LC_FUZZ_CHECK(model != nullptr);
    const std::unique_ptr<lcemu::CControllerEmulator> decoder = lcemu::CreateEmulator(*model);
    if (!decoder)
        return 0;
    const bool statusOk = (input.Byte() & 1) != 0;
    decoder->SetStatusAnswerOk(statusOk);

    // The bytes go through the platform's trace hook, as the port and socket code hands them on.
    Traced traced{decoder.get()};
    lcwin::SetWireTraceHandler(&OnTrace, &traced);
    while (!input.Empty()) {
        const bool out = (input.Byte() & 1) != 0;
        const std::string bytes = input.Piece();
        traced.expected = &bytes;
        const size_t calls = traced.calls;
        lcwin::TraceWire("COM1", out ? lcwin::WireDirection::Out : lcwin::WireDirection::In,
                         bytes.data(), bytes.size());
        LC_FUZZ_CHECK(traced.calls == calls + (bytes.empty() ? 0 : 1));
    }
    lcwin::SetWireTraceHandler(nullptr, nullptr);
    const std::string& sent = traced.sent;
    const std::string& replies = traced.replies;
    decoder->StateText();
    decoder->LevelReport();
    const Outcome split = Finish(*decoder, replies);

    if (sent.size() <= kAlwaysKept) {
        const std::unique_ptr<lcemu::CControllerEmulator> whole = lcemu::CreateEmulator(*model);
        whole->SetStatusAnswerOk(statusOk);
        const std::string wholeReplies = whole->Receive(sent.data(), sent.size());
        const Outcome once = Finish(*whole, wholeReplies);
        if (!(once == split))
            std::fprintf(stderr,
                         "%s, \"%s\" split: %zu parsed, %zu unparsed, \"%s\"; at once: %zu "
                         "parsed, %zu unparsed, \"%s\"\n",
                         model->name, lcemu::PrintableText(sent).c_str(), split.parsed,
                         split.unparsed, lcemu::PrintableText(split.replies).c_str(), once.parsed,
                         once.unparsed, lcemu::PrintableText(once.replies).c_str());
        LC_FUZZ_CHECK(once == split);
    }
    return 0;
}
