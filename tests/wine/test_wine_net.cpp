// The bounded connect on the Windows side: against a controller whose accept queue is full (the
// handshake dropped), a blocking socket's Connect and the MVSol driver's Connect give up at their
// time-out, not when the system stops trying, and leave no socket behind.

#include "drivers/net/CLightControl_MVSol_TCP_Client.h"
#include "platform/CSocket.h"
#include "support/FullAcceptQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

constexpr unsigned kTimeoutMs = 400;
constexpr long long kHangMs = 20000; // far below the system's own retries

TEST(WineNet, ConnectsToAFullAcceptQueueGiveUpAtTheirTimeout) {
    nettest::FullAcceptQueue controller;
    std::string error;
    ASSERT_TRUE(controller.Start(0, error)) << error;

    lcwin::CSocket socket;
    ASSERT_TRUE(socket.Create());
    socket.SetBlockingTimeout(kTimeoutMs);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket.Connect("127.0.0.1", controller.Port()));
    EXPECT_EQ(lcwin::CAsyncSocket::GetLastError(), WSAETIMEDOUT);
    EXPECT_GE(MsSince(start), static_cast<long long>(kTimeoutMs));
    EXPECT_LT(MsSince(start), kHangMs);
    EXPECT_EQ(socket.m_hSocket, INVALID_SOCKET);

    CLightControl_MVSol_TCP_Client::SetConnectTimeout(kTimeoutMs);
    CLightControl_MVSol_TCP_Client driver(1);
    CLightControlInfo info;
    info.m_strConnectionPort = ("127.0.0.1:" + std::to_string(controller.Port())).c_str();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver.Connect(info), 0);
    EXPECT_GE(MsSince(start), static_cast<long long>(kTimeoutMs));
    EXPECT_LT(MsSince(start), kHangMs);
    EXPECT_EQ(driver.GetConnected(), 0);
    CLightControl_MVSol_TCP_Client::SetConnectTimeout(
        CLightControl_MVSol_TCP_Client::kDefaultConnectTimeoutMs);
}

} // namespace
