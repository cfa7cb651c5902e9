# SPDX-License-Identifier: MIT
"""Bad input gets a report in Blender's UI (an ERROR report, which Blender
raises as RuntimeError to a script), never a crash, and never a cache
written or changed."""

import pathlib
import re
import sys
import tempfile

import bpy
import numpy as np

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import harness  # noqa: E402
from harness import check  # noqa: E402

ZIP = harness.arguments()[0]
FOLDER = pathlib.Path(tempfile.mkdtemp(prefix="cloth-blender-"))
installed = harness.install(ZIP)
addon = sys.modules[harness.ADDON]
DIVERGING = FOLDER / "diverging.ini"
DIVERGING.write_text("[Setup]\nClothC=-40\n")


def in_object(obj, operator, **arguments):
    with bpy.context.temp_override(object=obj, active_object=obj, selected_objects=[obj]):
        return operator(**arguments)


def mesh(name, vertices, faces, edges=()):
    data = bpy.data.meshes.new(name)
    data.from_pydata(vertices, list(edges), faces)
    obj = bpy.data.objects.new(name, data)
    bpy.context.scene.collection.objects.link(obj)
    props = obj.cloth_plugin
    props.enabled, props.frame_start, props.frame_end, props.substeps = True, 1, 11, 4
    return obj


def grid(name, extra=(), merged=False):
    """A 4 x 3 quad grid, with extra vertices, or vertex 1 moved onto 0."""
    vertices = [(i * 0.1, j * 0.1, 0.0) for j in range(3) for i in range(4)] + list(extra)
    if merged:
        vertices[1] = vertices[0]
    faces = [(i + 4 * j, i + 1 + 4 * j, i + 5 + 4 * j, i + 4 + 4 * j) for j in range(2) for i in range(3)]
    return mesh(name, vertices, faces)


def bake(obj, **arguments):
    return lambda: in_object(obj, bpy.ops.cloth_plugin.bake, **arguments)


def without_module(call):
    """The call, with the add-on's Cloth.kzm gone meanwhile."""
    module = installed / "cloth" / "linux-x86_64" / "Cloth.kzm"
    hidden = module.with_name("Cloth.kzm.away")

    def run():
        module.rename(hidden)
        try:
            call()
        finally:
            hidden.rename(module)

    return run


def setting(obj, **values):
    for name, value in values.items():
        setattr(obj.cloth_plugin, name, value)
    return obj


def diverging_sheet():
    bpy.ops.cloth_plugin.add_scene(scene="SHEET", count_i=9, count_j=7)
    sheet = bpy.context.object
    sheet.name = "Diverging"
    sheet.cloth_plugin.frame_start, sheet.cloth_plugin.frame_end, sheet.cloth_plugin.substeps = 1, 41, 8
    in_object(sheet, bpy.ops.cloth_plugin.bake)  # a good bake first, which must stay
    sheet.cloth_plugin.settings_file = str(DIVERGING)
    return sheet


def cloth_hosts_divergence():
    """What cloth-host says of the same sheet and settings."""
    import subprocess

    done = subprocess.run(
        [harness.os.environ["CLOTH_HOST_PROGRAM"], "--out", str(FOLDER / "host"), "--size", "9x7", "--steps", "320",
         "--every", "320", "--settings", str(DIVERGING)], capture_output=True, text=True, timeout=600)
    warning = re.search(r"cloth-host: warning: (the cloth diverged at step \d+: .*); the run goes on", done.stderr)
    cause = re.search(r"likely cause: (.*)", done.stdout)
    return f"{warning.group(1)}; likely cause: {cause.group(1)}"


