#pragma once

// Bare system I/O on descriptors, with none of the layer's machinery: the baselines that the
// benchmarks hold the layer's own paths against. Not for driver code.

#include <cstddef>

namespace lcwin {

// Opens a device path for reading and writing (no controlling terminal); -1 on failure.
int RawOpenDevice(const char* path);
// One write(2), retried on EINTR; the bytes written or -1.
long RawWrite(int fd, const void* data, size_t size);
// One send(2) with MSG_NOSIGNAL, retried on EINTR; the bytes sent or -1.
long RawSend(int fd, const void* data, size_t size);
// A TCP connection to an IPv4 address and port with TCP_NODELAY set; -1 on failure.
int RawTcpConnect(const char* address, unsigned short port);
// Waits up to timeoutMs for the descriptor to be readable, then one read(2) of up to size bytes;
// the bytes read, 0 when nothing came, or -1.
long RawReadSome(int fd, void* buffer, size_t size, int timeoutMs);
// Empties a terminal's input and output queues (tcflush), as a port purge does.
int RawFlushTerminal(int fd);
// Empties a terminal's input queue only (tcflush), as a purge of the receive side does.
int RawFlushTerminalInput(int fd);
void RawClose(int fd);

} // namespace lcwin
