#include "tools/emulators/CReplayController.h"

namespace lcemu {

CReplayController::CReplayController(const LightControlModel& model,
                                     std::vector<RecordedChunk> chunks)
    : CControllerEmulator(model), m_chunks(std::move(chunks)) {}

bool CReplayController::Finished() const {
    std::lock_guard<std::mutex> lock(m_progress);
    return m_item >= m_chunks.size();
}

size_t CReplayController::MatchedBytes() const {
    std::lock_guard<std::mutex> lock(m_progress);
    return m_matched;
}

void CReplayController::SendDueAnswers(std::string& reply) {
    // An empty chunk from the driver has nothing to match: it is passed like an answer.
    while (m_item < m_chunks.size() &&
           (!m_chunks[m_item].fromDriver || m_chunks[m_item].bytes.empty())) {
        reply += m_chunks[m_item].bytes;
        ++m_item;
        m_offset = 0;
    }
}

void CReplayController::Parse(std::string& pending, std::string& reply) {
    std::lock_guard<std::mutex> lock(m_progress);
    SendDueAnswers(reply);
    size_t used = 0;
    while (used < pending.size()) {
        if (m_item >= m_chunks.size()) {
            Unparsed(pending.substr(used), "beyond the end of the recording");
            used = pending.size();
            break;
        }
        const std::string& expected = m_chunks[m_item].bytes;
        if (pending[used] != expected[m_offset]) {
            Unparsed(pending.substr(used),
                     ("differs from the recording at byte " + std::to_string(m_matched)).c_str());
            // Skip the rest of this recorded chunk so later frames can still line up.
            ++m_item;
            m_offset = 0;
            used = pending.size();
            SendDueAnswers(reply);
            break;
        }
        ++used;
        ++m_matched;
        if (++m_offset == expected.size()) {
            Note("matched " + std::to_string(expected.size()) + " recorded bytes");
            ++m_item;
            m_offset = 0;
            SendDueAnswers(reply);
        }
    }
    pending.erase(0, used);
}

} // namespace lcemu