def bad_input_is_reported_and_writes_nothing():
    harness.fresh_file(FOLDER, "bad.blend")
    expected_divergence = cloth_hosts_divergence()
    # (what, the call, the objects whose cache must be as before, a text the report holds)
    cases = [
        ("a mesh with no faces", lambda: mesh("Edges", [(0, 0, 0), (1, 0, 0), (1, 1, 0)], [], [(0, 1), (1, 2)]),
         bake, '"Edges" has no faces'),
        ("loose vertices", lambda: grid("Loose", extra=[(2.0, 2.0, 0.0), (3.0, 2.0, 0.0)]), bake,
         '"Loose" has 2 loose vertices, in no face (vertex 12 the first)'),
        ("zero-length edges", lambda: grid("Short", merged=True), bake,
         '"Short" has 1 edges of zero length (vertices 0 and 1 the first)'),
        ("a pin group that does not exist", lambda: setting(grid("Pins"), pin_group="Hem"), bake,
         '"Pins" has no vertex group "Hem" to pin'),
        ("a settings file that does not exist", lambda: grid("Missing"),
         lambda obj: lambda: in_object(obj, bpy.ops.cloth_plugin.load_settings, filepath=str(FOLDER / "no.ini")),
         "the settings file cannot be read: settings file"),
        ("a settings file that is a folder", lambda: setting(grid("Folder"), settings_file=str(FOLDER)), bake,
         "is not a file"),
        ("a missing module, baking", lambda: grid("Moduleless"), lambda obj: without_module(bake(obj)),
         "the module Cloth.kzm is missing from the add-on"),
        ("a missing module, adding a scene", lambda: None,
         lambda obj: without_module(lambda: bpy.ops.cloth_plugin.add_scene(scene="TORUS")),
         "the module Cloth.kzm is missing from the add-on"),
        ("a scene grid too tall", lambda: None, lambda obj: lambda: bpy.ops.cloth_plugin.add_scene(count_j=300),
         "257"),
        ("a diverging bake", diverging_sheet, bake, expected_divergence),
        ("the plug-in off", lambda: setting(grid("Off"), enabled=False), bake, "the Cloth plug-in is off"),
        ("no frames to bake", lambda: setting(grid("Frameless"), frame_end=1), bake, "holds no frame to bake"),
        ("two objects for one cache file", lambda: (grid("Twin:1"), grid("Twin/1"))[1], bake,
         '"Twin/1" and "Twin:1" would share the cache file Twin_1.npz'),
        ("going on without a bake", lambda: grid("Unbaked"), lambda obj: bake(obj, from_current_frame=True),
         '"Unbaked" has no bake to go on from'),
    ]
    for what, make, call, expected in cases:
        obj = make()
        cache_dir = pathlib.Path(bpy.path.abspath("//cloth_cache"))
        before = {p.name: p.read_bytes() for p in cache_dir.iterdir()} if cache_dir.exists() else {}
        objects = len(bpy.data.objects)
        error = harness.operator_error(call(obj))
        after = {p.name: p.read_bytes() for p in cache_dir.iterdir()} if cache_dir.exists() else {}
        check(error is not None and expected in error, f"{what}: {error}")
        check(after == before and len(bpy.data.objects) == objects, f"{what}: no cache and no object written")


def a_settings_file_with_mistakes_loads_with_cloth_hosts_warnings():
    obj = grid("Warned")
    ini = FOLDER / "mistakes.ini"
    ini.write_text("[Setup]\nClothK1=0,05\nClothKO=3\nClothC\n")
    in_object(obj, bpy.ops.cloth_plugin.load_settings, filepath=str(ini))
    expected = str(addon.cloth.settings_report(ini, addon.solver.module()))
    report = obj.cloth_plugin.settings_report
    check(report == expected and report.count("warning:") == 3,
          f"the panel keeps the package's settings report, cloth-host's three warnings:\n{report}")
    check(obj.cloth_plugin.k1 == 5.0 and obj.cloth_plugin.settings_file == str(ini),
          "K1 shows the default the module kept; the file is kept for the bakes")


def an_unreadable_cache_is_said_in_the_panel_and_names_stay_inside_the_folder():
    (FOLDER / "names").mkdir()
    harness.fresh_file(FOLDER / "names", "names.blend")
    obj = grid("a/../../b:c")
    in_object(obj, bpy.ops.cloth_plugin.bake)
    files = sorted(p.name for p in (FOLDER / "names" / "cloth_cache").iterdir())
    check(files == ["a_.._.._b_c.npz"], f"an object's name makes one file inside cloth_cache: {files}")
    (FOLDER / "names" / "cloth_cache" / "a_.._.._b_c.npz").write_bytes(b"PK\x03\x04 not a bake")
    bpy.ops.wm.save_mainfile()
    bpy.ops.wm.open_mainfile(filepath=str(FOLDER / "names" / "names.blend"))
    obj = bpy.data.objects["a/../../b:c"]
    problem = addon.cache.unreadable(obj)
    check(addon.cache.get(obj) is None and problem is not None and "cannot be read" in problem,
          f"a cache file that is not a bake is said, not shown: {problem}")
    error = harness.operator_error(bake(obj, from_current_frame=True))
    check(error is not None and "has no bake to go on from" in error, f"and it is not baked on from: {error}")
    check(np.allclose(harness.mesh_positions(obj)[:, 2], 0.0), "the mesh stays as it is")
    module = installed / "cloth" / "linux-x86_64" / "Cloth.kzm"
    module.rename(module.with_name("Cloth.kzm.away"))
    try:
        shown = harness.draw_panel(obj)
    finally:
        module.with_name("Cloth.kzm.away").rename(module)
    check("cannot be read" in shown and "Cloth.kzm is missing" in shown and "Not baked" not in shown,
          f"the panel says what went wrong:\n{shown}")


harness.run(bad_input_is_reported_and_writes_nothing,
            a_settings_file_with_mistakes_loads_with_cloth_hosts_warnings,
            an_unreadable_cache_is_said_in_the_panel_and_names_stay_inside_the_folder)
