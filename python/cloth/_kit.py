# SPDX-License-Identifier: MIT
"""The kit library (ClothHostKit.so, ClothHostKit.dll) through ctypes.

The kit holds the host-side logic that the project's hosts share: the
scenes, the state hash, the divergence watch and the settings report, with
the image check of a module file. Its C interface is hostkit/ClothHostKit.h;
the declarations below follow it.
"""

import ctypes
import os
import pathlib
import platform
import sys
import threading

from ._errors import ModuleError

HERE = pathlib.Path(__file__).resolve().parent
KIT_NAME = "ClothHostKit.dll" if os.name == "nt" else "ClothHostKit.so"


def platform_tag():
    """This machine as the folders of a package that carries the binaries of
    several platforms name it: linux-x86_64, windows-x86_64 (or another
    system's own name, for which no binaries exist)."""
    system = "windows" if sys.platform == "win32" else sys.platform.rstrip("0123456789")
    machine = platform.machine().lower()
    return f"{system}-{'x86_64' if machine in ('x86_64', 'amd64') else machine}"


def binaries():
    """The folder of Cloth.kzm and the kit library: beside the package, as
    the build stages it, or else its subfolder for this platform, as the
    Blender add-on carries the Linux and the Windows ones side by side."""
    if (HERE / KIT_NAME).exists():
        return HERE
    return HERE / platform_tag()


# The interface this package was written for (CLOTHKIT_INTERFACE).
INTERFACE = 1

_c_dbl3d_p = ctypes.c_void_p  # Dbl3D *
_c_size = ctypes.c_size_t
_c_text = ctypes.c_char_p


class SceneInfo(ctypes.Structure):
    _fields_ = [
        ("Name", ctypes.c_char_p),
        ("Description", ctypes.c_char_p),
        ("Kind", ctypes.c_int32),
        ("DefaultI", ctypes.c_int32),
        ("DefaultJ", ctypes.c_int32),
        ("MinI", ctypes.c_int32),
        ("MinJ", ctypes.c_int32),
    ]


# name: (result, argument types)
_FUNCTIONS = {
    "ClothKitInterface": (ctypes.c_int32, []),
    "ClothKitVersion": (ctypes.c_char_p, []),
    "ClothKitSceneCount": (ctypes.c_int32, []),
    "ClothKitSceneAt": (ctypes.c_int32, [ctypes.c_int32, ctypes.POINTER(SceneInfo)]),
    "ClothKitMaxCountI": (ctypes.c_int32, []),
    "ClothKitSceneProblem": (_c_size, [_c_text, ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, _c_size]),
    "ClothKitSceneBuild": (ctypes.c_void_p, [_c_text, ctypes.c_int32, ctypes.c_int32]),
    "ClothKitSceneFree": (None, [ctypes.c_void_p]),
    "ClothKitSceneParticles": (ctypes.c_int64, [ctypes.c_void_p]),
    "ClothKitScenePinned": (ctypes.c_int64, [ctypes.c_void_p]),
    "ClothKitSceneLinks": (ctypes.c_int64, [ctypes.c_void_p]),
    "ClothKitSceneFill": (
        ctypes.c_int32,
        [
            ctypes.c_void_p,
            _c_dbl3d_p,
            ctypes.c_int64,
            ctypes.c_void_p,
            ctypes.c_int64,
            ctypes.c_void_p,
            ctypes.c_void_p,
            ctypes.c_void_p,
            ctypes.c_int64,
        ],
    ),
    "ClothKitRequiredParticles": (ctypes.c_int64, [ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]),
    "ClothKitStateHash": (
        ctypes.c_uint64,
        [_c_dbl3d_p, ctypes.c_int64, _c_dbl3d_p, ctypes.c_int64, ctypes.c_int64],
    ),
    "ClothKitParticlesHash": (ctypes.c_uint64, [ctypes.c_void_p, ctypes.c_int64]),
    "ClothKitWatchCreate": (ctypes.c_void_p, [_c_dbl3d_p, ctypes.c_int64]),
    "ClothKitWatchFree": (None, [ctypes.c_void_p]),
    "ClothKitWatchCheck": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_int64, ctypes.c_void_p, ctypes.c_int64]),
    "ClothKitWatchStep": (ctypes.c_int64, [ctypes.c_void_p]),
    "ClothKitWatchMessage": (_c_size, [ctypes.c_void_p, ctypes.c_char_p, _c_size]),
    "ClothKitLikelyCause": (_c_size, [ctypes.c_void_p, ctypes.c_char_p, _c_size]),
    "ClothKitReportSettings": (ctypes.c_void_p, [_c_text, ctypes.c_int32, ctypes.c_void_p]),
    "ClothKitSettingsReportFree": (None, [ctypes.c_void_p]),
    "ClothKitReportKeyCount": (ctypes.c_int32, [ctypes.c_void_p]),
    "ClothKitReportKeyName": (_c_size, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, _c_size]),
    "ClothKitReportKeyInFile": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_int32]),
    "ClothKitReportKeyText": (_c_size, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, _c_size]),
    "ClothKitReportKeyUsed": (_c_size, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, _c_size]),
    "ClothKitReportKeyIsDefault": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_int32]),
    "ClothKitReportWarningCount": (ctypes.c_int32, [ctypes.c_void_p]),
    "ClothKitReportWarning": (_c_size, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, _c_size]),
    "ClothKitImageProblem": (_c_size, [_c_text, ctypes.c_char_p, _c_size]),
}

