# SPDX-License-Identifier: MIT
"""What the Blender tests share. Each test is one headless Blender run:

    blender -b --factory-startup --python-exit-code 1 --python test_x.py -- ZIP

It installs the add-on from ZIP (into the user scripts folder that CTest
points BLENDER_USER_SCRIPTS at), runs its checks, prints each one and ends
Blender with status 1 if any failed."""

import concurrent.futures
import os
import pathlib
import subprocess
import sys
import tempfile
import traceback

import bpy
import numpy as np

SOURCE = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE_SETTINGS = SOURCE / "host" / "scenes" / "cloth.ini"
ADDON = "cloth_plugin"


def arguments():
    """The arguments after Blender's "--"."""
    return sys.argv[sys.argv.index("--") + 1 :] if "--" in sys.argv else []


def install(zip_path, version=None):
    """Installs the add-on from its zip and enables it; checks that it
    registered: its operators, its panel, obj.cloth_plugin, and a module of
    this platform that says the identity (and the version, if given)."""
    scripts = os.environ.get("BLENDER_USER_SCRIPTS")
    if not scripts:
        raise SystemExit("BLENDER_USER_SCRIPTS must name a folder of the test's own (CTest sets it)")
    bpy.ops.preferences.addon_install(filepath=str(zip_path), overwrite=True)
    bpy.ops.preferences.addon_enable(module=ADDON)
    installed = pathlib.Path(bpy.utils.user_resource("SCRIPTS", path="addons")) / ADDON
    check(installed.is_dir() and str(installed).startswith(scripts), f"the add-on is installed in {installed}")
    for name in ("add_scene", "bake", "free_bake", "load_settings"):
        check(hasattr(bpy.ops.cloth_plugin, name) and getattr(bpy.ops.cloth_plugin, name).idname() != "",
              f"bpy.ops.cloth_plugin.{name} is registered")
    check(hasattr(bpy.types, "CLOTH_PLUGIN_PT_cloth"), "the panel is registered")
    check(hasattr(bpy.types.Object, "cloth_plugin"), "obj.cloth_plugin is registered")
    addon = sys.modules[ADDON]
    module = addon.solver.module()
    check(module.identity == "Cloth,51", f"the module answers {module.identity}")
    check(module.path.parent.name == "linux-x86_64", f"the module for this platform is loaded: {module.path}")
    if version is not None:
        check(module.version == version, f"the module says version {module.version}")
        check(addon.bl_info["version"] == tuple(int(v) for v in version.split(".")),
              f"bl_info says version {addon.bl_info['version']}")
    return installed


_failures = []


def check(condition, what):
    print(f"  {'ok ' if condition else 'FAIL'} {what}", flush=True)
    if not condition:
        _failures.append(what)


def run(*tests):
    """Runs the test functions; ends Blender with status 1 on a failure."""
    for test in tests:
        print(f"== {test.__name__}", flush=True)
        try:
            test()
        except Exception:  # a test that breaks is a failure, and the others still run
            traceback.print_exc()
            _failures.append(f"{test.__name__} raised")
    if _failures:
        print(f"{len(_failures)} checks failed:", *_failures, sep="\n  ", flush=True)
        sys.stdout.flush()
        os._exit(1)
    print("all checks passed", flush=True)


def fresh_file(folder, name="test.blend"):
    """An empty scene (no cube, camera or light), saved in the folder so
    that bakes go beside it."""
    bpy.ops.wm.read_factory_settings(use_empty=True)
    bpy.ops.preferences.addon_enable(module=ADDON)
    path = pathlib.Path(folder) / name
    bpy.ops.wm.save_as_mainfile(filepath=str(path))
    return path


def cloth_host(arguments, out):
    """Runs cloth-host (CTest names it in CLOTH_HOST_PROGRAM); returns its
    "state hash after N steps" as (N, hash)."""
    program = os.environ["CLOTH_HOST_PROGRAM"]
    done = subprocess.run([program, "--out", str(out), *arguments], capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        raise RuntimeError(f"cloth-host {' '.join(arguments)} failed ({done.returncode}):\n{done.stderr}")
    for line in done.stdout.splitlines():
        line = line.strip()
        if line.startswith("state hash after "):
            words = line.split()
            return int(words[3]), words[-1]
    raise RuntimeError(f"no state hash in cloth-host's output:\n{done.stdout}")


def cloth_host_hashes(runs):
    """cloth-host's hashes for several runs ({key: arguments}), three at a time."""
    folder = tempfile.mkdtemp(prefix="cloth-host-")
    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        futures = {key: pool.submit(cloth_host, args, os.path.join(folder, key)) for key, args in runs.items()}
        return {key: future.result() for key, future in futures.items()}


def mesh_positions(obj):
    co = np.empty(len(obj.data.vertices) * 3, np.float32)
    obj.data.vertices.foreach_get("co", co)
    return co.reshape(-1, 3)


def bits(array):
    array = np.ascontiguousarray(array)
    return array.view(np.uint64 if array.dtype == np.float64 else np.uint32)


def same_bits(a, b):
    return a.shape == b.shape and a.dtype == b.dtype and np.array_equal(bits(a), bits(b))


def operator_error(call):
    """The ERROR report of an operator called from Python (Blender raises it
    as RuntimeError), or None when it reported none."""
    try:
        call()
    except RuntimeError as error:
        return str(error)
    return None


class _Layout:
    """Stands in for Blender's UILayout (which background mode lacks) to
    draw a panel: records the labels, checks the icons and the properties."""

    def __init__(self, texts):
        self.texts = texts
        self.active = True
        self.use_property_split = False
        self.use_property_decorate = False

    def _icon(self, icon):
        items = bpy.types.UILayout.bl_rna.functions["label"].parameters["icon"].enum_items
        if icon not in items:
            raise AssertionError(f"no icon {icon}")

    def label(self, text="", icon="NONE"):
        self._icon(icon)
        self.texts.append(text)

    def prop(self, data, name, text=None, icon="NONE"):
        self._icon(icon)
        if name not in data.bl_rna.properties:
            raise AssertionError(f"no property {name}")

    def prop_search(self, data, name, search_data, search_name):
        self.prop(data, name)

    def operator(self, idname, text="", icon="NONE"):
        self._icon(icon)
        category, name = idname.split(".")
        if not hasattr(getattr(bpy.ops, category), name):
            raise AssertionError(f"no operator {idname}")
        return type("Properties", (), {})()

    def box(self):
        return self

    def row(self, align=False):
        return self

    def column(self, align=False):
        return self


def draw_panel(obj):
    """The texts that the panel "Cloth plug-in" shows for an object, one
    after another (a long text's lines joined again)."""
    panel = sys.modules[ADDON].ui.CLOTH_PLUGIN_PT_cloth
    texts = []
    holder = type("Panel", (), {"layout": _Layout(texts)})()
    with bpy.context.temp_override(object=obj, active_object=obj):
        if not panel.poll(bpy.context):
            raise AssertionError(f"the panel is not shown for {obj.name}")
        panel.draw(holder, bpy.context)
        panel.draw_header(holder, bpy.context)
    return " ".join(texts)
