# SPDX-License-Identifier: MIT
"""Bakes: a cloth stepped frame after frame, its state kept at every frame."""

import contextlib
import numbers
import os
import warnings

import numpy as np

from . import _kit
from ._cloth import Cloth
from ._errors import DivergenceError, DivergenceWarning
from ._module import Module, default_module
from ._records import SETTINGS
from ._settings import Settings

#: Model time of one step, in seconds.
TIME_STEP = 0.005
# What a saved bake's format is; raised when it changes.
BAKE_FORMAT = 1
DIVERGENCE_CHOICES = ("warn", "raise", "ignore")


class DivergenceWatch:
    """The divergence watch of cloth-host over one cloth: it notices the
    first step after which a particle's position or velocity is not finite,
    or has left a generous bound of the cloth's start shape (a thousand
    times its size from its centre, or a speed that crosses that size ten
    times a second), and says so in cloth-host's words."""

    def __init__(self, cloth):
        if type(cloth) is not Cloth:
            raise TypeError(f"cloth must be a cloth.Cloth, not {type(cloth).__name__}")
        start = np.ascontiguousarray(cloth.start, dtype=np.float64)
        self._kit = _kit.kit()
        self._handle = self._kit.ClothKitWatchCreate(start.ctypes.data, start.shape[0])
        if not self._handle:
            raise MemoryError("making a divergence watch")
        self._check = self._kit.ClothKitWatchCheck
        self._count = cloth.count

    def check(self, cloth):
        """After a step: the message ("the cloth diverged at step N: ...",
        N the cloth's steps) the first time the cloth has left the bound,
        else None."""
        if type(cloth) is not Cloth or cloth.count != self._count:
            raise ValueError(f"this watch is for a cloth of {self._count} particles")
        with cloth._lock:
            diverged = self._check(self._handle, cloth.steps, cloth._variable.value, cloth.count)
        return self.message if diverged else None

    @property
    def step(self):
        """The step after which the cloth diverged, or None."""
        step = self._kit.ClothKitWatchStep(self._handle)
        return None if step < 0 else step

    @property
    def message(self):
        """What the watch said then, or None."""
        return _kit.text(self._kit.ClothKitWatchMessage, self._handle) or None

    def __del__(self):
        handle, self._handle = getattr(self, "_handle", None), None
        if handle:
            self._kit.ClothKitWatchFree(handle)


def likely_cause(settings):
    """The setting most likely behind a cloth that blew up under these settings."""
    return _kit.text(_kit.kit().ClothKitLikelyCause, settings._address)


def _whole(name, value, least):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be a whole number, not {type(value).__name__}")
    value = int(value)
    if value < least:
        raise ValueError(f"{name} must be {least} or more, not {value}")
    return value


def bake(cloth, settings, frames, steps_per_frame, module=None, divergence="warn"):
    """Steps a copy of the cloth `frames` times `steps_per_frame` steps and
    keeps its state at every frame. Frame 0 is the state it starts from, so
    the Bake's pos and vel hold frames + 1 states, (frames + 1) x N x 3
    float64. The cloth given is not changed: a bake is a pure function of
    the cloth, the settings, the counts and the module.

    divergence: "warn" (a DivergenceWarning the first time the cloth blows
    up, and the bake goes on), "raise" (a DivergenceError there) or
    "ignore"; the Bake records it either way.
    """
    frames, steps_per_frame, module = _checked(cloth, settings, frames, steps_per_frame, module, divergence)
    settings = settings.copy()
    work = cloth.copy()
    pos = np.empty((frames + 1, work.count, 3), np.float64)
    vel = np.empty((frames + 1, work.count, 3), np.float64)
    result = Bake(pos, vel, work, settings, steps_per_frame, work.steps, module.version)
    diverged = bake_into(pos, vel, work, settings, frames, steps_per_frame, module, divergence, stacklevel=3)
    if diverged:
        result._diverged(*diverged)
    return result


def _checked(cloth, settings, frames, steps_per_frame, module, divergence):
    """bake's arguments checked: (frames, steps_per_frame, module)."""
    if type(cloth) is not Cloth:
        raise TypeError(f"cloth must be a cloth.Cloth, not {type(cloth).__name__}")
    if type(settings) is not Settings:
        raise TypeError(f"settings must be a cloth.Settings, not {type(settings).__name__}")
    frames = _whole("frames", frames, 0)
    steps_per_frame = _whole("steps_per_frame", steps_per_frame, 1)
    if divergence not in DIVERGENCE_CHOICES:
        raise ValueError(f"divergence must be one of {', '.join(DIVERGENCE_CHOICES)}, not {divergence!r}")
    if module is None:
        module = default_module()
    elif type(module) is not Module:
        raise TypeError(f"module must be a cloth.Module, not {type(module).__name__}")
    return frames, steps_per_frame, module


