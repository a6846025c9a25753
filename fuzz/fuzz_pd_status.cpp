// libFuzzer target for what the PD-series drivers (LFusion, KSVision) read from the controller:
// the status reply, as the probe's one read delivers it (at most 200 bytes into a zeroed buffer,
// of which the judgement sees the first four). The same bytes, read as two ints, also drive the
// level, on and off frame builders, whose frames the PD emulator must read back as sent.

#include "drivers/serial/internal/PdSeriesFrames.h"
#include "fuzz/FuzzInput.h"
#include "tools/emulators/EmulatorFactory.h"

#include <cstring>
#include <memory>
#include <vector>

namespace pd = lightcontrol;

namespace {

constexpr size_t kReadSize = 200; // the probe's read buffer

int ExpectedLFusion(const unsigned char* four) {
    if (std::memcmp(four, "R1OK", 4) == 0)
        return 1;
    return std::memcmp(four, "R1ER", 4) == 0 ? 2 : 3;
}

// Builds the frames for one level and channel and has the emulator read them.
void CheckFrames(const char* modelName, int level, int channel) {
    const std::unique_ptr<lcemu::CControllerEmulator> emulator = lcemu::CreateEmulator(modelName);
    LC_FUZZ_CHECK(emulator != nullptr);
    const std::optional<pd::PdFrame> frame = pd::PdLevelFrame(level, channel);
    const std::optional<pd::PdFrame> all = pd::PdAllLevelFrame(level);
    const bool hasForm = level >= 0 && level <= 255;
    LC_FUZZ_CHECK(frame.has_value() == hasForm && all.has_value() == hasForm);
    const pd::PdFrame on = pd::PdOnFrame(channel);
    const pd::PdFrame off = pd::PdOffFrame(channel);
    LC_FUZZ_CHECK(!on.Cut() && !off.Cut());
    const bool known = channel >= 0 && channel < emulator->Model().channels;
    if (hasForm) {
        LC_FUZZ_CHECK(!frame->Cut() && !all->Cut());
        emulator->Receive(frame->data(), frame->size());
        LC_FUZZ_CHECK(emulator->FramesUnparsed() == (known ? 0u : 1u));
        if (known)
            LC_FUZZ_CHECK(emulator->Channel(channel).level == level);
        emulator->Receive(all->data(), all->size());
        for (int ch = 0; ch < emulator->Model().channels; ++ch)
            LC_FUZZ_CHECK(emulator->Channel(ch).level == level);
    }
    const size_t before = emulator->FramesUnparsed();
    emulator->Receive(on.data(), on.size());
    if (known)
        LC_FUZZ_CHECK(emulator->Channel(channel).on == 1);
    emulator->Receive(off.data(), off.size());
    if (known)
        LC_FUZZ_CHECK(emulator->Channel(channel).on == 0);
    LC_FUZZ_CHECK(emulator->FramesUnparsed() - before == (known ? 0u : 2u));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // What the read leaves in the buffer.
    std::vector<unsigned char> reply(kReadSize, 0);
    std::memcpy(reply.data(), data, size < kReadSize ? size : kReadSize);
    // The judgements get exactly four bytes, so a look past them is caught.
    const std::unique_ptr<unsigned char[]> four(new unsigned char[4]);
    std::memcpy(four.get(), reply.data(), 4);
    LC_FUZZ_CHECK(pd::JudgeLFusionReply(four.get()) == ExpectedLFusion(reply.data()));
    LC_FUZZ_CHECK(pd::JudgeKSVisionReply(four.get()) ==
                  (std::memcmp(reply.data(), "RERR", 4) == 0 ? 1 : 3));

    if (size >= 8) {
        int level = 0;
        int channel = 0;
        std::memcpy(&level, data, sizeof level);
        std::memcpy(&channel, data + 4, sizeof channel);
        // Small values are the interesting ones most of the time.
        if (size > 8 && (data[8] & 1)) {
            level = static_cast<int8_t>(level) + 128;
            channel = static_cast<int8_t>(channel) % 10;
        }
        CheckFrames("LFusion_PD", level, channel);
        CheckFrames("KSVision_PD", level, channel);
    }
    return 0;
}
