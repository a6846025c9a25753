/*
 * Walks through the recorded chunks with a cursor, m_item and m_offset, that is kept between
 * calls, so a recorded chunk may arrive in several pieces. Parse compares the driver's bytes one
 * by one, and SendDueAnswers moves the cursor over the controller's chunks and adds them to the
 * reply. The cursor, the counters and the first difference are shared with the query methods under
 * m_progress.
 */
#include "tools/emulators/CReplayController.h"

#include <cstdio>

namespace lcemu {

CReplayController::CReplayController(const LightControlModel& model,
                                     std::vector<RecordedChunk> chunks)
    : CControllerEmulator(model), m_chunks(std::move(chunks)) {
    // A chunk without bytes has nothing to match or send (the loader refuses them).
    std::vector<RecordedChunk> kept;
    // Parse indexes a driver chunk at m_offset without a size check, which relies on no empty
    // chunk being matched.
    for (RecordedChunk& chunk : m_chunks)
        if (!chunk.bytes.empty())
            kept.push_back(std::move(chunk));
    m_chunks.swap(kept);
    for (const RecordedChunk& chunk : m_chunks)
        if (!chunk.fromDriver)
            m_answerBytes += chunk.bytes.size();
}

bool CReplayController::Finished() const {
    std::lock_guard<std::mutex> lock(m_progress);
    return m_item >= m_chunks.size();
}

size_t CReplayController::MatchedBytes() const {
    std::lock_guard<std::mutex> lock(m_progress);
    return m_matched;
}

bool CReplayController::FirstDifference(Difference& difference) const {
    std::lock_guard<std::mutex> lock(m_progress);
    if (m_differs)
        difference = m_difference;
    return m_differs;
}

std::string CReplayController::DifferenceText(const Difference& d) {
    char text[160];
    if (d.recorded < 0)
        std::snprintf(text, sizeof text,
                      "at byte %zu the recording has ended, the driver sent 0x%02X", d.offset,
                      static_cast<unsigned>(d.sent));
    else
        std::snprintf(text, sizeof text,
                      "at byte %zu the recording has 0x%02X, the driver sent 0x%02X", d.offset,
                      static_cast<unsigned>(d.recorded), static_cast<unsigned>(d.sent));
    return text;
}

// Takes no lock itself: the caller must hold m_progress. Afterwards the cursor is at the end or at
// the start of a driver chunk with bytes, unless it was already inside one.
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
    // Answers recorded ahead of the first driver chunk go out here, before any byte is compared.
    SendDueAnswers(reply);
    size_t used = 0;
    while (used < pending.size()) {
        // Going through unsigned char keeps 0xFF at 255; as a negative char it could equal the -1
        // that marks the end of the recording.
        const int sent = static_cast<unsigned char>(pending[used]);
        if (m_item >= m_chunks.size()) {
            if (!m_differs) {
                m_differs = true;
                m_difference = Difference{m_driverBytes, -1, sent};
            }
            m_driverBytes += pending.size() - used;
            Unparsed(pending.substr(used), "beyond the end of the recording");
            used = pending.size();
            break;
        }
        const std::string& expected = m_chunks[m_item].bytes;
        const int recorded = static_cast<unsigned char>(expected[m_offset]);
        if (sent != recorded) {
            if (!m_differs) {
                // Only the first difference is kept. With 41 42 0D recorded and 41 43 0D sent, it
                // is offset 1, recorded 0x42, sent 0x43; the last two bytes are then reported
                // unparsed, and m_driverBytes ends at 3.
                m_differs = true;
                m_difference = Difference{m_driverBytes, recorded, sent};
            }
            m_driverBytes += pending.size() - used;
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
        ++m_driverBytes;
        if (++m_offset == expected.size()) {
            Note("matched " + std::to_string(expected.size()) + " recorded bytes");
            ++m_item;
            m_offset = 0;
            SendDueAnswers(reply);
        }
    }
    // By now used equals the pending size on every path, so nothing is left over for the next
    // call.
    pending.erase(0, used);
}

} // namespace lcemu
