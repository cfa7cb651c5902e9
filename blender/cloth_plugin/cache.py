# SPDX-License-Identifier: MIT
"""The bakes: each object's in memory, saved beside the .blend as
//cloth_cache/<object name>.npz, and shown on the object's mesh.

A cache file is a cloth.Bake saved with its own fields (pos and vel, frames
x N x 3 float64, a row per particle in the module's order; the settings
record; the springs and pins to continue from) and the add-on's beside
them: substeps, state_hash (of the last frame, as cloth-host prints it),
frame_start, the mesh's topology and the object's name. Files are written
whole or not at all: into a temporary file in the same folder, then
renamed over the old one.
"""

import contextlib
import os
import tempfile

import bpy
import numpy as np

from . import cloth
from .errors import PluginError
from .meshes import GridLayout

FOLDER = "cloth_cache"
# Characters that a file name cannot hold on Linux or Windows, or that
# would lead out of the folder.
_UNSAFE = set('/\\:*?"<>|\x00')


def file_name(object_name):
    """An object's cache file name: its name, with any character that would
    make it another path (a slash, a colon, ..) as "_"."""
    name = "".join("_" if c in _UNSAFE or ord(c) < 32 else c for c in object_name)
    if name.strip(".") == "":
        name = name.replace(".", "_")
    return name + ".npz"


def path_for(object_name):
    """//cloth_cache/<object name>.npz beside the .blend, absolute; None for
    a .blend not saved yet (its bakes stay in memory until it is)."""
    if not bpy.data.filepath:
        return None
    return os.path.join(os.path.dirname(os.path.abspath(bpy.data.filepath)), FOLDER, file_name(object_name))


def shown_path(path):
    """A cache path as Blender shows paths beside the .blend."""
    return bpy.path.relpath(path) if path else "(in memory until the .blend is saved)"


class Cache:
    """One object's bake: frame `frame_start` holds bake.pos[0], each later
    frame one frame of the bake further on."""

    def __init__(self, bake, frame_start, topology, path=None):
        self.bake = bake
        self.frame_start = int(frame_start)
        self.topology = int(topology)
        #: Where the bake is saved, or None while it is in memory only.
        self.path = path
        # A cloth with the bake's springs, whose positions the module writes
        # into a scene's grid.
        self._display = bake.cloth_at(0)
        shape = self._display.grid_shape
        #: (scene name, count_i, count_j) of a scene's bake, or None.
        self.scene = (self._display.scene_name, shape[1], shape[2]) if shape else None
        self._layout = None
        self._buffer = None

    @property
    def frame_end(self):
        return self.frame_start + self.bake.frames

    @property
    def substeps(self):
        return self.bake.steps_per_frame

    @property
    def count(self):
        return self.bake.pos.shape[1]

    def share_layout(self, other):
        """Takes the grid layout of another bake of the same scene and size
        (a bake made again), rather than making it anew."""
        if self.scene is not None and other.scene == self.scene and other._layout is not None:
            self._layout = other._layout

    def index(self, frame):
        """The bake's frame for a scene frame: before the start the start,
        after the end the end."""
        return min(max(int(frame) - self.frame_start, 0), self.bake.frames)

    def positions(self, frame, module):
        """The mesh's vertices at a frame, as a flat float32 array (the
        same buffer every time). A scene's bake goes through the module's
        grid write-back, as a host fills its grid."""
        k = self.index(frame)
        if self._buffer is None:
            self._buffer = np.empty((self.count, 3), np.float32)
        if self.scene is None:
            self._buffer[...] = self.bake.pos[k]
        else:
            if self._layout is None:
                self._layout = GridLayout(self._display, module)
            self._display.pos[...] = self.bake.pos[k]
            self._buffer[...] = self._layout.positions(module, self._display)
        return self._buffer.reshape(-1)

    def write(self, path, object_name):
        """Saves the bake at `path`, whole or not at all."""
        folder = os.path.dirname(path)
        try:
            os.makedirs(folder, exist_ok=True)
            handle, temporary = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".part", dir=folder)
        except OSError as error:
            raise PluginError(f"cannot write the bake into {folder}: {error.strerror or error}") from None
        extra = {
            "substeps": np.int64(self.substeps),
            "state_hash": np.str_(self.bake.state_hash()),
            "frame_start": np.int64(self.frame_start),
            "topology": np.int64(self.topology),
            "object": np.str_(object_name),
        }
        try:
            with os.fdopen(handle, "wb") as file:
                self.bake.save(file, extra)
                file.flush()
                os.fsync(file.fileno())
            os.replace(temporary, path)
        except BaseException as error:
            with contextlib.suppress(OSError):
                os.unlink(temporary)
            if isinstance(error, OSError):
                raise PluginError(f"cannot write the bake {path}: {error.strerror or error}") from None
            raise
        self.path = path

    @classmethod
    def read(cls, path):
        """A cache file as written by write()."""
        try:
            bake = cloth.Bake.load(path)
            frame_start = int(bake.extra["frame_start"])
            topology = int(bake.extra["topology"])
        except (OSError, ValueError, KeyError) as error:
            raise PluginError(f"the bake {shown_path(path)} cannot be read: {error}") from None
        return cls(bake, frame_start, topology, path)


