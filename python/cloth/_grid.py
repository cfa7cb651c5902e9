# SPDX-License-Identifier: MIT
"""cloth.Grid: a SurfaceGrid record that the write-back fills."""

import ctypes
import threading

import numpy as np

from . import _kit
from ._records import GRID_COLUMN, GRID_HEADER, GRID_MAX_COUNT_J, GRID_SLOTS_PER_BLOCK
from ._settings import whole_int32

#: GridKind values by name.
KINDS = {"sphere": 0, "torus": 1, "sheet": 2, "cylinder": 3}
KIND_NAMES = {value: name for name, value in KINDS.items()}


def kind_value(kind):
    """A GridKind from its name (any case) or its number, 0 to 3."""
    if isinstance(kind, str):
        value = KINDS.get(kind.lower())
        if value is None:
            raise ValueError(f'grid kind "{kind}" is not sphere, torus, sheet or cylinder')
        return value
    value = whole_int32("kind", kind)
    if value not in KIND_NAMES:
        raise ValueError(f"grid kind {value} is not 0 (sphere), 1 (torus), 2 (sheet) or 3 (cylinder)")
    return value


class Grid:
    """A SurfaceGrid: the 432-byte header, then count_i blocks of 257
    points, exactly as many as the counts need.

    `points` is the (count_i, count_j, 3) view of the points inside the
    counts, point (i, j) at points[i, j]. Kind and counts are fixed when the
    grid is made (the header is read-only), so the write-back never writes
    past the grid's memory.
    """

    def __init__(self, kind, count_i, count_j):
        kind = kind_value(kind)
        count_i = whole_int32("count_i", count_i)
        count_j = whole_int32("count_j", count_j)
        if count_i < 1 or count_j < 1:
            raise ValueError(f"a grid needs at least one point along i and j, not {count_i} x {count_j}")
        if count_j > GRID_MAX_COUNT_J:
            raise ValueError(f"count_j {count_j}: a grid holds at most {GRID_MAX_COUNT_J} points along j")
        self._lock = threading.Lock()
        self._memory = np.zeros(GRID_HEADER.itemsize + count_i * GRID_COLUMN.itemsize, np.uint8)
        self._header = np.ndarray((), GRID_HEADER, self._memory, 0)
        self._header["Kind"] = kind
        self._header["CountI"] = count_i
        self._header["CountJ"] = count_j
        self._blocks = np.ndarray((count_i, GRID_SLOTS_PER_BLOCK, 3), np.float64, self._memory, GRID_HEADER.itemsize)
        self._points = self._blocks[:, :count_j, :]
        self._address = ctypes.c_void_p(self._memory.ctypes.data)
        self._required = _kit.kit().ClothKitRequiredParticles(kind, count_i, count_j)

    @property
    def kind(self):
        """The GridKind: 0 sphere, 1 torus, 2 sheet, 3 cylinder."""
        return int(self._header["Kind"])

    @property
    def kind_name(self):
        return KIND_NAMES[self.kind]

    @property
    def count_i(self):
        return int(self._header["CountI"])

    @property
    def count_j(self):
        return int(self._header["CountJ"])

    @property
    def points(self):
        """The points inside the counts, (count_i, count_j, 3), a view."""
        return self._points

    @property
    def header(self):
        """The 432-byte header, read-only."""
        view = self._header.view()
        view.flags.writeable = False
        return view

    @property
    def host_data(self):
        """The header's 420 bytes for the host's own use (a writable view)."""
        return self._memory[12:432]

    @property
    def record(self):
        """The whole record's bytes, read-only."""
        view = self._memory.view()
        view.flags.writeable = False
        return view

    @property
    def required_particles(self):
        """How many particles the grid shows (the first so many of a cloth)."""
        return self._required

    def __repr__(self):
        return f"<cloth.Grid {self.kind_name} {self.count_i} x {self.count_j}>"
