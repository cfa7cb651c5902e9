# SPDX-License-Identifier: MIT
"""Cloth in Python: the Cloth plug-in (Cloth.kzm) driven through ctypes.

The package is a host like cloth-host: it owns the records, laid out by the
public header as NumPy structured arrays, and calls the module's four
functions on them. The logic it shares with cloth-host (the scenes, the
state hash, the divergence watch, the settings report) comes from the kit
library beside the module. docs/Python.md has the whole story.

    import cloth
    module = cloth.Module()
    sheet = cloth.Cloth.scene("sheet", 33, 25)
    module.step(sheet, cloth.Settings(method="rk4"), steps=200)
    print(sheet.state_hash())
"""

from ._bake import TIME_STEP, Bake, Baking, DivergenceWatch, bake, likely_cause
from ._cloth import Cloth
from ._errors import DivergenceError, DivergenceWarning, ModuleError
from ._grid import Grid
from ._mesh import load_mesh
from ._module import IDENTITY, Module, default_module
from ._records import (
    DBL3D,
    GRID_COLUMN,
    GRID_HEADER,
    GRID_MAX_COUNT_J,
    GRID_SLOTS_PER_BLOCK,
    LINK,
    PARTICLE,
    SETTINGS,
    grid_dtype,
    host_array_dtype,
)
from ._report import SettingsKey, SettingsReport
from ._settings import Settings
from ._sweep import SweepResult, SweepSpec, sweep


def scenes():
    """cloth-host's scenes: {name: (description, grid kind, default count_i,
    default count_j)}."""
    from . import _kit

    return {info[0]: (info[1], info[2], info[3], info[4]) for info in _kit.scene_infos()}


def settings_report(path, module=None, missing_ok=False):
    """What the module (the packaged one by default) takes from a settings
    file, key by key, with cloth-host's warnings about it."""
    return (module or default_module()).settings_report(path, missing_ok)


__all__ = [
    "Bake",
    "Baking",
    "Cloth",
    "DBL3D",
    "DivergenceError",
    "DivergenceWatch",
    "DivergenceWarning",
    "GRID_COLUMN",
    "GRID_HEADER",
    "GRID_MAX_COUNT_J",
    "GRID_SLOTS_PER_BLOCK",
    "Grid",
    "IDENTITY",
    "LINK",
    "Module",
    "ModuleError",
    "PARTICLE",
    "SETTINGS",
    "Settings",
    "SettingsKey",
    "SettingsReport",
    "SweepResult",
    "SweepSpec",
    "TIME_STEP",
    "bake",
    "default_module",
    "grid_dtype",
    "host_array_dtype",
    "likely_cause",
    "load_mesh",
    "scenes",
    "settings_report",
    "sweep",
]
