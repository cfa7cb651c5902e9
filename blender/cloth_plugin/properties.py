# SPDX-License-Identifier: MIT
"""obj.cloth_plugin: what the panel shows and a bake reads."""

import bpy
from bpy.props import BoolProperty, EnumProperty, FloatProperty, IntProperty, StringProperty


class ClothPluginProperties(bpy.types.PropertyGroup):
    enabled: BoolProperty(
        name="Cloth plug-in",
        description="Make this mesh a cloth of the Cloth plug-in: its bake drives the mesh's vertices",
        default=False,
    )
    k0: FloatProperty(
        name="K0",
        description="Stiffness of a spring longer than its rest length (ClothK0)",
        default=5.0,
        soft_min=0.0,
        soft_max=200.0,
        precision=4,
    )
    k1: FloatProperty(
        name="K1",
        description="Stiffness of a spring not longer than its rest length (ClothK1): low, and the cloth folds",
        default=5.0,
        soft_min=0.0,
        soft_max=200.0,
        precision=4,
    )
    c: FloatProperty(
        name="C",
        description="Damping: C times the velocity is taken off the acceleration (ClothC)",
        default=1.0,
        soft_min=0.0,
        soft_max=50.0,
        precision=4,
    )
    method: EnumProperty(
        name="Method",
        description="How a step integrates (ClothMethod)",
        items=(
            ("EULER", "Semi-implicit Euler", "One force evaluation a step (ClothMethod 0)"),
            ("HEUN", "Heun", "Two force evaluations a step (ClothMethod 1)"),
            ("RK4", "Runge-Kutta 4", "Four force evaluations a step (ClothMethod 2)"),
        ),
        default="EULER",
    )
    settings_file: StringProperty(
        name="Settings File",
        description="An INI file whose [Setup] section the module reads at every bake, in place of K0, K1, C "
        "and the method; empty: the values above",
        subtype="FILE_PATH",
        default="",
    )
    settings_report: StringProperty(
        name="Settings Report",
        description="What the module took from the settings file when it was last loaded",
        default="",
        options={"HIDDEN"},
    )
    pin_group: StringProperty(
        name="Pin Group",
        description="Vertex group whose vertices (weight above 0) stay where they are",
        default="",
    )
    frame_start: IntProperty(
        name="Start",
        description="The frame that holds the start state",
        default=1,
    )
    frame_end: IntProperty(
        name="End",
        description="The last frame baked",
        default=250,
    )
    substeps: IntProperty(
        name="Substeps",
        description="Time steps of 0.005 s from one frame to the next",
        default=8,
        min=1,
        soft_max=100,
    )
    # Set by add_scene: which of cloth-host's scenes the mesh shows.
    scene: StringProperty(name="Scene", default="", options={"HIDDEN"})
    count_i: IntProperty(name="Points along i", default=0, options={"HIDDEN"})
    count_j: IntProperty(name="Points along j", default=0, options={"HIDDEN"})
    scene_particles: IntProperty(name="Particles", default=0, options={"HIDDEN"})
