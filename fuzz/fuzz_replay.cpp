// libFuzzer target for session recordings played back with `lightctl emulate --replay`: the file
// CSessionRecorder::Load reads, and the matcher (CReplayController) that compares a driver's
// bytes with it. The input is a mode byte, the file's text up to a NUL, then what drives the
// matcher: read sizes (mode 0: the driver sends exactly the recorded bytes, split at those sizes)
// or the driver's own bytes (mode 1). Checks that a loaded recording written out again loads the
// same; that an exact replay matches every byte, ends finished and answers with every recorded
// answer in order; and that any driver's bytes get at most the recorded answers, in order.

#include "fuzz/FuzzInput.h"
#include "catalogue/CLightControlModels.h"
#include "tools/emulators/CEmulatorRunner.h"
#include "tools/emulators/CReplayController.h"
#include "tools/emulators/CSessionRecorder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The recording goes through a file of this process's own, removed at exit.
struct RecordingFile {
    RecordingFile() {
        const char* dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/lc_fuzz_replay." +
               std::to_string(getpid()) + ".txt";
    }
    ~RecordingFile() { std::remove(path.c_str()); }
    std::string path;
};

const std::string& FilePath() {
    static const RecordingFile file;
    return file.path;
}

bool WriteFile(const std::string& text) {
    std::FILE* file = std::fopen(FilePath().c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

bool Load(const std::string& text, std::string& model, std::vector<lcemu::RecordedChunk>& chunks) {
    LC_FUZZ_CHECK(WriteFile(text));
    std::string error;
    const bool ok = lcemu::CSessionRecorder::Load(FilePath(), model, chunks, error);
    LC_FUZZ_CHECK(ok || !error.empty());
    return ok;
}

// The recording in the recorder's own format.
std::string Written(const std::string& model, const std::vector<lcemu::RecordedChunk>& chunks) {
    std::string text = "# lightcontrol session " + model + "\n";
    for (const lcemu::RecordedChunk& chunk : chunks) {
        char ms[64];
        std::snprintf(ms, sizeof ms, "%.3f", chunk.ms);
        text += std::string(ms) + (chunk.fromDriver ? " in " : " out ") +
                lcemu::HexText(chunk.bytes) + "\n";
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lcfuzz::FuzzInput input(data, size);
    const bool exact = (input.Byte() & 1) == 0;
    const std::string file = input.Field();
    std::string model;
    std::vector<lcemu::RecordedChunk> chunks;
    if (!Load(file, model, chunks))
        return 0;

    std::string fromDriver;
    std::string answers;
    for (const lcemu::RecordedChunk& chunk : chunks) {
        LC_FUZZ_CHECK(std::isfinite(chunk.ms));
        (chunk.fromDriver ? fromDriver : answers) += chunk.bytes;
    }
    if (model.find('\n') == std::string::npos) {
        std::string model2;
        std::vector<lcemu::RecordedChunk> again;
        LC_FUZZ_CHECK(Load(Written(model, chunks), model2, again));
        LC_FUZZ_CHECK(model2 == model && again.size() == chunks.size());
        for (size_t i = 0; i < chunks.size(); ++i)
            LC_FUZZ_CHECK(again[i].fromDriver == chunks[i].fromDriver &&
                          again[i].bytes == chunks[i].bytes);
    }

    lcemu::CReplayController replay(*CLightControlModels::At(0), chunks);
    std::string sent;
    if (exact) {
        size_t used = 0;
        do {
            size_t n = input.Byte();
            if (n == 0 || n > fromDriver.size() - used)
                n = fromDriver.size() - used;
            sent += replay.Receive(fromDriver.data() + used, n);
            used += n;
        } while (used < fromDriver.size());
        LC_FUZZ_CHECK(replay.FramesUnparsed() == 0);
        LC_FUZZ_CHECK(replay.MatchedBytes() == fromDriver.size());
        LC_FUZZ_CHECK(replay.Finished());
        LC_FUZZ_CHECK(sent == answers);
    } else {
        do {
            const std::string bytes = input.Piece();
            sent += replay.Receive(bytes.data(), bytes.size());
        } while (!input.Empty());
        LC_FUZZ_CHECK(replay.MatchedBytes() <= fromDriver.size());
        LC_FUZZ_CHECK(answers.compare(0, sent.size(), sent) == 0);
    }
    return 0;
}