_kit = None
_kit_lock = threading.Lock()


def kit():
    """The kit library, loaded once per process from beside this file."""
    global _kit
    if _kit is not None:
        return _kit
    with _kit_lock:
        if _kit is None:
            path = binaries() / KIT_NAME
            if not path.is_file():
                raise ModuleError(
                    f"the kit library {path} is missing: the package is incomplete "
                    f"(build it with CMake, which stages it beside Cloth.kzm), or has no binaries "
                    f"for this platform ({platform_tag()})"
                )
            try:
                library = ctypes.CDLL(str(path))
            except OSError as error:
                raise ModuleError(f"cannot load the kit library {path}: {error}") from None
            for name, (result, arguments) in _FUNCTIONS.items():
                try:
                    function = getattr(library, name)
                except AttributeError:
                    raise ModuleError(f"the kit library {path} does not export {name}") from None
                function.restype = result
                function.argtypes = arguments
            interface = library.ClothKitInterface()
            if interface != INTERFACE:
                raise ModuleError(
                    f"the kit library {path} has interface {interface}; this package needs {INTERFACE}"
                )
            _kit = library
    return _kit


def text(function, *arguments):
    """A text that a kit function gives by the ask-then-fill convention."""
    length = function(*arguments, None, 0)
    buffer = ctypes.create_string_buffer(length + 1)
    function(*arguments, buffer, length + 1)
    return buffer.raw[:length].decode("utf-8", errors="replace")


def encode_path(path):
    """A path as the kit takes it (UTF-8 on Linux and Windows alike)."""
    return os.fsencode(os.fspath(path))


def scene_infos():
    """The scenes as (name, description, kind, default_i, default_j, min_i, min_j)."""
    library = kit()
    infos = []
    info = SceneInfo()
    for index in range(library.ClothKitSceneCount()):
        if library.ClothKitSceneAt(index, ctypes.byref(info)):
            infos.append(
                (
                    info.Name.decode("utf-8"),
                    info.Description.decode("utf-8"),
                    info.Kind,
                    info.DefaultI,
                    info.DefaultJ,
                    info.MinI,
                    info.MinJ,
                )
            )
    return infos


def hash_text(value):
    """A state hash as hosts print it: 16 lowercase hex digits."""
    return f"{value:016x}"
