# SPDX-License-Identifier: MIT
"""cloth.Cloth: a particle array with its count and its link block."""

import ctypes
import threading

import numpy as np

from . import _kit
from ._records import LINK, PARTICLE
from ._settings import INT32_MAX, whole_int32

# Bytes before element 0: the signed 64-bit element count.
COUNT_BYTES = 8


def _read_only(array):
    view = array.view()
    view.flags.writeable = False
    return view


def _positions(name, values, count=None):
    """values as a C-contiguous (count, 3) float64 array (a copy)."""
    try:
        array = np.array(values, dtype=np.float64, copy=True, order="C")
    except (TypeError, ValueError) as error:
        raise ValueError(f"{name} must be numbers in an array of shape (N, 3): {error}") from None
    if array.ndim != 2 or array.shape[1] != 3:
        raise ValueError(f"{name} must have shape (N, 3), not {array.shape}")
    if count is not None and array.shape[0] != count:
        raise ValueError(f"{name} has {array.shape[0]} rows for {count} particles")
    return array


def _integers(name, values, dtype=np.int64):
    """values as a one-dimensional array of whole numbers."""
    array = np.asarray(values)
    if array.size == 0:
        return np.zeros(0, dtype)
    if array.ndim != 1:
        raise ValueError(f"{name} must be one-dimensional, not of shape {array.shape}")
    if array.dtype == np.bool_ or not np.issubdtype(array.dtype, np.integer):
        raise ValueError(f"{name} must hold whole numbers, not {array.dtype}")
    return array.astype(dtype, copy=True)


def pinned_mask(pinned, count):
    """pinned (None, a boolean mask of count entries, or particle indices)
    as a boolean mask."""
    mask = np.zeros(count, np.bool_)
    if pinned is None:
        return mask
    array = np.asarray(pinned)
    if array.dtype == np.bool_:
        if array.shape != (count,):
            raise ValueError(f"pinned as a mask must have {count} entries, not shape {array.shape}")
        return array.copy()
    indices = _integers("pinned", array)
    bad = (indices < 0) | (indices >= count)
    if bad.any():
        raise ValueError(f"pinned index {int(indices[bad][0])} is outside the {count} particles")
    mask[indices] = True
    return mask


