# SPDX-License-Identifier: MIT
"""Blender's application handlers: the bakes read when a .blend opens,
written beside it when it is saved, and shown on every frame change."""

import bpy
from bpy.app.handlers import persistent

from . import cache, solver
from .errors import PluginError


def show_frame(scene):
    """Sets every baked mesh of the scene to the scene's current frame."""
    try:
        module = solver.module()
    except PluginError:
        return  # the panel says why
    frame = scene.frame_current
    for obj in scene.objects:
        if obj.type == "MESH" and obj.cloth_plugin.enabled:
            cache.show(obj, frame, module)


# The mesh is set before the frame is evaluated, so that what is drawn,
# rendered and exported at the frame (the MDD, PC2 and OBJ exporters step
# the frames with frame_set) is the bake's.
@persistent
def frame_change_pre(scene, *args):
    show_frame(scene)


@persistent
def load_post(*args):
    cache.load_all()
    for scene in bpy.data.scenes:
        show_frame(scene)


@persistent
def save_post(*args):
    for problem in cache.save_all():
        print(f"Cloth plug-in: {problem}")


_handlers = (
    (bpy.app.handlers.frame_change_pre, frame_change_pre),
    (bpy.app.handlers.load_post, load_post),
    (bpy.app.handlers.save_post, save_post),
)


def register():
    for handlers, handler in _handlers:
        if handler not in handlers:
            handlers.append(handler)
    # Enabled with a .blend already open: its bakes too. (While Blender
    # starts, bpy.data is not there yet; load_post follows.)
    if isinstance(bpy.data, bpy.types.BlendData) and bpy.data.filepath:
        load_post()


def unregister():
    for handlers, handler in _handlers:
        if handler in handlers:
            handlers.remove(handler)
    cache.clear()
