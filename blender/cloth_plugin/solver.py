# SPDX-License-Identifier: MIT
"""The add-on's logic, free of UI: the module, the settings of an object,
the cloth an object makes, adding a scene, baking and freeing a bake.
Everything that reaches Cloth.kzm goes through the package cloth."""

import os
import time

import bpy
import mathutils
import numpy as np

from . import cache, cloth, meshes
from .errors import PluginError

#: The panel's methods and the Method value each selects.
METHODS = {"EULER": 0, "HEUN": 1, "RK4": 2}
METHOD_NAMES = {0: "EULER", 1: "HEUN", 2: "RK4"}
SCENES = ("sheet", "cylinder", "sphere", "torus")

_module = None
_module_key = None


def module():
    """The module for this platform, packaged with the add-on (loaded once;
    a file that went missing or changed since is noticed)."""
    global _module, _module_key
    try:
        path = cloth._kit.binaries() / "Cloth.kzm"
        stat = os.stat(path)
    except OSError:
        _module = _module_key = None
        raise PluginError(
            f"the module Cloth.kzm is missing from the add-on ({path}; this platform: {cloth._kit.platform_tag()}): "
            "install the add-on again from Cloth-<version>-blender.zip"
        ) from None
    key = (str(path), stat.st_size, stat.st_mtime_ns)
    if _module is None or key != _module_key:
        try:
            _module = cloth.Module(path)
        except (OSError, ValueError) as error:
            raise PluginError(f"{error}: install the add-on again from Cloth-<version>-blender.zip") from None
        _module_key = key
    return _module


def decimal(value):
    """A panel's number as a double. Blender keeps it in single precision;
    the double is the shortest decimal that the single-precision value
    shows, so 0.05 typed is 0.05, as a settings file would give it."""
    return float(str(np.float32(value)))


def settings_of(props):
    """(cloth.Settings, the settings report or None): from the settings
    file when one is set, as the module reads it, else the panel's values."""
    if props.settings_file:
        path = bpy.path.abspath(props.settings_file)
        try:
            report = module().settings_report(path)
        except (OSError, ValueError) as error:
            raise PluginError(
                f"the settings file cannot be read: {error}; choose another, or clear the field to use K0, K1, "
                "C and the method"
            ) from None
        return report.settings, report
    settings = cloth.Settings(
        k0=decimal(props.k0), k1=decimal(props.k1), c=decimal(props.c), method=METHODS[props.method]
    )
    return settings, None


def fill_from_report(props, report):
    """The panel's values as the module read them from a settings file."""
    settings = report.settings
    props.k0, props.k1, props.c = settings.k0, settings.k1, settings.c
    props.method = METHOD_NAMES.get(settings.method, "EULER")
    props.settings_report = str(report)


def load_settings(props, path):
    """Reads a settings file through the module, fills the panel's values
    as the module read them and keeps the file for the bakes; returns the
    cloth.SettingsReport (each key's text and value, cloth-host's warnings)."""
    try:
        report = module().settings_report(bpy.path.abspath(path))
    except (OSError, ValueError) as error:
        raise PluginError(f"the settings file cannot be read: {error}") from None
    fill_from_report(props, report)
    props.settings_file = path
    return report


def speed_text(props, scene):
    """What substeps per frame give at the scene's frame rate."""
    fps = scene.render.fps / scene.render.fps_base
    per_frame = props.substeps * cloth.TIME_STEP
    return f"{per_frame:.3f} s a frame, {per_frame * fps:.2f}x real time at {fps:g} fps"


def is_scene(obj):
    """Whether the object is one of cloth-host's scenes added by add_scene,
    its mesh as add_scene made it (one vertex per particle)."""
    props = obj.cloth_plugin
    return props.scene in SCENES and len(obj.data.vertices) == props.scene_particles


