/*
 * Lets Windows tests work the far end of pseudo-terminals by sending text commands over loopback
 * TCP to a server whose port number is in LIGHTCONTROL_PTY_SERVER. Each operation becomes one line
 * holding a verb and the port's number, and one line comes back, starting with "ok" on success.
 * All ports share a single connection, which is made at the first command. Opening happens in the
 * constructor and closing in the destructor, with the number as the key in between. Some
 * operations report a refusal as a test failure, while others only return it.
 */
#include "support/VirtualComPort.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// One connection to the server for the process; one command at a time.
class PtyServer {
public:
    static PtyServer& Instance() {
        // Never deleted, so a port destroyed late in the process's exit can still send its close
        // command.
        static PtyServer* server = new PtyServer;
        return *server;
    }

    // The server's answer without "ok ", or an error text with ok false.
    std::string Ask(const std::string& command, bool& ok) {
        // Held from sending until the reply is in, so that each reply goes to the command that
        // asked for it. A read that waits on the server therefore holds up the commands of all
        // other threads.
        std::lock_guard<std::mutex> lock(m_mutex);
        ok = false;
        if (m_socket == INVALID_SOCKET && !Connect())
            return "no pty server (LIGHTCONTROL_PTY_SERVER)";
        const std::string line = command + "\n";
        if (::send(m_socket, line.data(), static_cast<int>(line.size()), 0) !=
            static_cast<int>(line.size()))
            return "send failed";
        std::string reply;
        // Reading byte by byte stops exactly at the newline and takes nothing beyond this reply.
        char ch = 0;
        while (::recv(m_socket, &ch, 1, 0) == 1 && ch != '\n')
            reply += ch;
        if (reply.rfind("ok", 0) != 0)
            return reply;
        ok = true;
        // "ok 0d0a" gives "0d0a". A bare "ok" is shorter than 3 characters, where substr(3) would
        // throw, so it gives an empty string.
        return reply.size() > 3 ? reply.substr(3) : std::string();
    }

private:
    // Called with m_mutex held, since it sets m_socket.
    bool Connect() {
        const char* port = std::getenv("LIGHTCONTROL_PTY_SERVER");
        if (!port)
            return false;
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        m_socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<u_short>(std::atoi(port)));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::closesocket(m_socket);
            // Marks the connection as absent, so the next command tries to connect again.
            m_socket = INVALID_SOCKET;
            return false;
        }
        return true;
    }

    std::mutex m_mutex;
    SOCKET m_socket = INVALID_SOCKET;
};

// For commands whose refusal should fail the test. The failure does not stop the test: the caller
// goes on with an empty reply.
std::string Ask(const std::string& command) {
    bool ok = false;
    std::string reply = PtyServer::Instance().Ask(command, ok);
    EXPECT_TRUE(ok) << command << ": " << reply;
    return ok ? reply : std::string();
}

// Data travels as hex because a newline ends a command: the byte 0x0a is sent as "0a".
std::string Hex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// The reverse of Hex. An empty reply gives no bytes, and an odd last digit is dropped: "0d0a1"
// gives 0x0d and 0x0a.
std::vector<unsigned char> Bytes(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Atomic, so ports created on several threads get different numbers.
std::atomic<int> g_nextNumber{40};

} // namespace

// Number 0 asks for the next free-running one: 40 for the first such port, then 41. A number given
// by the caller leaves the counter alone.
VirtualComPort::VirtualComPort(int number) : m_number(number ? number : g_nextNumber++) {
    bool ok = false;
    const std::string reply = PtyServer::Instance().Ask("open " + std::to_string(m_number), ok);
    EXPECT_TRUE(ok) << reply;
    m_open = ok;
}

VirtualComPort::~VirtualComPort() {
    bool ok = false;
    // The result is dropped: a refused close does not fail the test.
    PtyServer::Instance().Ask("close " + std::to_string(m_number), ok);
}

std::string VirtualComPort::Name() const {
    return "COM" + std::to_string(m_number);
}

std::vector<unsigned char> VirtualComPort::ReadMaster(size_t n, unsigned timeoutMs) {
    return Bytes(Ask("read " + std::to_string(m_number) + " " + std::to_string(n) + " " +
                     std::to_string(timeoutMs)));
}

std::string VirtualComPort::ReadMasterText(size_t n, unsigned timeoutMs) {
    const std::vector<unsigned char> bytes = ReadMaster(n, timeoutMs);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<unsigned char> VirtualComPort::DrainMaster() {
    return Bytes(Ask("drain " + std::to_string(m_number)));
}

// Returns false on a refusal without failing the test itself. Bytes 0x41 0x0d on port 40 are sent
// as "write 40 410d".
bool VirtualComPort::WriteMaster(const std::vector<unsigned char>& bytes) {
    bool ok = false;
    PtyServer::Instance().Ask(
        "write " + std::to_string(m_number) + " " + Hex(bytes.data(), bytes.size()), ok);
    return ok;
}

bool VirtualComPort::WriteMaster(const std::string& text) {
    return WriteMaster(std::vector<unsigned char>(text.begin(), text.end()));
}

unsigned VirtualComPort::BaudRate() const {
    return Settings().baudRate;
}

lcwin::PtyLineSettings VirtualComPort::Settings() const {
    lcwin::PtyLineSettings s;
    const std::string reply = Ask("settings " + std::to_string(m_number));
    // sscanf leaves the values it does not reach, so an empty reply reads as 8 data bits with
    // everything else zero or off. A reply starting "9600 8 1 0" means 9600 baud, 8 data bits and
    // even parity.
    int values[11] = {0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::sscanf(reply.c_str(), "%d %d %d %d %d %d %d %d %d %d %d", &values[0], &values[1],
                &values[2], &values[3], &values[4], &values[5], &values[6], &values[7], &values[8],
                &values[9], &values[10]);
    s.baudRate = static_cast<unsigned>(values[0]);
    s.dataBits = values[1];
    s.parityEnable = values[2] != 0;
    s.parityOdd = values[3] != 0;
    s.twoStopBits = values[4] != 0;
    s.rtsCts = values[5] != 0;
    s.xonOutput = values[6] != 0;
    s.xonInput = values[7] != 0;
    s.parityCheck = values[8] != 0;
    s.canonical = values[9] != 0;
    s.echo = values[10] != 0;
    return s;
}

void VirtualComPort::HangUp() {
    Ask("hangup " + std::to_string(m_number));
}

// The number stays the same, so the object's other commands apply to the reopened port.
bool VirtualComPort::Reopen() {
    bool ok = false;
    const std::string reply = PtyServer::Instance().Ask("reopen " + std::to_string(m_number), ok);
    EXPECT_TRUE(ok) << reply;
    return ok;
}

// Two numbers are sent: the line's own, m_port, and the COM number to link to it. Unlinking later
// names m_port only.
bool VirtualPtyLine::RegisterAsComPort(int number) {
    bool ok = false;
    const std::string reply = PtyServer::Instance().Ask(
        "link " + std::to_string(m_port) + " " + std::to_string(number), ok);
    EXPECT_TRUE(ok) << reply;
    return ok;
}

void VirtualPtyLine::UnregisterComPort() {
    Ask("unlink " + std::to_string(m_port));
}

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    // Wine's ntdll exports this function and the one of Windows does not, so finding it is enough;
    // it is not called.
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
