// libFuzzer target for what the Shinhan TCP driver reads from the network: the gathering of
// received bytes into report lines across reads, the LAMP level report parser on each line, and
// the judgement of the status reply over one read (at most 200 bytes, with the count the read
// returned).
//
// Input: byte 0 says how often the rest is sent in a row (so lines can outgrow the longest line
// kept), byte 1 seeds the cuts into reads; the rest is the controller's bytes. The lines must
// come out the same however the bytes are cut into reads.

#include "drivers/net/internal/ShinhanTcpFrames.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace proto = lightcontrol;

namespace {

// Feeds the stream in reads of the given sizes, each from an exact-size copy, so that a read
// past the bytes given is caught.
std::vector<std::string> Gather(const std::string& stream, const std::vector<size_t>& cuts,
                                std::string& pending) {
    std::vector<std::string> lines;
    bool discarding = false;
    size_t at = 0;
    for (size_t i = 0; at < stream.size(); ++i) {
        const size_t want =
            cuts.empty() ? static_cast<size_t>(proto::kShinhanTcpReadSize) : cuts[i % cuts.size()];
        const size_t n = std::min(want, stream.size() - at);
        std::vector<unsigned char> read(stream.begin() + static_cast<long>(at),
                                        stream.begin() + static_cast<long>(at + n));
        proto::GatherLines(pending, discarding, read.data(), static_cast<int>(n), lines);
        if (pending.size() > proto::kMaxLineLength + 1 || (discarding && !pending.empty()))
            std::abort();
        at += n;
    }
    return lines;
}

void CheckReport(const std::string& line) {
    std::vector<unsigned char> bytes(line.begin(), line.end());
    const unsigned char* p = bytes.empty() ? nullptr : bytes.data();
    proto::ShinhanLampReport report;
    if (proto::ParseShinhanLampReport(p, static_cast<int>(bytes.size()), report)) {
        if (report.stored < 1 || report.stored > proto::kShinhanTcpChannels)
            std::abort();
        if (!report.notify && report.stored != lightcontrol::kShinhanTcpChannels)
            std::abort();
    } else if (report.stored != 0) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const int repeats = 1 + data[0] % 32;
    const unsigned seed = data[1];
    const std::string chunk(reinterpret_cast<const char*>(data + 2), size - 2);
    std::string stream;
    for (int i = 0; i < repeats; ++i)
        stream += chunk;

    // Reads as large as the driver's, and reads of 1 to 200 bytes cut from the seed.
    std::string pendingWhole, pendingCut;
    const std::vector<std::string> whole = Gather(stream, {}, pendingWhole);
    std::vector<size_t> cuts;
    for (unsigned i = 0, x = seed * 2654435761u + 1; i < 16; ++i, x = x * 1103515245u + 12345u)
        cuts.push_back(1 + (x >> 16) % static_cast<unsigned>(proto::kShinhanTcpReadSize));
    const std::vector<std::string> cut = Gather(stream, cuts, pendingCut);
    if (whole != cut || pendingWhole != pendingCut)
        std::abort();
    for (const std::string& line : whole) {
        if (line.size() > proto::kMaxLineLength || line.find('\n') != std::string::npos)
            std::abort();
        CheckReport(line);
    }

    const int count = static_cast<int>(
        chunk.size() > proto::kShinhanTcpReadSize ? proto::kShinhanTcpReadSize : chunk.size());
    std::vector<unsigned char> reply(chunk.begin(), chunk.begin() + count);
    const int judged =
        proto::JudgeShinhanStatusReply(reply.empty() ? nullptr : reply.data(), count);
    if (judged < 0 || judged > 3 || (count == 0) != (judged == 0))
        std::abort();
    return 0;
}
