// Resource limits of the two ALT drivers. Their Disconnect switches the channels off and waits
// by design (at least 400 ms for the 2RSD, 80 ms for the 8RSDF, and the 8RSDF's Connect another
// 80 ms), so a thousand cycles would take minutes: these run 50 and 120 cycles, which still shows
// any resource a cycle leaves behind many times over. The hundred drivers at once are
// disconnected from ten threads.

#include "support/EmulatedCycles.h"

namespace {

TEST(AltResources, ConnectCycles2Rsd) {
    emucycles::ConnectCycles("ALT_2RSD", 50);
}

TEST(AltResources, ConnectCycles8Rsdf) {
    emucycles::ConnectCycles("ALT_8RSDF", 120);
}

TEST(AltResources, HundredDriversAtOnce2Rsd) {
    emucycles::ManyAtOnce("ALT_2RSD", 100);
}

TEST(AltResources, HundredDriversAtOnce8Rsdf) {
    emucycles::ManyAtOnce("ALT_8RSDF", 100);
}

} // namespace
