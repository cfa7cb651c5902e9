# SPDX-License-Identifier: MIT
"""cloth.Module: Cloth.kzm loaded like a host loads it, through ctypes."""

import contextlib
import ctypes
import numbers
import os
import pathlib
import re
import struct
import threading

from . import _kit
from ._cloth import Cloth
from ._errors import ModuleError
from ._settings import Settings

IDENTITY = "Cloth,51"
MODULE_NAME = "Cloth.kzm"
# The longest identity text read; the real one is eight units.
MAX_IDENTITY_UNITS = 256

# One lock per loaded module file, for modules that may not step two cloths
# at once (see Module.concurrent). The platform's loader maps a file once per
# process, however often it is opened, so the lock belongs to the file.
_file_locks = {}
_file_locks_guard = threading.Lock()


def _file_lock(key):
    with _file_locks_guard:
        return _file_locks.setdefault(key, threading.Lock())


def read_version(data):
    """The version a module file says, "major.minor.patch", or None: the text
    "Cloth x.y.z" in its read-only data, or the file version of a Windows
    version resource (VS_FIXEDFILEINFO)."""
    found = re.search(rb"Cloth (\d+\.\d+\.\d+)\x00", data)
    if found:
        return found.group(1).decode("ascii")
    at = data.find(b"\xbd\x04\xef\xfe")  # the resource's signature
    if at >= 0 and at + 16 <= len(data):
        most, least = struct.unpack_from("<II", data, at + 8)
        return f"{most >> 16}.{most & 0xFFFF}.{least >> 16}"
    return None