class Cloth:
    """A cloth as a host owns it: an array of ClothParticle records with its
    signed 64-bit count right before element 0, and one block of SpringLink
    records that the particles' Links addresses point into.

    Build one with Cloth.scene, Cloth.from_mesh or Cloth.from_links. `pos`,
    `vel` and `pinned` are views of the records (no copies): write them
    between steps to move, push or pin particles. The link fields are the
    cloth's own and read-only, so the module never sees an address or index
    outside the arrays.
    """

    def __init__(self, *args, **kwargs):
        raise TypeError("build a cloth with Cloth.scene, Cloth.from_mesh or Cloth.from_links")

    # ---- building --------------------------------------------------------------

    @classmethod
    def _make(cls, start, mask, link_counts, link_index, rest_length, velocities=None, shape=None, steps=0):
        """A cloth from checked arrays: start (N, 3) float64, mask (N,) bool,
        link_counts (N,) int, link_index (L,) int, rest_length (L,) float64."""
        count = start.shape[0]
        if count > INT32_MAX:
            raise ValueError(f"{count} particles are beyond the module's signed 32-bit count")
        self = object.__new__(cls)
        self._lock = threading.Lock()
        self._start = _read_only(start)
        # The count, then the records: 8 + 112 * N bytes, the records 8-aligned.
        self._memory = np.zeros(COUNT_BYTES + count * PARTICLE.itemsize, np.uint8)
        self._count = np.ndarray((), "<i8", self._memory, 0)
        self._count[()] = count
        self._records = np.ndarray((count,), PARTICLE, self._memory, COUNT_BYTES)
        self._links = np.zeros(int(link_index.shape[0]), LINK)
        self._links["Index"] = link_index
        self._links["RestLength"] = rest_length
        self._records["Pos"] = start
        if velocities is not None:
            self._records["Vel"] = velocities
        self._records["Pinned"] = mask
        self._records["LinkCount"] = link_counts
        first = np.zeros(count, np.int64)
        np.cumsum(link_counts[:-1], out=first[1:])
        base = self._links.ctypes.data
        self._records["Links"] = np.where(link_counts > 0, base + first * LINK.itemsize, 0).astype(np.uint64)
        # What the module takes: the address of a variable holding element 0.
        self._variable = ctypes.c_void_p(self._memory.ctypes.data + COUNT_BYTES)
        self._variable_ref = ctypes.byref(self._variable)
        self._pos = self._records["Pos"]
        self._vel = self._records["Vel"]
        self._pinned = self._records["Pinned"]
        self._shape = shape  # (scene name, kind, count_i, count_j) for a scene
        self._steps = steps
        return self

    @classmethod
    def from_links(cls, positions, link_counts, link_index, rest_length, pinned=None, velocities=None):
        """A cloth from its springs as the records hold them: particle p has
        link_counts[p] links, the next ones of link_index (neighbours) and
        rest_length, particle after particle. pinned is None, a boolean mask
        or particle indices."""
        start = _positions("positions", positions)
        count = start.shape[0]
        if count > INT32_MAX:
            raise ValueError(f"{count} particles are beyond the module's signed 32-bit count")
        counts = _integers("link_counts", link_counts)
        if counts.shape != (count,):
            raise ValueError(f"link_counts has {counts.shape[0]} entries for {count} particles")
        if (counts < 0).any() or (counts > INT32_MAX).any():
            raise ValueError("link_counts must lie between 0 and 2147483647")
        index = _integers("link_index", link_index)
        try:
            rest = np.array(rest_length, dtype=np.float64, copy=True, ndmin=1)
        except (TypeError, ValueError) as error:
            raise ValueError(f"rest_length must be numbers: {error}") from None
        if rest.ndim != 1:
            raise ValueError(f"rest_length must be one-dimensional, not of shape {rest.shape}")
        total = int(counts.sum())
        if index.shape[0] != total or rest.shape[0] != total:
            raise ValueError(
                f"the link counts add up to {total} links, but link_index has {index.shape[0]} "
                f"and rest_length {rest.shape[0]}"
            )
        bad = (index < 0) | (index >= count)
        if bad.any():
            at = int(np.flatnonzero(bad)[0])
            owner = int(np.searchsorted(np.cumsum(counts), at, side="right"))
            raise ValueError(
                f"link {at} (of particle {owner}) names particle {int(index[at])}, outside the {count} particles"
            )
        vel = None if velocities is None else _positions("velocities", velocities, count)
        return cls._make(start, pinned_mask(pinned, count), counts, index.astype(np.int32), rest, vel)

    @classmethod
    def scene(cls, name, count_i=None, count_j=None):
        """One of cloth-host's scenes ("sheet", "cylinder", "sphere", "torus")
        at a grid size (the scene's own when not given): the same particles,
        pins and springs, so the same bits as cloth-host."""
        if not isinstance(name, str):
            raise TypeError(f"a scene name is a text, not {type(name).__name__}")
        infos = {info[0]: info for info in _kit.scene_infos()}
        info = infos.get(name)
        if info is None:
            raise ValueError(f'unknown scene "{name}" (the scenes are {", ".join(infos)})')
        count_i = info[3] if count_i is None else whole_int32("count_i", count_i)
        count_j = info[4] if count_j is None else whole_int32("count_j", count_j)
        kit = _kit.kit()
        encoded = name.encode("utf-8")
        problem = _kit.text(kit.ClothKitSceneProblem, encoded, count_i, count_j)
        if problem:
            raise ValueError(problem)
        handle = kit.ClothKitSceneBuild(encoded, count_i, count_j)
        if not handle:
            raise MemoryError(f"building the {name} scene at {count_i} x {count_j}")
        try:
            count = kit.ClothKitSceneParticles(handle)
            pins = kit.ClothKitScenePinned(handle)
            links = kit.ClothKitSceneLinks(handle)
            start = np.zeros((count, 3), np.float64)
            pinned = np.zeros(pins, np.int32)
            link_counts = np.zeros(count, np.int32)
            link_index = np.zeros(links, np.int32)
            rest_length = np.zeros(links, np.float64)
            if not kit.ClothKitSceneFill(
                handle,
                start.ctypes.data,
                count,
                pinned.ctypes.data,
                pins,
                link_counts.ctypes.data,
                link_index.ctypes.data,
                rest_length.ctypes.data,
                links,
            ):
                raise RuntimeError("the kit library refused its own scene's sizes")
        finally:
            kit.ClothKitSceneFree(handle)
        mask = pinned_mask(pinned, count)
        return cls._make(start, mask, link_counts, link_index, rest_length, shape=(name, info[2], count_i, count_j))

    @classmethod
    def from_mesh(cls, vertices, faces, pinned=None):
        """Any polygon mesh as a cloth: one particle per vertex, structural
        springs along the edges, shear springs across the diagonals of quads
        and bend springs from each vertex across a neighbour to the vertex
        beyond (docs/Python.md says exactly which), rest lengths from the
        given shape, each spring stored at both ends, each particle's links
        by ascending neighbour index. pinned is None, a boolean mask or
        vertex indices."""
        from ._mesh import mesh_springs

        start = _positions("vertices", vertices)
        count = start.shape[0]
        if count > INT32_MAX:
            raise ValueError(f"{count} vertices are beyond the module's signed 32-bit count")
        mask = pinned_mask(pinned, count)
        link_counts, link_index = mesh_springs(count, faces)
        owner = np.repeat(np.arange(count), link_counts)
        rest_length = rest_lengths(start, owner, link_index)
        return cls._make(start, mask, link_counts, link_index.astype(np.int32), rest_length)

    # ---- the records --------------------------------------------------------------

    @property
    def count(self):
        """The number of particles."""
        return self._records.shape[0]

    def __len__(self):
        return self._records.shape[0]

    @property
    def pos(self):
        """Positions, a (N, 3) view of the records' Pos."""
        return self._pos

    @property
    def vel(self):
        """Velocities, a (N, 3) view of the records' Vel."""
        return self._vel

    @property
    def pinned(self):
        """The Pinned bytes, a (N,) view: 0 free, anything else held in place."""
        return self._pinned

    @property
    def particles(self):
        """The ClothParticle records, read-only (write pos, vel and pinned)."""
        return _read_only(self._records)

    @property
    def host_array(self):
        """The particle array as the module reads it: the count, then the
        records (read-only)."""
        return _read_only(self._memory)

    @property
    def links(self):
        """The SpringLink block, read-only, particle after particle."""
        return _read_only(self._links)

    @property
    def link_counts(self):
        """Each particle's number of links, read-only."""
        return _read_only(self._records["LinkCount"])

    def springs(self, particle):
        """Particle p's links as (neighbour indices, rest lengths), in the
        order the module adds them."""
        p = int(particle)
        if not 0 <= p < self.count:
            raise IndexError(f"particle {p} is outside the {self.count} particles")
        first = int(self._records["LinkCount"][:p].sum())
        n = int(self._records["LinkCount"][p])
        block = self._links[first : first + n]
        return block["Index"].copy(), block["RestLength"].copy()

    @property
    def start(self):
        """The shape the cloth was built in (N, 3), read-only: the bound of
        the divergence watch follows it."""
        return self._start

    @property
    def steps(self):
        """Steps taken since that shape."""
        return self._steps

    @property
    def scene_name(self):
        """The scene's name, or None for a cloth of another source."""
        return self._shape[0] if self._shape else None

    @property
    def grid_shape(self):
        """(kind, count_i, count_j) of a scene's grid, or None."""
        return tuple(self._shape[1:]) if self._shape else None

    def grid(self):
        """A Grid for this scene's kind and size (scenes only)."""
        from ._grid import Grid

        if not self._shape:
            raise ValueError("only a scene knows its grid; give Grid(kind, count_i, count_j) yourself")
        return Grid(*self._shape[1:])

    def state_hash(self):
        """FNV-1a 64 over Pos then Vel of every particle, as 16 hex digits:
        cloth-host's "state hash after N steps"."""
        with self._lock:
            value = _kit.kit().ClothKitParticlesHash(self._variable.value, self.count)
        return _kit.hash_text(value)

    def copy(self):
        """An independent cloth with the same state and springs."""
        with self._lock:
            other = Cloth._make(
                np.array(self._start),
                self._records["Pinned"] != 0,
                self._records["LinkCount"].astype(np.int64),
                self._links["Index"],
                self._links["RestLength"],
                shape=self._shape,
                steps=self._steps,
            )
            other._records["Pos"] = self._records["Pos"]
            other._records["Vel"] = self._records["Vel"]
            other._records["NewPos"] = self._records["NewPos"]
            other._records["NewVel"] = self._records["NewVel"]
            other._records["Pinned"] = self._records["Pinned"]
            other._records["Reserved"] = self._records["Reserved"]
        return other

    def __reduce__(self):
        state = {
            "start": np.array(self._start),
            "records": self._records.copy(),
            "index": self._links["Index"].copy(),
            "rest": self._links["RestLength"].copy(),
            "shape": self._shape,
            "steps": self._steps,
        }
        return (_restore, (state,))

    def __repr__(self):
        source = f"scene {self._shape[0]!r} {self._shape[2]} x {self._shape[3]}" if self._shape else "mesh"
        return f"<cloth.Cloth {source}: {self.count} particles, {self._links.shape[0]} links, {self._steps} steps>"


def _restore(state):
    records = state["records"]
    cloth = Cloth._make(
        state["start"],
        records["Pinned"] != 0,
        records["LinkCount"].astype(np.int64),
        state["index"],
        state["rest"],
        shape=state["shape"],
        steps=state["steps"],
    )
    for field in ("Pos", "Vel", "NewPos", "NewVel", "Pinned", "Reserved"):
        cloth._records[field] = records[field]
    return cloth


def rest_lengths(start, owner, neighbour):
    """The distance from each owner to its neighbour in the start shape, in
    the operand order of cloth-host's scenes: sqrt((dx dx + dy dy) + dz dz)
    with d = neighbour - owner."""
    d = start[neighbour] - start[owner]
    dx, dy, dz = d[:, 0], d[:, 1], d[:, 2]
    return np.sqrt((dx * dx + dy * dy) + dz * dz)

