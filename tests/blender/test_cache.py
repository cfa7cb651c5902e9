# SPDX-License-Identifier: MIT
"""The bake of a mesh of one's own and its cache: pins held bit for bit,
a cancelled or failed bake that changes nothing, baking on from a frame,
the cache kept beside the .blend and shown again after reopening, export
through Blender's own MDD, PC2 and OBJ exporters, and a Cycles render."""

import errno
import glob
import os
import pathlib
import struct
import sys
import tempfile

import bpy
import numpy as np

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import harness  # noqa: E402
from harness import check  # noqa: E402

ZIP = harness.arguments()[0]
FOLDER = pathlib.Path(tempfile.mkdtemp(prefix="cloth-blender-"))
harness.install(ZIP)
addon = sys.modules[harness.ADDON]
cloth = addon.cloth


def in_object(obj, operator, **arguments):
    with bpy.context.temp_override(object=obj, active_object=obj, selected_objects=[obj]):
        return operator(**arguments)


def own_mesh(name="Own"):
    """A quad grid of 13 x 10 vertices, pinned along one edge."""
    bpy.ops.mesh.primitive_grid_add(x_subdivisions=12, y_subdivisions=9, size=2.0)
    obj = bpy.context.object
    obj.name = name
    co = harness.mesh_positions(obj)
    pins = np.flatnonzero(co[:, 1] == co[:, 1].max())
    obj.vertex_groups.new(name="Hem").add(pins.tolist(), 1.0, "REPLACE")
    props = obj.cloth_plugin
    props.enabled, props.pin_group = True, "Hem"
    props.k0, props.k1, props.c, props.method = 5.0, 0.05, 0.5, "HEUN"
    props.frame_start, props.frame_end, props.substeps = 1, 41, 8
    return obj, pins


def cache_files():
    return sorted(os.listdir(bpy.path.abspath("//cloth_cache")))


def pins_hold_and_a_bake_goes_on_from_a_frame():
    harness.fresh_file(FOLDER, "own.blend")
    obj, pins = own_mesh()
    start = harness.mesh_positions(obj).copy()
    in_object(obj, bpy.ops.cloth_plugin.bake)
    baked = addon.cache.get(obj).bake
    held = all(harness.same_bits(baked.pos[k, pins], baked.pos[0, pins]) for k in range(baked.frames + 1))
    check(held and baked.pos.shape == (41, 130, 3), "the pinned vertices keep their positions bit for bit")
    check(harness.same_bits(baked.pos[0], start.astype(np.float64)), "frame 1 is the mesh as it was")
    bpy.context.scene.frame_set(41)
    shown = harness.mesh_positions(obj)
    check(harness.same_bits(shown[pins], start[pins]), "the mesh's pinned vertices are where they were")
    check(bool((shown[:, 2] < -0.1).any()), "the rest falls")

    # From frame 25 on to frame 61: one long bake's bits.
    obj.cloth_plugin.frame_end = 61
    bpy.context.scene.frame_set(25)
    in_object(obj, bpy.ops.cloth_plugin.bake, from_current_frame=True)
    joined = addon.cache.get(obj).bake
    settings = cloth.Settings(k0=5.0, k1=0.05, c=0.5, method="heun")
    long = cloth.bake(baked.cloth_at(0), settings, 60, 8, addon.solver.module())
    check(harness.same_bits(joined.pos, long.pos) and harness.same_bits(joined.vel, long.vel),
          "baked on from frame 25, the frames are those of one long bake")
    saved = np.load(bpy.path.abspath("//cloth_cache/Own.npz"))
    check(harness.same_bits(saved["pos"], long.pos) and str(saved["state_hash"]) == long.state_hash(),
          "and so is the cache file")


def a_cancelled_or_failed_bake_changes_nothing():
    obj = bpy.data.objects["Own"]
    path = bpy.path.abspath("//cloth_cache/Own.npz")
    before = pathlib.Path(path).read_bytes()
    kept = addon.cache.get(obj)
    bpy.context.scene.frame_set(30)
    shown = harness.mesh_positions(obj).copy()
    obj.cloth_plugin.method = "RK4"

    # Esc: the operator drops its job after some frames.
    job = addon.solver.BakeJob(bpy.context.scene, obj)
    job.advance(0.0)
    job.advance(0.0)
    check(0 < job.done < job.frames, f"the job baked {job.done} of {job.frames} frames before Esc")
    del job
    check(pathlib.Path(path).read_bytes() == before and addon.cache.get(obj) is kept, "cancelled: the cache is as it was")
    check(harness.same_bits(harness.mesh_positions(obj), shown), "cancelled: the mesh is as it was")

    # A disk that fills up half-way through writing the new cache.
    save = cloth.Bake.save

    def half(self, file, extra=None):
        file.write(b"PK\x03\x04 half a bake")
        raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

    cloth.Bake.save = half
    try:
        error = harness.operator_error(lambda: in_object(obj, bpy.ops.cloth_plugin.bake))
    finally:
        cloth.Bake.save = save
    check(error is not None and "cannot write the bake" in error and "No space left" in error, f"reported: {error}")
    check(pathlib.Path(path).read_bytes() == before and cache_files() == ["Own.npz"],
          f"failed: the cache file is whole and alone: {cache_files()}")
    check(addon.cache.get(obj) is kept, "failed: the bake in memory is as it was")