def bake_into(pos, vel, work, settings, frames, steps_per_frame, module, divergence, stacklevel=2):
    """The bake itself: steps `work` in place (the bake's own cloth) and
    stores frame k's state as pos[k] and vel[k], frame 0 first; pos and vel
    are anything that takes a (N, 3) float64 state by index (NumPy arrays,
    Zarr arrays written frame by frame). The arguments are those bake()
    checks. Returns (step, message, likely cause) of a divergence, or None."""
    count = work.count
    pos[0] = work.pos
    vel[0] = work.vel
    watch = DivergenceWatch(work)
    step = module._step
    variable = work._variable_ref
    record = settings._address
    check = watch._check
    handle = watch._handle
    address = work._variable.value
    diverged = None
    with work._lock, module._serial or contextlib.nullcontext():
        for frame in range(1, frames + 1):
            for _ in range(steps_per_frame):
                step(None, variable, record)
                work._steps += 1
                if diverged is None and check(handle, work._steps, address, count):
                    diverged = (work._steps, watch.message, likely_cause(settings))
                    text = f"{diverged[1]}; likely cause: {diverged[2]}"
                    if divergence == "raise":
                        raise DivergenceError(text, work._steps, diverged[2])
                    if divergence == "warn":
                        warnings.warn(
                            f"{diverged[1]}; the bake goes on to its end (likely cause: {diverged[2]})",
                            DivergenceWarning,
                            stacklevel=stacklevel,
                        )
            pos[frame] = work.pos
            vel[frame] = work.vel
    return diverged