class Module:
    """Cloth.kzm, loaded and checked.

    Module() loads the module packaged beside this package; Module(path)
    the given file. Either must be a whole ELF or PE image that exports the
    four functions and answers the identity "Cloth,51". The platform loads
    a file once per process, and keeps it loaded.
    """

    def __init__(self, path=None):
        given = pathlib.Path(_kit.binaries() / MODULE_NAME if path is None else os.fspath(path))
        shown = str(given)
        file = given.absolute()
        if not file.exists():
            where = " (the package is incomplete)" if path is None else ""
            raise FileNotFoundError(f"module {shown} does not exist{where}")
        if file.is_dir():
            raise ModuleError(f"module {shown} is a folder, not a {MODULE_NAME} file")
        kit = _kit.kit()
        problem = _kit.text(kit.ClothKitImageProblem, _kit.encode_path(file))
        if problem:
            raise ModuleError(f"module {shown} is incomplete (a partial copy or download?): {problem}")
        try:
            library = ctypes.CDLL(str(file))
        except OSError as error:
            raise ModuleError(f"cannot load module {shown}: {error}") from None
        functions = {}
        for name in ("PluginNameQX7", "PluginExecQX71", "PluginExecQX72", "PluginExecQX73"):
            try:
                functions[name] = getattr(library, name)
            except AttributeError:
                raise ModuleError(f"module {shown} is not the Cloth plug-in: it does not export {name}") from None
        name = functions["PluginNameQX7"]
        name.restype = ctypes.c_void_p
        name.argtypes = []
        identity = _identity(name())
        if identity != IDENTITY:
            raise ModuleError(
                f'module {shown} is not the Cloth plug-in: it answers "{identity}" instead of "{IDENTITY}"'
            )
        self._load_settings = functions["PluginExecQX71"]
        self._load_settings.restype = None
        self._load_settings.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        self._step = functions["PluginExecQX72"]
        self._step.restype = None
        self._step.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        self._write_grid = functions["PluginExecQX73"]
        self._write_grid.restype = None
        self._write_grid.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self._library = library
        self._path = file
        self._identity = identity
        with open(file, "rb") as opened:
            self._version = read_version(opened.read())
        # A build of this project (it says its version) keeps its stage
        # values on each call's stack: steps of different cloths may run at
        # once. Any other module of the interface may keep them once per
        # loaded module, so its steps run one at a time.
        self._concurrent = self._version is not None
        stat = file.stat()
        self._serial = None if self._concurrent else _file_lock((stat.st_dev, stat.st_ino))

    @property
    def path(self):
        """The module file, as an absolute path."""
        return self._path

    @property
    def identity(self):
        """The identity the module answers: "Cloth,51"."""
        return self._identity

    @property
    def version(self):
        """The version the file says ("1.0.0"), or None if it says none."""
        return self._version

    @property
    def concurrent(self):
        """Whether steps of different cloths may run at the same time in
        this module; when not, the package runs them one at a time."""
        return self._concurrent

    def load_settings(self, path, missing_ok=False):
        """The settings record that the module fills from an INI file
        (section [Setup]); a missing or invalid value keeps its default. A
        missing file is an error unless missing_ok, which gives the defaults."""
        settings = Settings()
        self.load_settings_into(path, settings, missing_ok)
        return settings

    def load_settings_into(self, path, settings, missing_ok=False):
        """Fills an existing Settings from a file, as load_settings does."""
        if not isinstance(settings, Settings):
            raise TypeError(f"settings must be a cloth.Settings, not {type(settings).__name__}")
        found = _settings_file(path, missing_ok)
        # The module takes the path as it is: an absolute one, as UTF-16.
        text = str(pathlib.Path(os.fspath(path)).absolute()) if found else ""
        if "\x00" in text:
            raise ValueError("a settings path cannot hold a NUL character")
        units = ctypes.create_string_buffer(text.encode("utf-16-le", errors="surrogatepass") + b"\x00\x00")
        variable = ctypes.c_void_p(ctypes.addressof(units) if found else None)
        self._load_settings(ctypes.byref(variable), None, None, settings._address)
        return found

    def settings_report(self, path, missing_ok=False):
        """What the module took from a settings file, key by key, with the
        warnings cloth-host prints (a SettingsReport)."""
        from ._report import SettingsReport

        settings = Settings()
        found = self.load_settings_into(path, settings, missing_ok)
        return SettingsReport(path, found, settings)

    def step(self, cloth, settings, steps=1):
        """Advances the cloth by `steps` time steps of 0.005 under these settings."""
        if type(cloth) is not Cloth:
            raise TypeError(f"cloth must be a cloth.Cloth, not {type(cloth).__name__}")
        if type(settings) is not Settings:
            raise TypeError(f"settings must be a cloth.Settings, not {type(settings).__name__}")
        if isinstance(steps, bool) or not isinstance(steps, int):
            steps = _whole_steps(steps)
        if steps < 0:
            raise ValueError(f"steps must be 0 or more, not {steps}")
        step = self._step
        variable = cloth._variable_ref
        record = settings._address
        with cloth._lock, self._serial or _NO_LOCK:
            for _ in range(steps):
                step(None, variable, record)
                cloth._steps += 1

    def write_grid(self, grid, cloth):
        """Copies the particles' positions into the grid's points, as the
        grid's kind maps them."""
        from ._grid import Grid

        if type(grid) is not Grid:
            raise TypeError(f"grid must be a cloth.Grid, not {type(grid).__name__}")
        if type(cloth) is not Cloth:
            raise TypeError(f"cloth must be a cloth.Cloth, not {type(cloth).__name__}")
        needed = grid.required_particles
        if cloth.count < needed:
            raise ValueError(
                f"a {grid.kind_name} grid of {grid.count_i} x {grid.count_j} points shows {needed} particles; "
                f"the cloth has {cloth.count}"
            )
        with cloth._lock, grid._lock:
            self._write_grid(grid._address, cloth._variable_ref)

    def __repr__(self):
        return f"<cloth.Module {str(self._path)!r} version {self._version}>"


_NO_LOCK = contextlib.nullcontext()


def _whole_steps(steps):
    if isinstance(steps, bool) or not isinstance(steps, numbers.Integral):
        raise TypeError(f"steps must be a whole number, not {type(steps).__name__}")
    return int(steps)


def _identity(address):
    if not address:
        return ""
    units = []
    for k in range(MAX_IDENTITY_UNITS):
        unit = ctypes.c_uint16.from_address(address + 2 * k).value
        if unit == 0:
            break
        units.append(unit)
    return struct.pack(f"<{len(units)}H", *units).decode("utf-16-le", errors="replace")


def _settings_file(path, missing_ok):
    """Whether the settings file exists; a missing one is an error unless missing_ok."""
    if path is None:
        if missing_ok:
            return False
        raise TypeError("a settings path is needed (or missing_ok=True for the defaults)")
    file = pathlib.Path(os.fspath(path))
    if file.is_file():
        return True
    why = "is not a file" if file.exists() else "does not exist"
    if missing_ok:
        return False
    raise FileNotFoundError(f"settings file {file} {why}")


_default = None
_default_guard = threading.Lock()


def default_module():
    """The module packaged with this package, loaded once per process."""
    global _default
    if _default is None:
        with _default_guard:
            if _default is None:
                _default = Module()
    return _default
