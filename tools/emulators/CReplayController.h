#pragma once

// Plays a recorded session back as the controller: the bytes a driver sends are compared with the
// bytes recorded from the driver, in order and regardless of how they are split into chunks, and
// the controller's recorded answers are sent once everything recorded before them has arrived.
// Differences are counted as unparsed frames, so a replay run as a regression check passes when
// FramesUnparsed() is 0 and Finished() is true.

#include "tools/emulators/CControllerEmulator.h"
#include "tools/emulators/CSessionRecorder.h"

#include <string>
#include <vector>

namespace lcemu {

class CReplayController : public CControllerEmulator {
public:
    CReplayController(const LightControlModel& model, std::vector<RecordedChunk> chunks);

    // Every recorded chunk has been matched or handed to the transport as an answer. The answer
    // may still be on its way: a replay run as a check ends only once the transport has written
    // AnswerBytes() and the driver has had time to read them (lightctl emulate --replay).
    bool Finished() const;
    // The bytes of all the recording's answers, the most a transport writes for it.
    size_t AnswerBytes() const { return m_answerBytes; }
    // Whether the recording ends with an answer of the controller (which the driver must still
    // read once it is written), rather than with bytes from the driver.
    bool EndsWithAnswer() const { return !m_chunks.empty() && !m_chunks.back().fromDriver; }
    // Bytes from the driver that matched the recording.
    size_t MatchedBytes() const;

    // The first place where the driver's bytes left the recording.
    struct Difference {
        size_t offset = 0; // the driver's byte count before the differing byte
        int recorded = -1; // the byte the recording has there; -1 past its end
        int sent = -1;     // the byte the driver sent there
    };
    // False while the driver's bytes match.
    bool FirstDifference(Difference& difference) const;
    // "at byte 12 the recording has 0x31, the driver sent 0x32".
    static std::string DifferenceText(const Difference& difference);

protected:
    void Parse(std::string& pending, std::string& reply) override;
    size_t MaxFrame() const override { return 1u << 20; }

private:
    void SendDueAnswers(std::string& reply);

    std::vector<RecordedChunk> m_chunks;
    size_t m_item = 0;   // the chunk being matched or sent next
    size_t m_offset = 0; // bytes of it matched so far
    size_t m_answerBytes = 0;
    size_t m_matched = 0;
    size_t m_driverBytes = 0; // every byte the driver sent, matched or not
    bool m_differs = false;
    Difference m_difference;
    mutable std::mutex m_progress;
};

} // namespace lcemu