def cloth_of(obj):
    """The cloth an object makes at the start of a bake: a scene's own, or
    its mesh through cloth.Cloth.from_mesh (its shape when it was first
    baked, while a bake drives it); pins from the pin group."""
    props = obj.cloth_plugin
    mesh = obj.data
    pinned = meshes.pin_mask(obj, props.pin_group)
    if is_scene(obj):
        made = cloth.Cloth.scene(props.scene, props.count_i, props.count_j)
        made.pinned[:] = pinned
        return made
    found = meshes.problems(mesh, obj.name)
    if found:
        raise PluginError(found[0] + (f" (and {len(found) - 1} more problem)" if len(found) > 1 else ""))
    baked = cache.get(obj)
    shape = baked.bake.cloth_at(0).start if baked and cache.drives(obj, baked) else meshes.vertices(mesh)
    try:
        return cloth.Cloth.from_mesh(shape, meshes.faces(mesh), pinned)
    except ValueError as error:
        raise PluginError(f'"{obj.name}" cannot be a cloth: {error}') from None


def add_scene(context, name, count_i=0, count_j=0):
    """Adds one of cloth-host's scenes as a mesh object, at the 3D cursor,
    its pins in the vertex group "Pinned"; returns the object."""
    if name not in SCENES:
        raise PluginError(f'there is no scene "{name}" (the scenes are {", ".join(SCENES)})')
    try:
        made = cloth.Cloth.scene(name, count_i or None, count_j or None)
    except ValueError as error:
        raise PluginError(f"{error}") from None
    layout = meshes.GridLayout(made, module())
    title = name.capitalize()
    mesh = bpy.data.meshes.new(title)
    meshes.fill_mesh(mesh, layout, layout.positions(module(), made))
    obj = bpy.data.objects.new(title, mesh)
    context.collection.objects.link(obj)
    obj.location = context.scene.cursor.location
    group = obj.vertex_groups.new(name="Pinned")
    group.add(np.flatnonzero(made.pinned).tolist(), 1.0, "REPLACE")
    props = obj.cloth_plugin
    props.scene = name
    props.count_i, props.count_j = made.grid_shape[1], made.grid_shape[2]
    props.scene_particles = made.count
    props.pin_group = group.name
    props.frame_start, props.frame_end = context.scene.frame_start, context.scene.frame_end
    props.enabled = True
    for other in context.view_layer.objects.selected:
        other.select_set(False)
    obj.select_set(True)
    context.view_layer.objects.active = obj
    return obj


