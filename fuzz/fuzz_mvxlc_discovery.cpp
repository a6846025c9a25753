// libFuzzer target for the answers to the mvxlc discovery query: a datagram of at most the
// device manager's 512-byte buffer from a sender address, read by DeviceManagerUdp. Checks that a
// device is added exactly when the answer is read, that what it holds is in range and formats
// back to an answer that reads the same, and that the sender's dotted text reads back as the
// sender; the datagram's text is also read as a dotted address.

#include "fuzz/FuzzInput.h"
#include "mvxlc/DeviceManagerUdp.h"
#include "mvxlc/internal/MvxlcProtocol.h"

#include <cstring>
#include <vector>

namespace proto = mvsol::protocol;

namespace {

class Manager : public mvsol::DeviceManagerUdp {
public:
    using DeviceManagerUdp::OnReceivePacket;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lcfuzz::FuzzInput input(data, size);
    unsigned sender = 0;
    for (int i = 0; i < 4; ++i)
        sender = (sender << 8) | input.Byte();
    // An exact-size copy, so that a read past the datagram is caught.
    const std::string text = input.Take(512);
    std::vector<unsigned char> datagram(text.begin(), text.end());

    Manager manager;
    const int rc = manager.OnReceivePacket(static_cast<int>(sender),
                                           datagram.empty() ? nullptr : datagram.data(),
                                           static_cast<int>(datagram.size()));
    unsigned port = 0;
    int channels = 0;
    std::string name;
    const bool answer = proto::ParseDeviceAnswer(text, port, channels, name);
    LC_FUZZ_CHECK((rc == mvsol::MVXLC_OK) == answer);
    LC_FUZZ_CHECK(rc == mvsol::MVXLC_OK || rc == mvsol::MVXLC_ERR_PROTOCOL);
    LC_FUZZ_CHECK(manager.Devices().size() == (answer ? 1u : 0u));
    if (answer) {
        const mvsol::MvxlcDevice& device = manager.Devices().front();
        LC_FUZZ_CHECK(device.tcpPort == port && device.channels == channels && device.name == name);
        LC_FUZZ_CHECK(port >= 1 && port <= 65535 && channels >= 0);
        LC_FUZZ_CHECK(!name.empty() && name.find(' ') == std::string::npos);
        unsigned back = 0;
        LC_FUZZ_CHECK(proto::AddressFromText(device.address.c_str(), back) && back == sender);
        unsigned port2 = 0;
        int channels2 = 0;
        std::string name2;
        LC_FUZZ_CHECK(proto::ParseDeviceAnswer(proto::FormatDeviceAnswer(port, channels, name),
                                               port2, channels2, name2));
        LC_FUZZ_CHECK(port2 == port && channels2 == channels && name2 == name);
    }

    // The datagram's text (up to a NUL) as a dotted address.
    const std::string dotted = text.substr(0, std::strlen(text.c_str()));
    unsigned address = 0;
    if (proto::AddressFromText(dotted.c_str(), address)) {
        LC_FUZZ_CHECK(dotted.find_first_not_of("0123456789.") == std::string::npos);
        unsigned back = 0;
        LC_FUZZ_CHECK(proto::AddressFromText(proto::AddressText(address).c_str(), back));
        LC_FUZZ_CHECK(back == address);
    }
    return 0;
}
