// The main of every Windows test program. The environment is set before anything else runs: the
// status self-test of the network driver must only ever reach loopback.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {
__attribute__((constructor(101))) void SetTestEnvironment() {
    _putenv_s("LIGHTCONTROL_STATUS_TEST_ADDRESS", "127.0.0.1");
}
} // namespace

int main(int argc, char** argv) {
    _putenv_s("LIGHTCONTROL_STATUS_TEST_ADDRESS", "127.0.0.1");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
