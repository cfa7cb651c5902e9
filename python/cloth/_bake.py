# SPDX-License-Identifier: MIT
"""Bakes: a cloth stepped frame after frame, its state kept at every frame."""

import contextlib
import numbers
import os
import warnings
import zipfile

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
# The fields of a saved bake.
BAKE_FIELDS = (
    "format",
    "pos",
    "vel",
    "start",
    "pinned",
    "link_counts",
    "link_index",
    "rest_length",
    "settings",
    "steps_per_frame",
    "first_step",
    "module_version",
    "scene",
    "grid",
    "diverged_at",
    "divergence",
    "likely_cause",
)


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
    baking = Baking(cloth, settings, frames, steps_per_frame, module, divergence)
    baking.advance(stacklevel=3)
    return baking.bake


class Baking:
    """A bake made a few frames at a time, for a host that must stay
    responsive meanwhile (a progress bar, a cancel button):

        baking = cloth.Baking(sheet, settings, frames=200, steps_per_frame=8)
        while not baking.finished:
            baking.advance(10)  # ten more frames
        baked = baking.bake

    The arguments and the result are those of cloth.bake(), which is one
    Baking advanced to its end; the frames come out the same, bit for bit,
    however the advances split them. A Baking dropped before its end leaves
    nothing behind.

    pos, vel: where frame k's state goes, as pos[k] and vel[k], in place of
    new NumPy arrays: anything of shape (frames + 1, N, 3) and dtype float64
    that takes an (N, 3) state by index, such as Zarr arrays written frame
    by frame (a sweep's bakes). The Bake then holds them.
    """

    def __init__(self, cloth, settings, frames, steps_per_frame, module=None, divergence="warn", *, pos=None, vel=None):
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
        self._module = module
        self._settings = settings.copy()
        self._work = cloth.copy()
        self._divergence = divergence
        shape = (frames + 1, self._work.count, 3)
        if pos is None and vel is None:
            pos = np.empty(shape, np.float64)
            vel = np.empty(shape, np.float64)
        elif pos is None or vel is None:
            raise TypeError("pos and vel go together: give both or neither")
        else:
            for name, array in (("pos", pos), ("vel", vel)):
                if tuple(getattr(array, "shape", ())) != shape or getattr(array, "dtype", None) != np.float64:
                    raise ValueError(f"{name} must be a float64 array of shape {shape}")
        pos[0] = self._work.pos
        vel[0] = self._work.vel
        self._bake = Bake(pos, vel, self._work, self._settings, steps_per_frame, self._work.steps, module.version)
        self._watch = DivergenceWatch(self._work)
        self._watching = True
        self._done = 0

    @property
    def frames(self):
        """The frames the bake will hold after frame 0."""
        return self._bake.frames

    @property
    def done(self):
        """The frames baked so far after frame 0."""
        return self._done

    @property
    def finished(self):
        return self._done == self._bake.frames

    @property
    def bake(self):
        """The Bake, once finished (before that, its frames after `done`
        are not filled in yet)."""
        return self._bake

    def advance(self, frames=None, stacklevel=2):
        """Bakes `frames` more frames (all that are left when None) and
        returns how many frames are done. A divergence is handled as the
        `divergence` argument says; "raise" stops the Baking where it is."""
        end = self._bake.frames if frames is None else min(self._bake.frames, self._done + _whole("frames", frames, 0))
        work, result, settings = self._work, self._bake, self._settings
        steps_per_frame = result.steps_per_frame
        step = self._module._step
        variable = work._variable_ref
        record = settings._address
        check = self._watch._check
        handle = self._watch._handle
        address = work._variable.value
        count = work.count
        pos, vel = result.pos, result.vel
        watching = self._watching
        with work._lock, self._module._serial or contextlib.nullcontext():
            for frame in range(self._done + 1, end + 1):
                first = work._steps + 1
                for steps in range(first, first + steps_per_frame):
                    step(None, variable, record)
                    if watching and check(handle, steps, address, count):
                        work._steps = steps
                        watching = self._watching = False
                        result._diverged(work._steps, self._watch.message, likely_cause(settings))
                        if self._divergence == "raise":
                            raise DivergenceError(
                                f"{result.divergence}; likely cause: {result.likely_cause}",
                                work._steps,
                                result.likely_cause,
                            )
                        if self._divergence == "warn":
                            warnings.warn(
                                f"{result.divergence}; the bake goes on to its end (likely cause: "
                                f"{result.likely_cause})",
                                DivergenceWarning,
                                stacklevel=stacklevel,
                            )
                work._steps = first + steps_per_frame - 1
                pos[frame] = work.pos
                vel[frame] = work.vel
                self._done = frame
        return self._done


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
        #: What a saved bake held beside its own fields (save's extra).
        self.extra = {}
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

    def join(self, frame, later):
        """This bake's frames up to `frame`, then the frames after frame 0 of
        `later`, a bake continued from that frame (continue_from(frame, n),
        or a Baking of cloth_at(frame) with the same settings and steps per
        frame): one Bake, the same bits as one long bake."""
        frame = self._frame(frame)
        if type(later) is not Bake:
            raise TypeError(f"later must be a cloth.Bake, not {type(later).__name__}")
        if (
            later.first_step != self.step_of(frame)
            or later.steps_per_frame != self.steps_per_frame
            or later.settings != self.settings
            or later.pos.shape[1:] != self.pos.shape[1:]
            or not np.array_equal(later.pos[0], self.pos[frame])
            or not np.array_equal(later.vel[0], self.vel[frame])
        ):
            raise ValueError(f"that bake does not continue this one from frame {frame}")
        joined = Bake(
            np.concatenate((self.pos[: frame + 1], later.pos[1:])),
            np.concatenate((self.vel[: frame + 1], later.vel[1:])),
            self.cloth_at(0),
            self.settings,
            self.steps_per_frame,
            self.first_step,
            later.module_version,
        )
        if self.diverged_at is not None and self.diverged_at <= self.step_of(frame):
            joined._diverged(self.diverged_at, self.divergence, self.likely_cause)
        elif later.diverged_at is not None:
            joined._diverged(later.diverged_at, later.divergence, later.likely_cause)
        return joined

    def save(self, path, extra=None):
        """Writes the bake to an .npz file (NumPy's own format, no pickles):
        a path, or a file open for writing in binary. `extra` maps more
        names to arrays to store beside it (a host's own fields);
        Bake.load() gives them back as `extra`."""
        counts, index, rest, pinned, start, shape = self._springs
        name, kind, count_i, count_j = shape if shape else ("", -1, -1, -1)
        extra = dict(extra or {})
        clash = sorted(set(extra) & set(BAKE_FIELDS))
        if clash:
            raise ValueError(f"extra fields may not be named {', '.join(clash)}: the bake's own fields are")
        np.savez(
            path,
            **extra,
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
        try:
            with np.load(os.fspath(path), allow_pickle=False) as data:
                fields = {name: data[name] for name in data.files}
        except (ValueError, EOFError, zipfile.BadZipFile) as error:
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
        baked.extra = {name: value for name, value in fields.items() if name not in BAKE_FIELDS}
        return baked

    def __repr__(self):
        return (
            f"<cloth.Bake {self.frames} frames of {self.steps_per_frame} steps, "
            f"{self.pos.shape[1]} particles{', diverged' if self.diverged_at is not None else ''}>"
        )

