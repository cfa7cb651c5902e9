# SPDX-License-Identifier: MIT
"""Renders docs/blender-sheet.png: cloth-host's sheet, added and baked by
the add-on (200 frames of 8 steps with the example settings), at its last
frame, in Cycles on the CPU.

    blender -b --factory-startup --python blender/picture.py -- ADDON_ZIP OUTPUT.png

(with BLENDER_USER_SCRIPTS set to a folder of its own, as
tests/blender/RunBlender.cmake does; EXTRA gives the output there)."""

import math
import os
import sys
import tempfile

import bpy

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "blender"))
import harness  # noqa: E402

ZIP, OUTPUT = harness.arguments()[:2]
harness.install(ZIP)
harness.fresh_file(tempfile.mkdtemp(prefix="cloth-picture-"))
scene = bpy.context.scene

bpy.ops.cloth_plugin.add_scene(scene="SHEET")
sheet = bpy.context.object
sheet.cloth_plugin.frame_start, sheet.cloth_plugin.frame_end = 1, 201
bpy.ops.cloth_plugin.load_settings(filepath=str(harness.EXAMPLE_SETTINGS))
bpy.ops.cloth_plugin.bake()
scene.frame_end = 201
scene.frame_set(201)

cloth_material = bpy.data.materials.new("Cloth")
cloth_material.use_nodes = True
shader = cloth_material.node_tree.nodes["Principled BSDF"]
shader.inputs["Base Color"].default_value = (0.62, 0.12, 0.10, 1.0)
shader.inputs["Roughness"].default_value = 0.8
shader.inputs["Sheen"].default_value = 0.6
sheet.data.materials.append(cloth_material)
sheet.modifiers.new("Smooth", "SUBSURF").levels = 1

bpy.ops.mesh.primitive_plane_add(size=12.0, location=(0.0, 0.0, -1.35))
floor_material = bpy.data.materials.new("Floor")
floor_material.use_nodes = True
floor_material.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = (0.55, 0.55, 0.52, 1.0)
bpy.context.object.data.materials.append(floor_material)

camera = bpy.data.objects.new("Camera", bpy.data.cameras.new("Camera"))
scene.collection.objects.link(camera)
camera.location = (2.2, -3.6, 0.6)
camera.data.lens = 50.0
target = bpy.data.objects.new("Target", None)
target.location = (0.0, -0.3, -0.6)
scene.collection.objects.link(target)
aim = camera.constraints.new("TRACK_TO")
aim.target, aim.track_axis, aim.up_axis = target, "TRACK_NEGATIVE_Z", "UP_Y"
scene.camera = camera
sun = bpy.data.objects.new("Sun", bpy.data.lights.new("Sun", "SUN"))
sun.data.energy = 4.5
sun.data.angle = math.radians(8.0)
sun.rotation_euler = (math.radians(40.0), math.radians(15.0), math.radians(-60.0))
scene.collection.objects.link(sun)
world = bpy.data.worlds.new("World")
world.use_nodes = True
world.node_tree.nodes["Background"].inputs["Color"].default_value = (0.75, 0.8, 0.9, 1.0)
world.node_tree.nodes["Background"].inputs["Strength"].default_value = 0.35
scene.world = world

scene.render.engine = "CYCLES"
scene.cycles.device = "CPU"
scene.cycles.samples = 96
scene.cycles.use_denoising = False
scene.render.resolution_x, scene.render.resolution_y, scene.render.resolution_percentage = 560, 360, 100
scene.render.image_settings.file_format = "PNG"
scene.render.image_settings.color_mode = "RGB"
scene.render.image_settings.compression = 100
scene.render.filepath = os.path.abspath(OUTPUT)
bpy.ops.render.render(write_still=True)