class Bake:
    """The states of a baked cloth, frame after frame.

    pos, vel: (frames + 1) x N x 3 float64; index k holds the state after
    k * steps_per_frame steps from frame 0. cloth_at(k) gives a cloth in
    that state to bake on from; save() and Bake.load() keep a bake in an
    .npz file, from which any frame can be continued to the same bits as
    one long bake.
    """

    def __init__(self, pos, vel, cloth, settings, steps_per_frame, first_step, module_version):
        self.pos = pos
        self.vel = vel
        self.settings = settings
        self.steps_per_frame = steps_per_frame
        #: The cloth's step count at frame 0 (0 unless continued).
        self.first_step = first_step
        #: The version of the module that baked it.
        self.module_version = module_version
        #: The step after which the cloth blew up, or None.
        self.diverged_at = None
        #: What the divergence watch said then (cloth-host's message), or None.
        self.divergence = None
        #: The setting most likely behind it, or None.
        self.likely_cause = None
        # The cloth's springs, pins, start shape and scene, to continue from.
        self._springs = (
            cloth._records["LinkCount"].astype(np.int64),
            cloth._links["Index"].copy(),
            cloth._links["RestLength"].copy(),
            cloth._records["Pinned"].copy(),
            np.array(cloth.start),
            cloth._shape,
        )

    def _diverged(self, step, message, cause):
        self.diverged_at = step
        self.divergence = message
        self.likely_cause = cause

    @property
    def frames(self):
        """Frames after frame 0."""
        return self.pos.shape[0] - 1

    def step_of(self, frame):
        """The cloth's step count at a frame."""
        return self.first_step + self._frame(frame) * self.steps_per_frame

    def _frame(self, frame):
        frame = _whole("frame", frame, -(self.frames + 1))
        if frame < 0:
            frame += self.frames + 1
        if not 0 <= frame <= self.frames:
            raise IndexError(f"frame {frame} is outside the bake's frames 0 to {self.frames}")
        return frame

    def cloth_at(self, frame):
        """A cloth in the state of that frame, with the bake's springs, pins,
        start shape and step count, to bake on from."""
        frame = self._frame(frame)
        counts, index, rest, pinned, start, shape = self._springs
        cloth = Cloth._make(start.copy(), pinned != 0, counts, index, rest, shape=shape, steps=self.step_of(frame))
        cloth._records["Pinned"] = pinned
        cloth._records["Pos"] = self.pos[frame]
        cloth._records["Vel"] = self.vel[frame]
        return cloth

    def continue_from(self, frame, frames, module=None, divergence="warn"):
        """A new bake from that frame on, for `frames` more frames, with the
        same settings and steps per frame: its frame k equals frame
        `frame` + k of one long bake, bit for bit."""
        return bake(self.cloth_at(frame), self.settings, frames, self.steps_per_frame, module, divergence)

    def state_hash(self, frame=-1):
        """The state hash at a frame (the last by default), as cloth-host prints it."""
        frame = self._frame(frame)
        pos = np.ascontiguousarray(self.pos[frame])
        vel = np.ascontiguousarray(self.vel[frame])
        value = _kit.kit().ClothKitStateHash(pos.ctypes.data, 24, vel.ctypes.data, 24, pos.shape[0])
        return _kit.hash_text(value)

    def save(self, path):
        """Writes the bake to an .npz file (NumPy's own format, no pickles)."""
        counts, index, rest, pinned, start, shape = self._springs
        name, kind, count_i, count_j = shape if shape else ("", -1, -1, -1)
        np.savez(
            path,
            format=np.int64(BAKE_FORMAT),
            pos=self.pos,
            vel=self.vel,
            start=start,
            pinned=pinned,
            link_counts=counts,
            link_index=index,
            rest_length=rest,
            settings=self.settings.record,
            steps_per_frame=np.int64(self.steps_per_frame),
            first_step=np.int64(self.first_step),
            module_version=np.str_(self.module_version or ""),
            scene=np.str_(name),
            grid=np.array([kind, count_i, count_j], np.int64),
            diverged_at=np.int64(-1 if self.diverged_at is None else self.diverged_at),
            divergence=np.str_(self.divergence or ""),
            likely_cause=np.str_(self.likely_cause or ""),
        )

    @classmethod
    def load(cls, path):
        """A bake saved by save(), checked as a new cloth would be."""
        with np.load(os.fspath(path), allow_pickle=False) as data:
            try:
                fields = {name: data[name] for name in data.files}
            except ValueError as error:
                raise ValueError(f"{path} is not a saved bake: {error}") from None
        needed = ("format", "pos", "vel", "start", "pinned", "link_counts", "link_index", "rest_length")
        missing = [name for name in needed + ("settings", "steps_per_frame", "first_step") if name not in fields]
        if missing:
            raise ValueError(f"{path} is not a saved bake: it lacks {', '.join(missing)}")
        if int(fields["format"]) != BAKE_FORMAT:
            raise ValueError(f"{path} is a bake of format {int(fields['format'])}; this package reads {BAKE_FORMAT}")
        pos, vel = fields["pos"], fields["vel"]
        if pos.dtype != np.float64 or vel.dtype != np.float64 or pos.ndim != 3 or pos.shape != vel.shape:
            raise ValueError(f"{path}: pos and vel must be float64 arrays of one shape (frames + 1, N, 3)")
        if pos.shape[0] < 1 or pos.shape[2] != 3:
            raise ValueError(f"{path}: pos has shape {pos.shape}, not (frames + 1, N, 3)")
        record = fields["settings"]
        if record.dtype.itemsize != SETTINGS.itemsize or record.size != 1:
            raise ValueError(f"{path}: settings is not one {SETTINGS.itemsize}-byte settings record")
        # The springs and pins as a new cloth checks them.
        grid = fields.get("grid", np.array([-1, -1, -1]))
        scene = str(fields.get("scene", ""))
        template = Cloth.from_links(
            fields["start"], fields["link_counts"], fields["link_index"], fields["rest_length"], fields["pinned"] != 0
        )
        if template.count != pos.shape[1]:
            raise ValueError(f"{path}: {pos.shape[1]} particles per frame for a cloth of {template.count}")
        if scene:
            template._shape = (scene, int(grid[0]), int(grid[1]), int(grid[2]))
        pinned = np.asarray(fields["pinned"])
        if pinned.dtype == np.uint8:
            template._records["Pinned"] = pinned
        version = str(fields.get("module_version", "")) or None
        baked = cls(
            pos,
            vel,
            template,
            Settings.from_record(record.tobytes()),
            _whole("steps_per_frame", int(fields["steps_per_frame"]), 1),
            _whole("first_step", int(fields["first_step"]), 0),
            version,
        )
        diverged = int(fields.get("diverged_at", -1))
        if diverged >= 0:
            baked._diverged(diverged, str(fields.get("divergence", "")), str(fields.get("likely_cause", "")))
        return baked

    def __repr__(self):
        return (
            f"<cloth.Bake {self.frames} frames of {self.steps_per_frame} steps, "
            f"{self.pos.shape[1]} particles{', diverged' if self.diverged_at is not None else ''}>"
        )

