#!/usr/bin/env python3
"""The Linux side of the virtual COM ports of the Windows tests under Wine.

Makes each port a pseudo-terminal, links its slave in the Wine prefix's dosdevices as comN (so
the Windows program opens it as COMn) and plays the far end (the controller) on its master for
the Windows test, which asks over a loopback TCP connection, one command a line:

    open N               a new port COMN (an old one of that number goes first)   -> ok
    write N HEX          bytes the controller sends                              -> ok
    read N MAX MS        up to MAX bytes the port sent, waiting MS for all      -> ok HEX
    drain N              what the port sent so far, without waiting            -> ok HEX
    settings N           line settings the program applied                      -> ok BAUD BITS
                         PARENB PARODD CSTOPB CRTSCTS IXON IXOFF INPCK ICANON ECHO
    hangup N             the far end goes away (the master closes)              -> ok
    reopen N             a fresh pseudo-terminal for COMN, linked if it was     -> ok
    unlink N             its link goes (COMN is missing)                        -> ok
    link N M             its pseudo-terminal linked as COMM                     -> ok
    close N              the port goes (and its link)                           -> ok

Errors answer "err TEXT". Prints the listening port on its first line, then serves until killed.
Listens on 127.0.0.1 only.
"""
import argparse
import os
import select
import socket
import termios
import threading
import time
import tty

SPEEDS = {getattr(termios, name): int(name[1:]) for name in dir(termios)
          if name.startswith("B") and name[1:].isdigit()}
SIZES = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}


class Port:
    def __init__(self, number, dosdevices):
        self.dosdevices = dosdevices
        self.link = None
        self.open_pair()
        self.link_as(number)

    def open_pair(self):
        self.master, self.keeper = os.openpty()
        # Raw from the start, so that nothing written before the program opens it is echoed.
        tty.setraw(self.keeper)
        os.set_blocking(self.master, False)

    def link_as(self, number):
        self.unlink()
        self.link = os.path.join(self.dosdevices, "com%d" % number)
        if os.path.lexists(self.link):
            os.unlink(self.link)
        os.symlink(os.ttyname(self.keeper), self.link)

    def unlink(self):
        if self.link and os.path.lexists(self.link):
            os.unlink(self.link)
        self.link = None

    def reopen(self):
        link = self.link
        self.close()
        self.open_pair()
        if link:
            self.link = link
            os.symlink(os.ttyname(self.keeper), link)

    def read(self, size, timeout_ms):
        out = b""
        deadline = time.monotonic() + timeout_ms / 1000.0
        while len(out) < size and self.master >= 0:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                break
            try:
                chunk = os.read(self.master, size - len(out))
            except BlockingIOError:
                continue
            except OSError:
                break
            if not chunk:
                break
            out += chunk
        return out

    def settings(self):
        iflag, _, cflag, lflag, _, ospeed, _ = termios.tcgetattr(self.keeper)
        return "%d %d %d %d %d %d %d %d %d %d %d" % (
            SPEEDS.get(ospeed, 0), SIZES.get(cflag & termios.CSIZE, 8),
            bool(cflag & termios.PARENB), bool(cflag & termios.PARODD),
            bool(cflag & termios.CSTOPB), bool(cflag & termios.CRTSCTS),
            bool(iflag & termios.IXON), bool(iflag & termios.IXOFF),
            bool(iflag & termios.INPCK), bool(lflag & termios.ICANON), bool(lflag & termios.ECHO))

    def hang_up(self):
        if self.master >= 0:
            os.close(self.master)
            self.master = -1

    def close(self):
        self.hang_up()
        if self.keeper >= 0:
            os.close(self.keeper)
            self.keeper = -1
        self.unlink()


def serve(conn, ports, lock, dosdevices):
    reader = conn.makefile("r")
    for line in reader:
        words = line.split()
        try:
            command, number = words[0], int(words[1])
            with lock:
                port = ports.get(number)
            if command == "open":
                if port:
                    port.close()
                port = Port(number, dosdevices)
                with lock:
                    ports[number] = port
                reply = "ok"
            elif port is None:
                reply = "err no port %d" % number
            elif command == "write":
                os.write(port.master, bytes.fromhex(words[2]) if len(words) > 2 else b"")
                reply = "ok"
            elif command == "read":
                reply = "ok " + port.read(int(words[2]), int(words[3])).hex()
            elif command == "drain":
                reply = "ok " + drain(port)
            elif command == "settings":
                reply = "ok " + port.settings()
            elif command == "hangup":
                port.hang_up()
                reply = "ok"
            elif command == "reopen":
                port.reopen()
                reply = "ok"
            elif command == "unlink":
                port.unlink()
                reply = "ok"
            elif command == "link":
                port.link_as(int(words[2]))
                reply = "ok"
            elif command == "close":
                port.close()
                with lock:
                    del ports[number]
                reply = "ok"
            else:
                reply = "err unknown command"
        except (IndexError, ValueError, OSError) as error:
            reply = "err %s" % error
        conn.sendall((reply + "\n").encode())
    conn.close()


def drain(port):
    out = b""
    while port.master >= 0:
        try:
            chunk = os.read(port.master, 4096)
        except (BlockingIOError, OSError):
            break
        if not chunk:
            break
        out += chunk
    return out.hex()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dosdevices", required=True)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    ports, lock = {}, threading.Lock()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, ports, lock, args.dosdevices),
                         daemon=True).start()


if __name__ == "__main__":
    main()
