#pragma once

// Driver of the Shinhan LED controller reached over TCP: a client of the controller's port 88
// that sends short ASCII commands ending in CR LF. The controller may report the levels of its
// nine channels at any time in a line that begins with LAMP; the driver gathers the received
// bytes into lines, takes each report line in its receive notification, stores the levels and
// tells the parent. GetStatus is a connection self-test: it connects to the status-test address,
// sends the status command and judges the reply (0 none, 1 OK, 2 NG, 3 other), and stays
// connected there.
//
// A lost connection is never hidden: when the controller closes or resets the connection (seen
// in a socket notification, a read, or a send that fails or goes out short), the driver closes
// its socket, counts as not connected, and tells the parent "Socket Closed! [address]" once for
// that connection. Its own Disconnect tells nothing. No call waits without a bound: a connect
// (Connect's and the status probe's) waits at most the connect time-out, a send at most
// kSendTimeoutMs for room on the connection, the status reply at most the status reply time-out.
// A station that stops while a connect is under way therefore waits at most the connect time-out.
//
// Threads: the driver is itself a blocking socket and belongs to the thread that connects it.
// That thread must pump the socket notifications (CAsyncSocket::PumpNotifications, or the
// descriptor from CAsyncSocket::GetNotificationDescriptor in its event loop) for LAMP reports and
// the news of a lost connection to arrive; they also arrive while another blocking socket call of
// that thread waits. Parent notifications come on that thread; the parent may call the driver
// from them.
//
// Ownership: the driver owns its socket and closes it in Disconnect, in a new Connect, when the
// connection is lost and in its destructor. It cannot be copied. The parent callback belongs to
// the application.
//
// The status-test address starts as the environment variable LIGHTCONTROL_STATUS_TEST_ADDRESS
// when it is set, else 192.168.1.88, the controller's address on its private network; that is
// the process-wide address (SetStatusTestAddress), and a driver may be given one of its own
// (UseStatusTestAddress).

#include "lightcontrol/CLightControl.h"
#include "platform/CSocket.h"
#include "platform/Export.h"

#include <string>

namespace lightcontrol {
// The parent notification of a Shinhan TCP driver that says a level report came (OnReceive).
constexpr char kShinhanTcpReportNotice[] = "[LightControl] Update Current Light Value!";
} // namespace lightcontrol

class LC_API CLightControl_Shinhan_TCP : public CLightControl, public lcwin::CSocket {
public:
    // How long one send may wait for room on the connection before it counts as failed.
    static constexpr unsigned kSendTimeoutMs = 2000;
    // The status reply time-out a process starts with.
    static constexpr unsigned kDefaultStatusReplyTimeoutMs = 2000;
    // The connect time-out a process starts with.
    static constexpr unsigned kDefaultConnectTimeoutMs = 3000;

    // Not connected, every level 0.0 and status 0; starts the socket layer. Sends nothing.
    explicit CLightControl_Shinhan_TCP(int controllerIndex);
    CLightControl_Shinhan_TCP(const CLightControl_Shinhan_TCP&) = delete;
    CLightControl_Shinhan_TCP& operator=(const CLightControl_Shinhan_TCP&) = delete;
    // Closes the socket if connected; sends nothing and tells the parent nothing.
    ~CLightControl_Shinhan_TCP() override;

