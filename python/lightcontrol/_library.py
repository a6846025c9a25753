"""Finding and loading the LightControl library, and declaring its C interface to ctypes."""

import ctypes
import os
import sys

ABI_VERSION = 1

if sys.platform == "win32":
    _NAMES = ["lightcontrol.dll", "liblightcontrol.dll"]
    # An installed package sits in PREFIX/lib/python3/site-packages; the DLL in PREFIX/bin.
    _BESIDE = [os.path.join("..", "..", "..", "..", "bin")]
else:
    _NAMES = ["liblightcontrol.so.0", "liblightcontrol.so"]
    # An installed package sits in PREFIX/lib/python3/site-packages; the library in PREFIX/lib.
    _BESIDE = [os.path.join("..", "..", "..")]

MESSAGE_FN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)


def _candidates():
    given = os.environ.get("LIGHTCONTROL_LIBRARY")
    if given:
        return [given]
    here = os.path.dirname(os.path.abspath(__file__))
    paths = []
    for folder in [here] + [os.path.normpath(os.path.join(here, b)) for b in _BESIDE]:
        paths += [os.path.join(folder, name) for name in _NAMES]
    found = [p for p in paths if os.path.exists(p)]
    # Last, the system's loader (LD_LIBRARY_PATH, ldconfig, PATH on Windows).
    return found + _NAMES


def _declare(lib):
    c_int, c_double, c_char_p, c_void_p = ctypes.c_int, ctypes.c_double, ctypes.c_char_p, ctypes.c_void_p
    pint, pdouble = ctypes.POINTER(c_int), ctypes.POINTER(c_double)
    table = {
        "lc_abi_version": (c_int, []),
        "lc_version": (c_char_p, []),
        "lc_last_error": (c_char_p, []),
        "lc_model_count": (c_int, []),
        "lc_model_name": (c_char_p, [c_int]),
        "lc_model_channels": (c_int, [c_char_p]),
        "lc_model_level_range": (c_int, [c_char_p, pint, pint]),
        "lc_open": (c_int, [c_char_p, ctypes.POINTER(c_void_p)]),
        "lc_close": (None, [c_void_p]),
        "lc_connect": (c_int, [c_void_p, c_char_p, c_int]),
        "lc_disconnect": (c_int, [c_void_p]),
        "lc_is_connected": (c_int, [c_void_p]),
        "lc_set_level": (c_int, [c_void_p, c_int, c_double]),
        "lc_get_level": (c_int, [c_void_p, c_int, pdouble]),
        "lc_set_on": (c_int, [c_void_p, c_int, c_int]),
        "lc_set_all_on": (c_int, [c_void_p, c_int]),
        "lc_set_all_level": (c_int, [c_void_p, c_double]),
        "lc_get_status": (c_int, [c_void_p, pint, ctypes.c_char_p, ctypes.c_size_t]),
        "lc_set_message_handler": (c_int, [c_void_p, MESSAGE_FN, c_void_p]),
        "lc_poll": (c_int, [c_int]),
    }
    for name, (restype, argtypes) in table.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def load():
    """The loaded library; OSError naming every place looked at when there is none."""
    tried = []
    for candidate in _candidates():
        try:
            lib = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append("%s (%s)" % (candidate, error))
            continue
        _declare(lib)
        if lib.lc_abi_version() != ABI_VERSION:
            raise OSError("%s has C interface version %d; this package needs %d"
                          % (candidate, lib.lc_abi_version(), ABI_VERSION))
        return lib
    raise OSError("the LightControl library was not found; set LIGHTCONTROL_LIBRARY to its path. "
                  "Tried: " + "; ".join(tried))
