// libFuzzer target for the mvxlc line protocol over TCP: the bytes a controller sends, split into
// reads as the client receives them, gathered into lines and read as replies; and the same lines
// as the controller reads requests. Checks that line taking loses and adds nothing, that every
// reply read has the form it was read as (format and read back agree), and that the stand-in
// controller's answer to any line is a reply the client can read.

#include "fuzz/FuzzInput.h"
#include "mvxlc/MvxlcTcp.h"
#include "mvxlc/internal/MvxlcProtocol.h"
#include "tools/emulators/MvxlcController.h"

namespace proto = mvsol::protocol;

namespace {

std::string WithoutEnd(std::string line) {
    LC_FUZZ_CHECK(!line.empty() && line.back() == '\n');
    line.pop_back();
    return line;
}

void CheckReply(const std::string& line) {
    bool hasValue = true;
    int value = 0;
    const int code = proto::ParseReply(line, hasValue, value);
    if (code == mvsol::MVXLC_OK) {
        bool again = false;
        int back = 0;
        const std::string formatted = hasValue ? proto::FormatOkValue(value) : proto::FormatOk();
        LC_FUZZ_CHECK(proto::ParseReply(WithoutEnd(formatted), again, back) == mvsol::MVXLC_OK);
        LC_FUZZ_CHECK(again == hasValue && (!hasValue || back == value));
        LC_FUZZ_CHECK(line.find("OK") != std::string::npos);
        return;
    }
    LC_FUZZ_CHECK(!hasValue && code > 0);
    if (code != mvsol::MVXLC_ERR_PROTOCOL) {
        bool again = true;
        int back = 0;
        LC_FUZZ_CHECK(proto::ParseReply(WithoutEnd(proto::FormatError(code)), again, back) == code);
        LC_FUZZ_CHECK(line.find("ERR") != std::string::npos);
    }
}

void CheckRequest(mvsol::MvxlcController& controller, const std::string& line) {
    const proto::Request request = proto::ParseRequest(line);
    if (request.verb != proto::Verb::Invalid) {
        const std::string formatted = request.verb == proto::Verb::Set
                                          ? proto::FormatSet(request.channel, request.level)
                                          : proto::FormatGet(request.channel);
        const proto::Request back = proto::ParseRequest(WithoutEnd(formatted));
        LC_FUZZ_CHECK(back.verb == request.verb && back.channel == request.channel);
        LC_FUZZ_CHECK(request.verb == proto::Verb::Get || back.level == request.level);
    }
    const std::string answer = controller.Answer(line);
    std::string buffer = answer;
    std::string answerLine;
    LC_FUZZ_CHECK(proto::TakeLine(buffer, answerLine) && buffer.empty());
    bool hasValue = false;
    int value = 0;
    const int code = proto::ParseReply(answerLine, hasValue, value);
    if (request.verb == proto::Verb::Invalid) {
        LC_FUZZ_CHECK(code == mvsol::MVXLC_ERR_PROTOCOL);
    } else if (code == mvsol::MVXLC_OK) {
        LC_FUZZ_CHECK(hasValue == (request.verb == proto::Verb::Get));
        const int level = controller.Level(request.channel);
        LC_FUZZ_CHECK(request.verb == proto::Verb::Get ? value == level : request.level == level);
    } else {
        LC_FUZZ_CHECK(code == mvsol::MVXLC_ERR_CHANNEL || code == mvsol::MVXLC_ERR_LEVEL);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lcfuzz::FuzzInput input(data, size);
    mvsol::MvxlcController controller;
    std::string pending;
    while (!input.Empty()) {
        // One read of at most the client's buffer (256 bytes).
        pending += input.Piece(256);
        for (;;) {
            const std::string before = pending;
            std::string line;
            if (!proto::TakeLine(pending, line)) {
                LC_FUZZ_CHECK(pending == before && before.find('\n') == std::string::npos);
                break;
            }
            // The line, an optional CR, the LF, then what stays: nothing lost, nothing added.
            const size_t end = line.size();
            const bool cr = before.size() > end && before[end] == '\r';
            LC_FUZZ_CHECK(before.compare(0, end, line) == 0);
            LC_FUZZ_CHECK(before[end + (cr ? 1 : 0)] == '\n');
            LC_FUZZ_CHECK(before.substr(end + (cr ? 2 : 1)) == pending);
            LC_FUZZ_CHECK(line.find('\n') == std::string::npos);
            CheckReply(line);
            CheckRequest(controller, line);
        }
        // The client gives up on a line longer than the protocol allows.
        if (pending.size() > proto::kMaxLine)
            pending.clear();
    }
    return 0;
}