    // Drops a current connection (as Disconnect), connects to port 88 of the address in
    // info.m_strConnectionPort (IPv4 address or host name) and sends the start command
    // "*LC 0\r\n". 1 when connected and the start command went out whole. 0 otherwise: an empty
    // address ("Port / IP is Null! [%s]" to the parent), no socket ("Create Socket Fail! [%s]"),
    // no connection within the connect time-out, refused or unreachable ("Connect Socket Fail!
    // [%s]"; the socket is closed), or a start command that could not be sent
    // whole ("Connect Socket Success! [%s]", then "Socket Closed! [%s]"; the socket is closed).
    // Pending report bytes are dropped. The record is not kept.
    int Connect(const CLightControlInfo& info) override;
    // 1; does nothing.
    long ConnectEx(const CLightControlInfo& info) override;
    // When connected: closes the socket and drops pending report bytes. Sends nothing, tells the
    // parent nothing.
    void Disconnect() override;
    // Does nothing.
    void DisconnectEx() override;
    // The stored level of channel 0..8 (last sent or last reported); 1, or 0 for another channel.
    int GetLightLevel(double& level, int channel) const override;
    // As the double form, truncated toward zero (saturated where an int cannot hold a reported
    // value).
    int GetLightLevel(int& level, int channel) const override;
    // The value last given to SetLightStatus for channel 0..8; 1, or 0 for another channel.
    int GetLightStatus(int& status, int channel) const override;
    // Sends "*CH %d,%.1f\r\n" and stores the level as given; 1 when the command went out whole.
    // 0, with nothing sent or stored, for a channel outside 0..8, a level that is not finite or
    // outside the int range, or a driver that is not connected. 0, with nothing
    // stored, when the send fails or goes out short: the connection counts as lost (see above).
    int SetLightLevel(double level, int channel) override;
    // The level as double, through the double form; its result.
    int SetLightLevel(int level, int channel) override;
    // Stores the status of channel 0..8 (never sent); 1, or 0 for another channel.
    int SetLightStatus(int status, int channel) override;
    // 1; does nothing.
    int SetAllLightLevel(int level) override;
    // 1 if connected, 0 if not; send nothing.
    int SetLightOn(int channel) override;
    int SetLightOff(int channel) override;
    int SetLightAllOn() override;
    int SetLightAllOff() override;
    // Connects to the status-test address (dropping the current connection; as Connect, so at most
    // the connect time-out and with Connect's messages to the parent), sends "*SV\r\n"
    // and reads once, waiting at most the status reply time-out. Not connected: status 0, text
    // "Not_Connected", result 0. Connected: status 1, text "Connected", and the result judges the
    // reply's two characters before its line end: 1 OK, 2 NG, 3 anything else, 0 no reply within
    // the time (the driver stays connected) or the connection lost meanwhile (then not connected,
    // as above). The driver stays at the test address afterwards.
    int GetStatus(int& status, lcwin::CString& text) override;
    // Level 100.0 and 0.0 on channel 0, through the double SetLightLevel; its result.
    virtual int SetLightOn();
    virtual int SetLightOff();

    // This driver's own status-test address, which its GetStatus connects to in place of the
    // process-wide one; null or empty goes back to the process-wide address. Sends nothing; the
    // current connection stays as it is. Call it on the thread that owns the driver.
    void UseStatusTestAddress(const char* address);
    // The address this driver's GetStatus tests: its own when one was given, else the
    // process-wide one.
    std::string StatusTestAddressInUse() const;

    // The process-wide address GetStatus tests (for every driver without an address of its own).
    // Set it before drivers use it; the pointer returned stays valid until the next
    // SetStatusTestAddress.
    static void SetStatusTestAddress(const char* address);
    static const char* GetStatusTestAddress();
    // How long GetStatus waits for the controller's reply, in ms, for every driver of the
    // process (kDefaultStatusReplyTimeoutMs at start; INFINITE waits without end). Any thread.
    static void SetStatusReplyTimeout(unsigned ms);
    static unsigned GetStatusReplyTimeout();
    // How long Connect and GetStatus wait for the controller to take the connection, in ms, for
    // every driver of the process (kDefaultConnectTimeoutMs at start; INFINITE waits as long as
    // the system tries, over two minutes against a controller that drops the handshake). Past
    // it the connect fails as any failed connect: 0, socket closed, "Connect Socket Fail! [%s]".
    // Any thread; a connect already under way keeps the time-out it started with.
    static void SetConnectTimeout(unsigned ms);
    static unsigned GetConnectTimeout();

protected:
    // Reads what has arrived (at most 200 bytes) without waiting and takes every report line it
    // completes, in order: each LAMP line stores its levels, and a report of at most nine fields
    // tells the parent "[LightControl] Update Current Light Value!". A read that finds the
    // connection closed or reset loses it.
    void OnReceive(int nErrorCode) override;
    // The controller closed or reset the connection: it is lost.
    void OnClose(int nErrorCode) override;

    // The levels (last sent or last reported) and the statuses of channels 0 to 8.
    double m_dLightLevel[9];
    int m_nLightStatus[9];

private:
    // Sends bytes whole within kSendTimeoutMs; a failed or short send loses the connection. 1 or 0.
    int SendCommand(const char* bytes, int size);
    // Closes the socket, clears m_bConnected and pending report bytes, and tells the parent
    // "Socket Closed! [address]"; nothing when no socket is open.
    void LoseConnection();
    // Forgets the unfinished report line; report lines of a read not yet taken are skipped.
    void DropPendingReport();

    lcwin::CString m_strAddress;     // the address of the open connection, for "Socket Closed!"
    std::string m_strPending;        // bytes of an unfinished report line
    bool m_bDiscarding = false;      // the rest of an over-long report line is being skipped
    unsigned m_nSession = 0;         // changes whenever pending report bytes are dropped
    std::string m_strOwnTestAddress; // UseStatusTestAddress; empty: the process-wide address
};