def the_cache_is_kept_beside_the_blend_and_shown_again():
    # A bake of an unsaved file stays in memory until it is saved.
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.preferences.addon_enable(module=harness.ADDON)
    bpy.ops.cloth_plugin.add_scene(scene="SHEET")
    sheet = bpy.context.object
    sheet.cloth_plugin.frame_start, sheet.cloth_plugin.frame_end = 1, 201
    bpy.ops.cloth_plugin.load_settings(filepath=str(harness.EXAMPLE_SETTINGS))
    in_object(sheet, bpy.ops.cloth_plugin.bake)
    check(addon.cache.get(sheet).path is None, "unsaved: the bake is in memory")
    path = FOLDER / "sheet.blend"
    bpy.ops.wm.save_as_mainfile(filepath=str(path))
    cache = FOLDER / "cloth_cache" / "Sheet.npz"
    check(cache.is_file(), "saved: the bake is written beside the .blend")

    bpy.ops.wm.open_mainfile(filepath=str(path))
    sheet = bpy.data.objects["Sheet"]
    check(addon.cache.get(sheet) is not None, "reopened: the bake is loaded")
    bpy.context.scene.frame_set(100)
    expected = np.load(cache)["pos"][99].astype(np.float32)
    check(harness.same_bits(harness.mesh_positions(sheet), expected), "scrubbed to frame 100: frame 100's positions")
    shown = harness.draw_panel(sheet)
    check(all(text in shown for text in ("Module Cloth,51, version", "Scene sheet, 33 x 25 points",
                                          "0.040 s a frame, 0.96x real time at 24 fps",
                                          "Baked frames 1 to 201, 8 substeps, 1600 steps",
                                          "State hash 65ca6c29c4d17fbc; //cloth_cache/Sheet.npz", "ClothK1")),
          f"the panel shows the module, the scene, the speed, the bake and the settings report:\n{shown}")


def exporters_write_the_bake():
    sheet = bpy.data.objects["Sheet"]
    pos = addon.cache.get(sheet).bake.pos
    bpy.ops.preferences.addon_enable(module="io_shape_mdd")
    bpy.ops.preferences.addon_enable(module="io_export_pc2")
    mdd = FOLDER / "sheet.mdd"
    in_object(sheet, bpy.ops.export_shape.mdd, filepath=str(mdd), frame_start=1, frame_end=201)
    data = mdd.read_bytes()
    frames, points = struct.unpack_from(">2i", data)
    body = np.frombuffer(data, ">f4", offset=8 + 4 * frames).reshape(frames, points, 3)
    check((frames, points) == (201, 825), f"the MDD file has 201 frames of 825 points: {frames}, {points}")
    # Equal as numbers: the exporters apply the object's matrix, which
    # turns a -0.0 into 0.0.
    check(np.array_equal(body.astype(np.float32), pos.astype(np.float32)),
          "every MDD frame is the bake's positions, rounded to float32")
    pc2 = FOLDER / "sheet.pc2"
    in_object(sheet, bpy.ops.export_shape.pc2, filepath=str(pc2), range_start=1, range_end=201, rot_x90=False)
    data = pc2.read_bytes()
    points, start, rate, samples = struct.unpack_from("<iffi", data, 16)
    body = np.frombuffer(data, "<f4", offset=32).reshape(samples, points, 3)
    check(data[:12] == b"POINTCACHE2\0" and np.array_equal(body.astype(np.float32), pos.astype(np.float32)),
          f"every PC2 frame is the bake's, rounded to float32 ({samples} frames)")
    (FOLDER / "obj").mkdir()
    in_object(sheet, bpy.ops.wm.obj_export, filepath=str(FOLDER / "obj" / "sheet.obj"), export_animation=True,
              start_frame=99, end_frame=100, export_selected_objects=False, forward_axis="Y", up_axis="Z")
    written = sorted(os.path.basename(name) for name in glob.glob(str(FOLDER / "obj" / "sheet*.obj")))
    lines = open(FOLDER / "obj" / "sheet100.obj").read().splitlines()
    vertices = np.array([line.split()[1:] for line in lines if line.startswith("v ")], np.float64)
    check(written == ["sheet100.obj", "sheet99.obj"] and np.abs(vertices - pos[99]).max() < 1e-6,
          f"an OBJ per frame, frame 100 the bake's to OBJ's six decimals: {written}")


def cycles_renders_the_cloth():
    scene = bpy.context.scene
    scene.frame_set(201)
    camera = bpy.data.objects.new("Camera", bpy.data.cameras.new("Camera"))
    scene.collection.objects.link(camera)
    camera.location = (0.0, -3.0, -0.5)
    camera.rotation_euler = (np.radians(90.0), 0.0, 0.0)
    scene.camera = camera
    sun = bpy.data.objects.new("Sun", bpy.data.lights.new("Sun", "SUN"))
    scene.collection.objects.link(sun)
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = 4
    scene.cycles.use_denoising = False
    scene.render.resolution_x, scene.render.resolution_y, scene.render.resolution_percentage = 64, 48, 100
    scene.render.film_transparent = True
    scene.render.image_settings.color_mode = "RGBA"
    scene.render.filepath = str(FOLDER / "render.png")
    bpy.ops.render.render(write_still=True)
    image = bpy.data.images.load(str(FOLDER / "render.png"))
    pixels = np.array(image.pixels[:]).reshape(-1, 4)
    covered = float((pixels[:, 3] > 0.5).mean())
    check(0.05 < covered < 0.9 and pixels[pixels[:, 3] > 0.5, :3].max() > 0.05,
          f"the render shows the cloth: {covered:.0%} of the pixels, lit")


harness.run(
    pins_hold_and_a_bake_goes_on_from_a_frame,
    a_cancelled_or_failed_bake_changes_nothing,
    the_cache_is_kept_beside_the_blend_and_shown_again,
    exporters_write_the_bake,
    cycles_renders_the_cloth,
)
