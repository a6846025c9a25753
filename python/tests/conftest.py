"""Test set-up: the package from this tree, the library and lightctl of the build (through
LIGHTCONTROL_LIBRARY and LIGHTCONTROL_LIGHTCTL, which the CTest entry sets), loopback only."""

import fcntl
import os
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
os.environ["LIGHTCONTROL_STATUS_TEST_ADDRESS"] = "127.0.0.1"

_SIOCGIFFLAGS, _SIOCSIFFLAGS, _IFF_UP = 0x8913, 0x8914, 0x1


def _bring_up_loopback():
    # Inside the network namespace run-tests.sh made, the loopback starts down.
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sh22x", b"lo", 0)
        flags = struct.unpack("16sh22x", fcntl.ioctl(s, _SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, _SIOCSIFFLAGS, struct.pack("16sh22x", b"lo", flags | _IFF_UP))


PRIVATE_NETWORK = os.environ.get("LIGHTCONTROL_TEST_PRIVATE_NET") == "1"
if PRIVATE_NETWORK:
    _bring_up_loopback()
