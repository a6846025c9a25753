"""Controller emulators for tests: a `lightctl emulate` child process per emulator.

    import lightcontrol
    from lightcontrol.testing import emulator

    def test_my_station():
        with emulator("LFusion_PD") as emu, lightcontrol.Light("LFusion_PD") as light:
            light.connect(emu.target)
            light.set_level(1, 200)
            assert emu.wait_for_state("ch1 200")

`emulator(model)` starts the emulator, waits until it serves, and yields an Emulator: `target`
is what to give Light.connect ("COM5" for a serial model, "127.0.0.1:PORT" for a network one),
`state` the emulator's last state line ("ch1 200"), `lines` everything it printed. On leaving,
the emulator is stopped; then `frames_parsed` and `frames_unparsed` count what it received.

Serial emulators serve a COMn name in the port folder ($LIGHTCONTROL_PORT_DIR); when it is not
set, a temporary folder is made and set for this process, so the library finds the emulator.
lightctl is found through $LIGHTCONTROL_LIGHTCTL, then PATH, then beside an installed package.
The Shinhan_TCP controller listens on port 88 only, which an unprivileged process can bind only
inside a network namespace of its own (`unshare --user --map-root-user --net`).
"""

import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

__all__ = ["Emulator", "EmulatorError", "emulator", "find_lightctl"]


class EmulatorError(RuntimeError):
    """The emulator could not be started."""


def find_lightctl():
    """The lightctl program: $LIGHTCONTROL_LIGHTCTL, PATH, or PREFIX/bin of an installed
    package; EmulatorError if there is none."""
    given = os.environ.get("LIGHTCONTROL_LIGHTCTL")
    if given:
        return given
    found = shutil.which("lightctl")
    if found:
        return found
    here = os.path.dirname(os.path.abspath(__file__))
    beside = os.path.normpath(os.path.join(here, "..", "..", "..", "..", "bin", "lightctl"))
    if os.path.exists(beside):
        return beside
    raise EmulatorError("lightctl was not found: set LIGHTCONTROL_LIGHTCTL or put it on PATH")


_NETWORK = {"shinhan_tcp": "127.0.0.1:88", "mvsol_tcp": "127.0.0.1:0"}
_port_folder = None
# Threads of one process pick COM numbers one at a time (lightctl refuses a number another
# running emulator serves, which settles it between processes).
_choosing = threading.Lock()


def _ensure_port_folder():
    global _port_folder
    if os.environ.get("LIGHTCONTROL_PORT_DIR"):
        return
    _port_folder = tempfile.mkdtemp(prefix="lightcontrol-ports-")
    os.environ["LIGHTCONTROL_PORT_DIR"] = _port_folder


class Emulator:
    """A running emulator (see the module's text)."""

    def __init__(self, model, process):
        self.model = model
        self.target = None
        self.lines = []
        self.state = None
        self.frames_parsed = None
        self.frames_unparsed = None
        self._process = process
        self._changed = threading.Condition()
        self._reader = None

    def _start_reading(self):
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self._process.stdout:
            line = raw.rstrip("\n")
            with self._changed:
                self.lines.append(line)
                stripped = line.strip()
                final = re.match(r"state: (.*); (\d+) frames parsed, (\d+) unparsed$", stripped)
                if final:
                    self.state = final.group(1)
                    self.frames_parsed = int(final.group(2))
                    self.frames_unparsed = int(final.group(3))
                elif stripped.startswith("state: "):
                    self.state = stripped[len("state: "):]
                self._changed.notify_all()

    @property
    def running(self):
        return self._process.poll() is None

    def wait_for_state(self, text, timeout=5.0):
        """True once the emulator's state line contains `text` (False after timeout s)."""
        until = time.monotonic() + timeout
        with self._changed:
            while self.state is None or text not in self.state:
                left = until - time.monotonic()
                if left <= 0:
                    return False
                self._changed.wait(left)
        return True

    def stop(self):
        """Stops the emulator (as Ctrl-C does) and reads its last lines; its exit status."""
        if self._process.poll() is None:
            self._process.terminate()
        try:
            code = self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            code = self._process.wait()
        if self._reader:
            self._reader.join(timeout=10)
        return code


def _launch(argv):
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               bufsize=1)
    first = process.stdout.readline()
    if not first:
        error = process.stderr.read().strip()
        process.wait()
        return process, None, error
    return process, first, ""


@contextlib.contextmanager
def emulator(model, listen=None, status_error=False, fault=None, extra=()):
    """Starts an emulator of `model` and yields its Emulator; stops it on leaving.

    listen: HOST:PORT for a network model (default 127.0.0.1:88 for Shinhan_TCP, a free port for
    MVSol_TCP); status_error: answer status queries with an error; fault: a lightctl --fault
    (silent, late:MS, garbage, bad-crc, hangup[:N], refuse); extra: more lightctl arguments."""
    lightctl = find_lightctl()
    network = _NETWORK.get(model.lower().replace("-", "_"))
    options = []
    if status_error:
        options.append("--status-error")
    if fault:
        options += ["--fault", fault]
    options += list(extra)
    if network or listen:
        where = listen or network
        process, first, error = _launch([lightctl, "emulate", model, "--listen", where] + options)
        match = re.search(r"listening on (\S+)", first or "")
    else:
        with _choosing:
            _ensure_port_folder()
            used = set(os.listdir(os.environ["LIGHTCONTROL_PORT_DIR"]))
            first, error, match = None, "", None
            for number in range(1, 256):
                if "COM%d" % number in used:
                    continue
                process, first, error = _launch(
                    [lightctl, "emulate", model, "--port", str(number)] + options)
                match = re.search(r" on (COM\d+) ", first or "")
                # Another process serves that COM number: try the next.
                if match or "already" not in error:
                    break
    if not match:
        if process.poll() is None:
            process.kill()
            process.wait()
        raise EmulatorError("lightctl emulate %s did not start: %s"
                            % (model, (error or first or "").strip()))
    emu = Emulator(model, process)
    emu.target = match.group(1)
    emu.lines.append(first.rstrip("\n"))
    emu._start_reading()
    try:
        yield emu
    finally:
        emu.stop()


if __name__ == "__main__":  # python3 -m lightcontrol.testing MODEL: serve until Ctrl-C
    with emulator(sys.argv[1] if len(sys.argv) > 1 else "LFusion_PD") as emu:
        print("%s emulator: connect to %s" % (emu.model, emu.target), flush=True)
        try:
            while emu.running:
                time.sleep(0.2)
        except KeyboardInterrupt:
            pass
