# SPDX-License-Identifier: MIT
"""The add-on installs from its zip and registers; cloth-host's scenes,
added and baked in Blender, end on cloth-host's state hashes."""

import sys
import tempfile

import bpy
import numpy as np

sys.path.insert(0, __file__.rsplit("/", 1)[0])
import harness  # noqa: E402
from harness import check  # noqa: E402

ZIP = harness.arguments()[0]
FOLDER = tempfile.mkdtemp(prefix="cloth-blender-")
SETTINGS = str(harness.EXAMPLE_SETTINGS)
# 200 frames of 8 steps: cloth-host's 1600 steps.
RUNS = {
    "sheet-rk4": ["--scene", "sheet"],
    "sheet-euler": ["--scene", "sheet", "--method", "euler"],
    "cylinder": ["--scene", "cylinder"],
    "sphere": ["--scene", "sphere"],
    "torus": ["--scene", "torus"],
}


def installs_and_registers():
    harness.install(ZIP)


def bake(obj):
    props = obj.cloth_plugin
    props.frame_start, props.frame_end, props.substeps = 1, 201, 8
    with bpy.context.temp_override(object=obj, active_object=obj):
        bpy.ops.cloth_plugin.bake()
    return sys.modules[harness.ADDON].cache.get(obj)


def scenes_end_on_cloth_hosts_hashes():
    hosts = harness.cloth_host_hashes({key: args + ["--settings", SETTINGS, "--every", "1600"] for key, args in RUNS.items()})
    harness.fresh_file(FOLDER)

    bpy.ops.cloth_plugin.add_scene(scene="SHEET", count_i=33, count_j=25)
    sheet = bpy.context.object
    check(sheet.name == "Sheet" and len(sheet.data.vertices) == 825, "the sheet has a vertex per particle")
    check(not sheet.data.validate(verbose=False), "the sheet's mesh is valid")
    bpy.ops.cloth_plugin.load_settings(filepath=SETTINGS)
    props = sheet.cloth_plugin
    check((props.method, props.settings_file) == ("RK4", SETTINGS), "load_settings keeps the file and its method")
    check(np.isclose(props.k1, 0.05) and np.isclose(props.c, 0.5), "load_settings fills K1 and C")
    check("ClothK1" in props.settings_report and '"5e-2" -> 0.05' in props.settings_report,
          f"the report shows each key's text and value:\n{props.settings_report}")
    baked = bake(sheet)
    check((baked.bake.step_of(-1), baked.bake.state_hash()) == hosts["sheet-rk4"],
          f"the sheet, Runge-Kutta 4: {baked.bake.state_hash()}, cloth-host {hosts['sheet-rk4']}")
    saved = np.load(bpy.path.abspath("//cloth_cache/Sheet.npz"))
    check(saved["pos"].shape == saved["vel"].shape == (201, 825, 3) and saved["pos"].dtype == np.float64,
          f"the cache holds pos and vel, 201 x 825 x 3 float64: {saved['pos'].shape}")
    check((int(saved["substeps"]), str(saved["state_hash"])) == (8, hosts["sheet-rk4"][1]),
          "the cache holds the substeps and the state hash")
    check(saved["settings"].tobytes() == baked.bake.settings.record.tobytes(), "the cache holds the settings")
    bpy.context.scene.frame_set(201)
    check(harness.same_bits(harness.mesh_positions(sheet), baked.bake.pos[-1].astype(np.float32)),
          "the mesh shows the last frame")

    # Euler from the panel's values: 0.05 typed is the settings file's 5e-2.
    props.settings_file = ""
    props.k0, props.k1, props.c, props.method = 5.0, 0.05, 0.5, "EULER"
    baked = bake(sheet)
    check((baked.bake.step_of(-1), baked.bake.state_hash()) == hosts["sheet-euler"],
          f"the sheet, semi-implicit Euler: {baked.bake.state_hash()}, cloth-host {hosts['sheet-euler']}")

    for name in ("cylinder", "sphere", "torus"):
        bpy.ops.cloth_plugin.add_scene(scene=name.upper())
        obj = bpy.context.object
        bpy.ops.cloth_plugin.load_settings(filepath=SETTINGS)
        check(not obj.data.validate(verbose=False) and len(obj.data.vertices) == obj.cloth_plugin.scene_particles,
              f"the {name}'s mesh is valid, a vertex per particle")
        baked = bake(obj)
        check((baked.bake.step_of(-1), baked.bake.state_hash()) == hosts[name],
              f"the {name}: {baked.bake.state_hash()}, cloth-host {hosts[name]}")
        bpy.context.scene.frame_set(150)
        shown = harness.mesh_positions(obj)
        check(harness.same_bits(shown, baked.bake.pos[149].astype(np.float32)), f"the {name} shows frame 150")
    closed = [o for o in bpy.data.objects if o.name.startswith(("Sphere", "Torus"))]
    for obj in closed:
        edges = {}
        for polygon in obj.data.polygons:
            for key in polygon.edge_keys:
                edges[key] = edges.get(key, 0) + 1
        check(set(edges.values()) == {2}, f"{obj.name} is closed: every edge between two faces")


harness.run(installs_and_registers, scenes_end_on_cloth_hosts_hashes)
