// libFuzzer target for session recordings played back with `lightctl emulate --replay`: the text
// CSessionRecorder::Parse reads (Load is Parse over a file's bytes), and the matcher
// (CReplayController) that compares a driver's bytes with it. The input is a mode byte, the file's
// text up to a NUL, then what drives the matcher: read sizes (mode 0: the driver sends exactly the
// recorded bytes, split at those sizes) or the driver's own bytes (mode 1). Checks that a refusal
// names the line at fault (the lines before it parse, the text up to it is refused the same way);
// that an accepted recording written out again parses the same; that an exact replay matches
// every byte, reports no difference, ends finished and answers with every recorded answer in
// order; and that any driver's bytes get at most the recorded answers, in order, with the first
// difference where the driver's bytes first leave the recorded ones.

#include "catalogue/CLightControlModels.h"
#include "fuzz/FuzzInput.h"
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/CReplayController.h"
#include "tools/emulators/CSessionRecorder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char kSource[] = "session.rec";

bool Parse(const std::string& text, std::string& model, std::vector<lcemu::RecordedChunk>& chunks,
           std::string& error) {
    error.clear();
    const bool ok = lcemu::CSessionRecorder::Parse(text, kSource, model, chunks, error);
    LC_FUZZ_CHECK(ok || !error.empty());
    LC_FUZZ_CHECK(ok || chunks.empty());
    return ok;
}

// The line number of a refusal: "session.rec:N: why"; 0 if the error does not name one.
size_t RefusedLine(const std::string& error) {
    const std::string head = std::string(kSource) + ":";
    if (error.compare(0, head.size(), head) != 0)
        return 0;
    size_t line = 0, i = head.size();
    for (; i < error.size() && error[i] >= '0' && error[i] <= '9' && line < 1000000; ++i)
        line = line * 10 + static_cast<size_t>(error[i] - '0');
    return i < error.size() && error[i] == ':' ? line : 0;
}

// The text before line number (counted from 1), and the text up to its end.
size_t LineStart(const std::string& text, size_t number) {
    size_t pos = 0;
    for (size_t n = 1; n < number && pos != std::string::npos; ++n) {
        pos = text.find('\n', pos);
        if (pos != std::string::npos)
            ++pos;
    }
    return pos;
}

// The time as the recorder writes it ("%.3f").
std::string TimeText(double ms) {
    char text[400];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

// The recording in the recorder's own format.
std::string Written(const std::string& model, const std::vector<lcemu::RecordedChunk>& chunks) {
    std::string text = "# lightcontrol session " + model + "\n";
    for (const lcemu::RecordedChunk& chunk : chunks)
        text += TimeText(chunk.ms) + (chunk.fromDriver ? " in " : " out ") +
                lcemu::HexText(chunk.bytes) + "\n";
    return text;
}

void CheckRefusal(const std::string& text, const std::string& error) {
    const size_t line = RefusedLine(error);
    LC_FUZZ_CHECK(line >= 1);
    const size_t start = LineStart(text, line);
    LC_FUZZ_CHECK(start != std::string::npos && start <= text.size());
    std::string model;
    std::vector<lcemu::RecordedChunk> chunks;
    std::string again;
    LC_FUZZ_CHECK(Parse(text.substr(0, start), model, chunks, again));
    const size_t end = text.find('\n', start);
    LC_FUZZ_CHECK(
        !Parse(text.substr(0, end == std::string::npos ? end : end + 1), model, chunks, again));
    LC_FUZZ_CHECK(again == error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lcfuzz::FuzzInput input(data, size);
    const bool exact = (input.Byte() & 1) == 0;
    const std::string file = input.Field();
    std::string model;
    std::vector<lcemu::RecordedChunk> chunks;
    std::string error;
    if (!Parse(file, model, chunks, error)) {
        CheckRefusal(file, error);
        return 0;
    }

    std::string fromDriver;
    std::string answers;
    for (const lcemu::RecordedChunk& chunk : chunks) {
        LC_FUZZ_CHECK(std::isfinite(chunk.ms) && chunk.ms >= 0);
        LC_FUZZ_CHECK(!chunk.bytes.empty());
        (chunk.fromDriver ? fromDriver : answers) += chunk.bytes;
    }
    {
        std::string model2;
        std::vector<lcemu::RecordedChunk> again;
        LC_FUZZ_CHECK(Parse(Written(model, chunks), model2, again, error));
        LC_FUZZ_CHECK(model2 == model && again.size() == chunks.size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            LC_FUZZ_CHECK(again[i].fromDriver == chunks[i].fromDriver &&
                          again[i].bytes == chunks[i].bytes);
            LC_FUZZ_CHECK(again[i].ms == std::strtod(TimeText(chunks[i].ms).c_str(), nullptr));
        }
    }

    lcemu::CReplayController replay(*CLightControlModels::At(0), chunks);
    lcemu::CReplayController::Difference difference;
    std::string sent;
    if (exact) {
        size_t used = 0;
        do {
            size_t n = input.Byte();
            if (n == 0 || n > fromDriver.size() - used)
                n = fromDriver.size() - used;
            sent += replay.Receive(fromDriver.data() + used, n);
            used += n;
            LC_FUZZ_CHECK(!replay.FirstDifference(difference));
            LC_FUZZ_CHECK(replay.Finished() == (used == fromDriver.size()));
        } while (used < fromDriver.size());
        LC_FUZZ_CHECK(replay.FramesUnparsed() == 0);
        LC_FUZZ_CHECK(replay.MatchedBytes() == fromDriver.size());
        LC_FUZZ_CHECK(sent == answers);
    } else {
        std::string driver;
        do {
            const std::string bytes = input.Piece();
            driver += bytes;
            sent += replay.Receive(bytes.data(), bytes.size());
        } while (!input.Empty());
        LC_FUZZ_CHECK(replay.MatchedBytes() <= fromDriver.size());
        LC_FUZZ_CHECK(answers.compare(0, sent.size(), sent) == 0);
        // Where the driver's bytes first leave the recorded ones.
        size_t same = 0;
        while (same < driver.size() && same < fromDriver.size() && driver[same] == fromDriver[same])
            ++same;
        if (same == driver.size()) {
            LC_FUZZ_CHECK(!replay.FirstDifference(difference));
            LC_FUZZ_CHECK(replay.MatchedBytes() == driver.size());
            LC_FUZZ_CHECK(replay.FramesUnparsed() == 0);
            LC_FUZZ_CHECK(replay.Finished() == (driver.size() == fromDriver.size()));
        } else {
            LC_FUZZ_CHECK(replay.FirstDifference(difference));
            LC_FUZZ_CHECK(difference.offset == same);
            LC_FUZZ_CHECK(difference.sent == static_cast<unsigned char>(driver[same]));
            LC_FUZZ_CHECK(
                difference.recorded ==
                (same < fromDriver.size() ? static_cast<unsigned char>(fromDriver[same]) : -1));
            LC_FUZZ_CHECK(replay.FramesUnparsed() > 0);
            LC_FUZZ_CHECK(!lcemu::CReplayController::DifferenceText(difference).empty());
        }
    }
    return 0;
}