# The bakes of the open .blend, by object name; and the cache files that
# could not be read, by object name, with the reason.
_caches = {}
_unreadable = {}


def get(obj):
    return _caches.get(obj.name)


def unreadable(obj):
    return _unreadable.get(obj.name)


def put(obj, cache):
    _caches[obj.name] = cache
    _unreadable.pop(obj.name, None)


def drop(obj):
    """Forgets the object's bake and removes its file."""
    cache = _caches.pop(obj.name, None)
    _unreadable.pop(obj.name, None)
    path = path_for(obj.name)
    for file in {path, cache.path if cache else None} - {None}:
        with contextlib.suppress(FileNotFoundError):
            os.remove(file)
    return cache


def clear():
    _caches.clear()
    _unreadable.clear()


def load_all():
    """Reads the bakes of every object of the open .blend that uses the
    add-on and has a cache file."""
    clear()
    for obj in bpy.data.objects:
        if obj.type != "MESH" or not obj.cloth_plugin.enabled:
            continue
        path = path_for(obj.name)
        if path is None or not os.path.exists(path):
            continue
        try:
            cache = Cache.read(path)
        except PluginError as error:
            _unreadable[obj.name] = str(error)
            continue
        if drives(obj, cache):
            _caches[obj.name] = cache
        else:
            _unreadable[obj.name] = (
                f"the bake {shown_path(path)} was made of another mesh than {obj.name}'s of now (other vertices "
                "or faces): bake again, or free the bake"
            )


def save_all():
    """After the .blend is saved: every bake that is not yet beside it (in
    memory only, or beside the file it was saved as before) is written
    there."""
    problems = []
    for name, cache in list(_caches.items()):
        path = path_for(name)
        if path is not None and cache.path != path:
            try:
                cache.write(path, name)
            except PluginError as error:
                problems.append(str(error))
    return problems


def drives(obj, cache):
    """Whether the bake fits the object's mesh (the same vertices and faces
    as when it was baked), so that it may set the mesh's vertices."""
    from .meshes import topology

    return len(obj.data.vertices) == cache.count and topology(obj.data) == cache.topology


def show(obj, frame, module):
    """Sets the object's mesh to its bake's state at a frame; False when it
    has no bake that fits the mesh."""
    cache = _caches.get(obj.name)
    if cache is None or obj.mode == "EDIT":
        return False
    mesh = obj.data
    if len(mesh.vertices) != cache.count:
        return False
    mesh.vertices.foreach_set("co", cache.positions(frame, module))
    mesh.update()
    return True