class BakeJob:
    """A bake of one object, made a few frames at a time. Nothing changes
    (not the mesh, not the earlier bake, not its file) until finish(): a
    job dropped before (Esc) or stopped by an error leaves everything as it
    was."""

    def __init__(self, scene, obj, from_current=False):
        if obj is None or obj.type != "MESH":
            raise PluginError("select a mesh object to bake")
        if obj.mode == "EDIT":
            raise PluginError(f'"{obj.name}" is in Edit Mode: go back to Object Mode to bake it')
        props = obj.cloth_plugin
        if not props.enabled:
            raise PluginError(f'the Cloth plug-in is off for "{obj.name}": turn it on in Physics > Cloth plug-in')
        for other in bpy.data.objects:
            if other != obj and other.type == "MESH" and cache.file_name(other.name) == cache.file_name(obj.name):
                raise PluginError(
                    f'"{obj.name}" and "{other.name}" would share the cache file {cache.file_name(obj.name)}: '
                    "rename one of them"
                )
        if props.frame_end <= props.frame_start:
            raise PluginError(f"the frame range {props.frame_start} to {props.frame_end} holds no frame to bake")
        self.scene = scene
        self.object_name = obj.name
        self.module = module()
        settings, self.report = settings_of(props)
        self.earlier = cache.get(obj)
        self.first = props.frame_start
        self.continued = from_current
        if from_current:
            earlier = self.earlier
            if earlier is None or not cache.drives(obj, earlier):
                raise PluginError(f'"{obj.name}" has no bake to go on from: bake it from its start frame')
            frame = scene.frame_current
            if not earlier.frame_start <= frame <= earlier.frame_end:
                raise PluginError(
                    f"frame {frame} is outside the bake (frames {earlier.frame_start} to {earlier.frame_end}): "
                    "go to a baked frame to bake on from it"
                )
            if settings != earlier.bake.settings or props.substeps != earlier.substeps:
                raise PluginError(
                    "the settings or substeps differ from those of the bake: a bake goes on with its own "
                    f"(substeps {earlier.substeps}); bake from the start frame to change them"
                )
            if frame >= props.frame_end:
                raise PluginError(f"frame {frame} is the end frame: raise End to bake on from it")
            self.first = frame
            start = earlier.bake.cloth_at(earlier.index(frame))
        else:
            start = cloth_of(obj)
        frames = props.frame_end - self.first
        self.baking = cloth.Baking(start, settings, frames, props.substeps, self.module, divergence="raise")
        self.topology = meshes.topology(obj.data)
        #: What to tell beside the result: the settings file's warnings.
        self.warnings = [f"settings file: {warning}" for warning in self.report.warnings] if self.report else []
        if obj.matrix_world.to_3x3() != mathutils.Matrix.Identity(3):
            self.warnings.append(
                f'"{obj.name}" is rotated or scaled: the cloth moves in the mesh\'s own coordinates, gravity along '
                "its own -Z; apply its rotation and scale (Object > Apply) for a cloth that falls straight down"
            )
        self.frames = frames
        self.started = time.perf_counter()

    @property
    def done(self):
        return self.baking.done

    @property
    def fraction(self):
        return self.baking.done / self.frames if self.frames else 1.0

    def advance(self, seconds=None):
        """Bakes a frame, and more for about `seconds` (to the end when
        None); True when done."""
        try:
            if seconds is None:
                self.baking.advance()
            else:
                until = time.perf_counter() + seconds
                self.baking.advance(1)
                while not self.baking.finished and time.perf_counter() < until:
                    self.baking.advance(1)
        except cloth.DivergenceError as error:
            raise PluginError(
                f"{self.object_name}: {error}. The bake stopped; the earlier bake is as it was"
            ) from None
        return self.baking.finished

    def finish(self):
        """Keeps the bake: in memory, in its file beside the .blend (whole,
        or the earlier one stays), on the mesh. Returns a line to report."""
        obj = bpy.data.objects.get(self.object_name)
        if obj is None:
            raise PluginError(f'"{self.object_name}" was deleted while it baked; nothing was kept')
        bake = self.baking.bake
        first = self.first
        if self.continued:
            bake = self.earlier.bake.join(self.earlier.index(first), bake)
            first = self.earlier.frame_start
        made = cache.Cache(bake, first, self.topology)
        if self.earlier is not None:
            made.share_layout(self.earlier)
        path = cache.path_for(obj.name)
        if path is not None:
            made.write(path, obj.name)
        cache.put(obj, made)
        cache.show(obj, self.scene.frame_current, self.module)
        seconds = time.perf_counter() - self.started
        return (
            f"{obj.name}: baked frames {made.frame_start} to {made.frame_end} ({bake.step_of(-1)} steps) in "
            f"{seconds:.1f} s; state hash after {bake.step_of(-1)} steps: {bake.state_hash()}; "
            f"saved as {cache.shown_path(made.path)}"
        )


def bake(scene, obj, from_current=False):
    """Bakes to the end at once; returns the line to report."""
    job = BakeJob(scene, obj, from_current)
    job.advance()
    return job.finish()


def free_bake(scene, obj):
    """Removes the object's bake and its file, and puts the mesh back in the
    shape the bake started from."""
    baked = cache.get(obj)
    if baked is not None and cache.drives(obj, baked) and obj.mode != "EDIT":
        obj.data.vertices.foreach_set("co", baked.positions(baked.frame_start, module()))
        obj.data.update()
    cache.drop(obj)
