"""Drive LED lighting controllers from Python through the LightControl library's C interface.

    import lightcontrol
    with lightcontrol.Light("LFusion_PD") as light:
        light.connect("COM3")
        light.set_level(0, 200)
        print(light.status())

Every failing call raises lightcontrol.Error (or a subclass named after its code) with the
library's code and one-line text. A Light is used by one thread at a time.
"""

import ctypes

from . import _library

__all__ = ["Error", "ArgumentError", "NotConnectedError", "NotDoneError", "UnsupportedError",
           "ConnectError", "UnknownModelError", "Light", "models", "model_channels",
           "model_level_range", "version", "abi_version", "poll"]

OK = 0
ERR_ARGUMENT = -1
ERR_NOT_CONNECTED = -2
ERR_NOT_DONE = -3
ERR_UNSUPPORTED = -4
ERR_CONNECT = -5
ERR_UNKNOWN_MODEL = -6


class Error(Exception):
    """A failed call: `code` is the C interface's LC_ERR_ value, `text` the library's reason."""

    def __init__(self, code, text):
        super().__init__("%s (%d)" % (text, code))
        self.code = code
        self.text = text


class ArgumentError(Error, ValueError):
    """A channel or level outside the model's range, a bad target or argument."""


class NotConnectedError(Error):
    """The light is not connected (or its link was lost)."""


class NotDoneError(Error):
    """The driver or the controller reported the command not done."""


class UnsupportedError(Error):
    """The model lacks this operation."""


class ConnectError(Error):
    """Connecting failed: device missing or busy, no answer, refused."""


class UnknownModelError(Error, LookupError):
    """No model of that name."""


_ERRORS = {ERR_ARGUMENT: ArgumentError, ERR_NOT_CONNECTED: NotConnectedError,
           ERR_NOT_DONE: NotDoneError, ERR_UNSUPPORTED: UnsupportedError,
           ERR_CONNECT: ConnectError, ERR_UNKNOWN_MODEL: UnknownModelError}

_lib = None


def _c():
    global _lib
    if _lib is None:
        _lib = _library.load()
    return _lib


def _text(raw):
    return raw.decode("utf-8", "replace") if raw is not None else ""


def _check(code):
    if code < 0:
        raise _ERRORS.get(code, Error)(code, _text(_c().lc_last_error()))
    return code


def _bytes(text):
    if not isinstance(text, str):
        raise TypeError("expected a str, got %s" % type(text).__name__)
    return text.encode("utf-8")


def abi_version():
    """The C interface's version (1)."""
    return _c().lc_abi_version()


def version():
    """The library's version, "MAJOR.MINOR.PATCH"."""
    return _text(_c().lc_version())


def models():
    """The names of the model table, in table order."""
    lib = _c()
    return [_text(lib.lc_model_name(i)) for i in range(lib.lc_model_count())]


def model_channels(model):
    """The number of channels of a model (channels 0 .. n-1)."""
    return _check(_c().lc_model_channels(_bytes(model)))


def model_level_range(model):
    """(low, high): the levels a model takes."""
    low, high = ctypes.c_int(), ctypes.c_int()
    _check(_c().lc_model_level_range(_bytes(model), ctypes.byref(low), ctypes.byref(high)))
    return low.value, high.value


def poll(timeout_ms=0):
    """Delivers this thread's pending network notifications (Shinhan_TCP level reports, a
    connection the controller closed) to the message handlers, waiting up to timeout_ms."""
    return _c().lc_poll(int(timeout_ms))


class Light:
    """One controller of a model of the table (or "Simulation"), not yet connected.

    Use it as a context manager, or call close(); closing disconnects (sending what the model's
    disconnect sends)."""

    def __init__(self, model):
        self.model = model
        self._handle = ctypes.c_void_p()
        self._handler = None
        _check(_c().lc_open(_bytes(model), ctypes.byref(self._handle)))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self):
        return "<lightcontrol.Light %s%s>" % (self.model, " connected" if self.connected else "")

    def _h(self):
        if not self._handle:
            raise ArgumentError(ERR_ARGUMENT, "this Light is closed")
        return self._handle

    def close(self):
        """Disconnects if connected and frees the driver; a closed Light refuses every call."""
        if self._handle:
            _c().lc_close(self._handle)
            self._handle = ctypes.c_void_p()
        self._handler = None

    def connect(self, target, baud=0):
        """Connects: "COM3" or "3" for a serial model, "host" or "host:port" for a network one;
        baud 0 is the model's own. Returns self."""
        _check(_c().lc_connect(self._h(), _bytes(str(target)), int(baud)))
        return self

    def disconnect(self):
        _check(_c().lc_disconnect(self._h()))

    @property
    def connected(self):
        """Whether the light is connected (a lost link ends it)."""
        return bool(self._handle) and _c().lc_is_connected(self._handle) == 1

    @property
    def channels(self):
        return model_channels(self.model)

    def set_level(self, channel, level):
        """Sets a channel (from 0) to a level of the model's range."""
        _check(_c().lc_set_level(self._h(), int(channel), float(level)))

    def get_level(self, channel):
        """The channel's level as the driver knows it."""
        level = ctypes.c_double()
        _check(_c().lc_get_level(self._h(), int(channel), ctypes.byref(level)))
        return level.value

    def on(self, channel):
        _check(_c().lc_set_on(self._h(), int(channel), 1))

    def off(self, channel):
        _check(_c().lc_set_on(self._h(), int(channel), 0))

    def all_on(self):
        _check(_c().lc_set_all_on(self._h(), 1))

    def all_off(self):
        _check(_c().lc_set_all_on(self._h(), 0))

    def set_all(self, level):
        """Every channel to one whole level."""
        _check(_c().lc_set_all_level(self._h(), float(level)))

    def status(self):
        """(value, text) of the status query: value 1 well, 0 not; some models ask the
        controller. NotDoneError when the controller answered with an error."""
        value = ctypes.c_int()
        text = ctypes.create_string_buffer(256)
        _check(_c().lc_get_status(self._h(), ctypes.byref(value), text, len(text)))
        return value.value, _text(text.value)

    def on_message(self, handler):
        """handler(text) hears the driver's texts ("Socket Closed! [...]"); None removes it.
        Texts come during this Light's calls and during poll()."""
        if handler is None:
            self._handler = None
            _check(_c().lc_set_message_handler(self._h(), _library.MESSAGE_FN(), None))
            return

        def forward(_user, raw):
            try:
                handler(_text(raw))
            except Exception:  # nothing may unwind into the library's C frames
                pass

        self._handler = _library.MESSAGE_FN(forward)  # kept alive as long as it is installed
        _check(_c().lc_set_message_handler(self._h(), self._handler, None))
