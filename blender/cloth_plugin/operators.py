# SPDX-License-Identifier: MIT
"""bpy.ops.cloth_plugin.*: thin operators over solver's functions; every
problem reaches the user as a report, never as a traceback."""

import bpy
from bpy.props import BoolProperty, EnumProperty, IntProperty, StringProperty
from bpy_extras.io_utils import ImportHelper

from . import solver
from .errors import PluginError


def _mesh_object(context):
    obj = context.object
    return obj if obj is not None and obj.type == "MESH" else None


class CLOTH_PLUGIN_OT_add_scene(bpy.types.Operator):
    """Add one of cloth-host's scenes as a mesh that the Cloth plug-in bakes"""

    bl_idname = "cloth_plugin.add_scene"
    bl_label = "Cloth Plug-in Scene"
    bl_options = {"REGISTER", "UNDO"}

    scene: EnumProperty(
        name="Scene",
        items=(
            ("SHEET", "Sheet", "A level sheet held at two corners of one edge"),
            ("CYLINDER", "Cylinder", "A tube held at its top ring, starting spread flat"),
            ("SPHERE", "Sphere", "A sphere held at its upper pole"),
            ("TORUS", "Torus", "A torus held at three points"),
        ),
        default="SHEET",
    )
    count_i: IntProperty(
        name="Points along i", description="Grid points along i, seam included (0: the scene's own)", default=0, min=0
    )
    count_j: IntProperty(
        name="Points along j", description="Grid points along j, at most 257 (0: the scene's own)", default=0, min=0
    )

    def execute(self, context):
        try:
            obj = solver.add_scene(context, self.scene.lower(), self.count_i, self.count_j)
        except PluginError as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        props = obj.cloth_plugin
        self.report({"INFO"}, f"added {obj.name}: the {props.scene} scene, {props.count_i} x {props.count_j} points")
        return {"FINISHED"}


class CLOTH_PLUGIN_OT_bake(bpy.types.Operator):
    """Bake the active object with the Cloth plug-in (Esc cancels, and the earlier bake stays)"""

    bl_idname = "cloth_plugin.bake"
    bl_label = "Bake"

    from_current_frame: BoolProperty(
        name="From Current Frame",
        description="Keep the bake up to the current frame and bake on from its exact state",
        default=False,
    )

    _job = None
    _timer = None

    @classmethod
    def poll(cls, context):
        return _mesh_object(context) is not None

    def execute(self, context):
        # From a script or in background mode: to the end before returning.
        try:
            job = solver.BakeJob(context.scene, context.object, self.from_current_frame)
            job.advance()
            line = job.finish()
        except PluginError as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        self._finished(job, line)
        return {"FINISHED"}

    def _finished(self, job, line):
        for warning in job.warnings:
            self.report({"WARNING"}, warning)
        self.report({"INFO"}, line)

    def invoke(self, context, event):
        if bpy.app.background or context.window is None:
            return self.execute(context)
        try:
            self._job = solver.BakeJob(context.scene, context.object, self.from_current_frame)
        except PluginError as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        wm = context.window_manager
        wm.progress_begin(0, 100)
        self._timer = wm.event_timer_add(0.02, window=context.window)
        wm.modal_handler_add(self)
        self._status(context)
        return {"RUNNING_MODAL"}

    def modal(self, context, event):
        if event.type == "ESC" and event.value == "PRESS":
            self._end(context)
            self.report({"WARNING"}, f"{self._job.object_name}: bake cancelled; the earlier bake is as it was")
            return {"CANCELLED"}
        if event.type != "TIMER":
            # The view may be turned meanwhile; nothing may edit the object.
            navigating = event.type in {"MIDDLEMOUSE", "WHEELUPMOUSE", "WHEELDOWNMOUSE", "MOUSEMOVE", "TRACKPADPAN"}
            return {"PASS_THROUGH"} if navigating else {"RUNNING_MODAL"}
        try:
            if not self._job.advance(0.1):
                self._status(context)
                return {"RUNNING_MODAL"}
            line = self._job.finish()
        except PluginError as error:
            self._end(context)
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        self._end(context)
        self._finished(self._job, line)
        return {"FINISHED"}

    def cancel(self, context):
        # Blender ends the operator (the window closes): the earlier bake stays.
        self._end(context)

    def _status(self, context):
        job = self._job
        context.window_manager.progress_update(int(100 * job.fraction))
        context.workspace.status_text_set(
            f"Cloth plug-in: baking {job.object_name}, frame {job.first + job.done} of {job.first + job.frames} "
            f"({100 * job.fraction:.0f}%); Esc cancels"
        )

    def _end(self, context):
        wm = context.window_manager
        if self._timer is not None:
            wm.event_timer_remove(self._timer)
            self._timer = None
        wm.progress_end()
        if context.workspace is not None:
            context.workspace.status_text_set(None)


class CLOTH_PLUGIN_OT_free_bake(bpy.types.Operator):
    """Free the bake of the active object: its cache file goes, the mesh returns to its start shape"""

    bl_idname = "cloth_plugin.free_bake"
    bl_label = "Free Bake"
    bl_options = {"REGISTER", "UNDO"}

    @classmethod
    def poll(cls, context):
        return _mesh_object(context) is not None

    def execute(self, context):
        obj = context.object
        try:
            solver.free_bake(context.scene, obj)
        except (PluginError, OSError) as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        self.report({"INFO"}, f"{obj.name}: bake freed")
        return {"FINISHED"}


class CLOTH_PLUGIN_OT_load_settings(bpy.types.Operator, ImportHelper):
    """Read a settings file through the module: its values fill the panel, and the file is used at every bake"""

    bl_idname = "cloth_plugin.load_settings"
    bl_label = "Load Settings"
    bl_options = {"REGISTER", "UNDO"}

    filename_ext = ".ini"
    filter_glob: StringProperty(default="*.ini", options={"HIDDEN"})
    filepath: StringProperty(name="File Path", subtype="FILE_PATH")

    @classmethod
    def poll(cls, context):
        return _mesh_object(context) is not None

    def execute(self, context):
        props = context.object.cloth_plugin
        try:
            report = solver.load_settings(props, self.filepath)
        except PluginError as error:
            self.report({"ERROR"}, str(error))
            return {"CANCELLED"}
        for key in report.keys:
            text = f'"{key.text}"' if key.text is not None else "(not in [Setup])"
            self.report({"INFO"}, f"{key.key} {text} -> {key.used}{' (default)' if key.default else ''}")
        for warning in report.warnings:
            self.report({"WARNING"}, warning)
        return {"FINISHED"}


def add_menu(self, context):
    self.layout.operator_menu_enum(CLOTH_PLUGIN_OT_add_scene.bl_idname, "scene", icon="MOD_CLOTH")


classes = (
    CLOTH_PLUGIN_OT_add_scene,
    CLOTH_PLUGIN_OT_bake,
    CLOTH_PLUGIN_OT_free_bake,
    CLOTH_PLUGIN_OT_load_settings,
)
