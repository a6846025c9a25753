// libFuzzer target for what the Shinhan TCP driver reads from the network: the LAMP level
// report parser and the judgement of the status reply, over bytes as one read delivers them (at
// most 200, with the count the read returned).

#include "drivers/net/internal/ShinhanTcpFrames.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int count = static_cast<int>(
        size > lightcontrol::kShinhanTcpReadSize ? lightcontrol::kShinhanTcpReadSize : size);
    // An exact-size copy, so that a read past the bytes given is caught.
    std::vector<unsigned char> bytes(data, data + count);
    const unsigned char* p = bytes.empty() ? nullptr : bytes.data();

    lightcontrol::ShinhanLampReport report;
    if (lightcontrol::ParseShinhanLampReport(p, count, report)) {
        if (report.stored < 1 || report.stored > lightcontrol::kShinhanTcpChannels)
            std::abort();
        if (!report.notify && report.stored != lightcontrol::kShinhanTcpChannels)
            std::abort();
    } else if (report.stored != 0) {
        std::abort();
    }
    const int judged = lightcontrol::JudgeShinhanStatusReply(p, count);
    if (judged < 0 || judged > 3 || (count == 0) != (judged == 0))
        std::abort();
    return 0;
}
