# SPDX-License-Identifier: MIT
"""The panel "Cloth plug-in" in the Physics properties of a mesh object."""

import bpy

from . import cache, solver
from .errors import PluginError


class CLOTH_PLUGIN_PT_cloth(bpy.types.Panel):
    bl_label = "Cloth plug-in"
    bl_space_type = "PROPERTIES"
    bl_region_type = "WINDOW"
    bl_context = "physics"

    @classmethod
    def poll(cls, context):
        return context.object is not None and context.object.type == "MESH"

    def draw_header(self, context):
        self.layout.prop(context.object.cloth_plugin, "enabled", text="")

    def draw(self, context):
        layout = self.layout
        layout.use_property_split = True
        layout.use_property_decorate = False
        obj = context.object
        props = obj.cloth_plugin
        layout.active = props.enabled

        try:
            module = solver.module()
            layout.label(text=f"Module {module.identity}, version {module.version or 'unknown'}", icon="PLUGIN")
        except PluginError as error:
            _lines(layout.box(), str(error), icon="ERROR")
        if solver.is_scene(obj):
            layout.label(text=f"Scene {props.scene}, {props.count_i} x {props.count_j} points", icon="MESH_GRID")

        box = layout.box()
        box.label(text="Settings")
        row = box.row(align=True)
        row.prop(props, "settings_file", text="File")
        row.operator("cloth_plugin.load_settings", text="", icon="FILEBROWSER")
        if props.settings_file and props.settings_report:
            report = box.box()
            for line in props.settings_report.splitlines():
                report.label(text=line, icon="ERROR" if line.startswith("warning:") else "NONE")
        values = box.column()
        values.active = not props.settings_file
        values.prop(props, "k0")
        values.prop(props, "k1")
        values.prop(props, "c")
        values.prop(props, "method")

        layout.prop_search(props, "pin_group", obj, "vertex_groups")

        col = layout.column(align=True)
        col.prop(props, "frame_start")
        col.prop(props, "frame_end")
        col.prop(props, "substeps")
        layout.label(text=solver.speed_text(props, context.scene), icon="TIME")

        row = layout.row(align=True)
        row.operator("cloth_plugin.bake", text="Bake", icon="PHYSICS")
        row.operator("cloth_plugin.bake", text="From Current Frame").from_current_frame = True
        row.operator("cloth_plugin.free_bake", text="Free Bake", icon="TRASH")

        baked = cache.get(obj)
        problem = cache.unreadable(obj)
        if baked is not None:
            bake = baked.bake
            info = layout.column(align=True)
            info.label(
                text=f"Baked frames {baked.frame_start} to {baked.frame_end}, {baked.substeps} substeps, "
                f"{bake.step_of(-1)} steps",
                icon="CHECKMARK",
            )
            info.label(text=f"State hash {bake.state_hash()}; {cache.shown_path(baked.path)}")
            if bake.divergence:
                _lines(info, f"{bake.divergence}; likely cause: {bake.likely_cause}", icon="ERROR")
        elif problem:
            _lines(layout.box(), problem, icon="ERROR")
        else:
            layout.label(text="Not baked")


def _lines(layout, text, icon="NONE", width=70):
    """A long text as labels of about `width` characters."""
    words, line = text.split(), ""
    first = True
    for word in words:
        if line and len(line) + 1 + len(word) > width:
            layout.label(text=line, icon=icon if first else "BLANK1")
            line, first = word, False
        else:
            line = f"{line} {word}" if line else word
    if line:
        layout.label(text=line, icon=icon if first else "BLANK1")


classes = (CLOTH_PLUGIN_PT_cloth,)
