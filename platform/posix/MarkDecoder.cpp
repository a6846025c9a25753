/*
 * Walks the input byte by byte through three states: plain data, after 0xFF, and after 0xFF 0x00.
 * The bytes of a sequence reach the queue only once its meaning is settled.
 */
#include "platform/posix/MarkDecoder.h"

namespace lcwin {

DWORD MarkDecoder::Decode(const unsigned char* in, size_t n, bool parityCheck,
                          std::deque<unsigned char>& out, DWORD& errors) {
    DWORD events = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = in[i];
        switch (state) {
        case 0:
            if (c == 0xFF)
                state = 1;
            else
                out.push_back(c);
            break;
        case 1:
            if (c == 0xFF) {
                out.push_back(0xFF);
                state = 0;
            } else if (c == 0x00) {
                state = 2;
            } else {
                // Neither a doubled 0xFF nor a mark, so both bytes pass through as data.
                out.push_back(0xFF);
                out.push_back(c);
                state = 0;
            }
            break;
        default:
            state = 0;
            // FF 00 00 is a break and queues nothing; FF 00 41 reports an error and queues 0x41.
            if (c == 0x00) {
                events |= EV_BREAK;
                errors |= CE_BREAK;
            } else {
                events |= EV_ERR;
                errors |= parityCheck ? CE_RXPARITY : CE_FRAME;
                out.push_back(c);
            }
            break;
        }
    }
    return events;
}

} // namespace lcwin
