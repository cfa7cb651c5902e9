# SPDX-License-Identifier: MIT
"""Bad input, refused with a clear exception before the module sees it."""

import os
import pathlib
import re

import numpy as np
import pytest

import cloth

SQUARE = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """Files that are not the module."""
    folder = tmp_path_factory.mktemp("bad")
    module_bytes = pathlib.Path(cloth.default_module().path).read_bytes()
    (folder / "half.kzm").write_bytes(module_bytes[: len(module_bytes) // 2])
    (folder / "text.kzm").write_text("not a module\n")
    np.savez(folder / "other.npz", numbers=np.arange(3))
    return folder


def fake(variable):
    def open_fake(_):
        path = os.environ.get(variable)
        if not path:
            pytest.skip(f"{variable} is not set (CTest sets it)")
        return cloth.Module(path)

    return open_fake


def sheet(_=None):
    return cloth.Cloth.scene("sheet", 3, 2)


CASES = [
    # Module files
    ("missing module", lambda f: cloth.Module(f / "none.kzm"), FileNotFoundError, r"module .*none\.kzm does not exist"),
    ("folder as module", lambda f: cloth.Module(f), cloth.ModuleError, r"is a folder, not a Cloth\.kzm file"),
    ("half a module", lambda f: cloth.Module(f / "half.kzm"), cloth.ModuleError,
     r"half\.kzm is incomplete \(a partial copy or download\?\): truncated: its .* end at byte \d+ but the file has"),
    ("text as module", lambda f: cloth.Module(f / "text.kzm"), cloth.ModuleError, r"cannot load module .*text\.kzm: "),
    ("another library", fake("CLOTH_NOT_CLOTH_MODULE"), cloth.ModuleError,
     r"is not the Cloth plug-in: it does not export PluginNameQX7"),
    ("another plug-in", fake("CLOTH_OTHER_PLUGIN_MODULE"), cloth.ModuleError,
     r'is not the Cloth plug-in: it answers "Other,7" instead of "Cloth,51"'),
    # Cloths from their springs
    ("link outside", lambda f: cloth.Cloth.from_links(SQUARE, [1, 2, 0, 0], [1, 0, 9], [1.0, 1.0, 1.0]),
     ValueError, r"link 2 \(of particle 1\) names particle 9, outside the 4 particles"),
    ("negative link", lambda f: cloth.Cloth.from_links(SQUARE, [1, 0, 0, 0], [-1], [1.0]),
     ValueError, r"link 0 \(of particle 0\) names particle -1, outside the 4 particles"),
    ("links miscounted", lambda f: cloth.Cloth.from_links(SQUARE, [2, 0, 0, 0], [1], [1.0]),
     ValueError, r"the link counts add up to 2 links, but link_index has 1 and rest_length 1"),
    ("counts per particle", lambda f: cloth.Cloth.from_links(SQUARE, [0, 0, 0], [], []),
     ValueError, r"link_counts has 3 entries for 4 particles"),
    ("negative count", lambda f: cloth.Cloth.from_links(SQUARE, [-1, 1, 0, 0], [0], [1.0]),
     ValueError, r"link_counts must lie between 0 and 2147483647"),
    ("count beyond int32", lambda f: cloth.Cloth.from_links(SQUARE, [2**31, 0, 0, 0], [], []),
     ValueError, r"link_counts must lie between 0 and 2147483647"),
    ("flat positions", lambda f: cloth.Cloth.from_links([(0, 0), (1, 0)], [0, 0], [], []),
     ValueError, r"positions must have shape \(N, 3\), not \(2, 2\)"),
    ("velocities for others", lambda f: cloth.Cloth.from_links(SQUARE, [0] * 4, [], [], velocities=[(0, 0, 0)]),
     ValueError, r"velocities has 1 rows for 4 particles"),
    ("fractional index", lambda f: cloth.Cloth.from_links(SQUARE, [1, 0, 0, 0], [1.5], [1.0]),
     ValueError, r"link_index must hold whole numbers, not float64"),
    # Meshes
    ("face vertex outside", lambda f: cloth.Cloth.from_mesh(SQUARE, [(0, 1, 2, 4)]),
     ValueError, r"face 0 names vertex 4, outside the 4 vertices"),
    ("face of two", lambda f: cloth.Cloth.from_mesh(SQUARE, [(0, 1, 2), (2, 3)]),
     ValueError, r"face 1 has 2 vertices; a face needs at least three"),
    ("vertex twice", lambda f: cloth.Cloth.from_mesh(SQUARE, [(0, 1, 2, 1)]), ValueError, r"face 0 names vertex 1 twice"),
    ("faces not lists", lambda f: cloth.Cloth.from_mesh(SQUARE, 3), TypeError, r"faces must be a sequence of faces"),
    ("face of floats", lambda f: cloth.Cloth.from_mesh(SQUARE, [(0, 1, 2.5)]),
     ValueError, r"face 0 holds 2\.5, not a vertex index"),
    ("pin outside", lambda f: cloth.Cloth.from_mesh(SQUARE, [(0, 1, 2, 3)], pinned=[7]),
     ValueError, r"pinned index 7 is outside the 4 particles"),
    ("pin mask short", lambda f: cloth.Cloth.from_mesh(SQUARE, [(0, 1, 2, 3)], pinned=np.ones(3, bool)),
     ValueError, r"pinned as a mask must have 4 entries, not shape \(3,\)"),
    # Scenes
    ("unknown scene", lambda f: cloth.Cloth.scene("cape"), ValueError,
     r'unknown scene "cape" \(the scenes are sheet, cylinder, sphere, torus\)'),
    ("scene too small", lambda f: cloth.Cloth.scene("sphere", 3, 2), ValueError,
     r"size 3x2: the sphere needs at least 4x3 grid points"),
    ("scene too wide", lambda f: cloth.Cloth.scene("sheet", 40, 300), ValueError,
     r"size 40x300: a grid holds at most 257 points along j"),
    ("count beyond int32", lambda f: cloth.Cloth.scene("sheet", 2**31, 2), ValueError,
     r"count_i 2147483648 is beyond a signed 32-bit number"),
    ("no constructor", lambda f: cloth.Cloth(), TypeError, r"build a cloth with Cloth\.scene, Cloth\.from_mesh"),
    # Settings
    ("unknown method", lambda f: cloth.Settings(method="rk5"), ValueError,
     r'method "rk5" is not euler, heun, rk4 or a whole number'),
    ("method as real", lambda f: cloth.Settings(method=2.0), TypeError, r"method must be a whole number, not float"),
    ("t0 beyond int32", lambda f: cloth.Settings(t0=2**31), ValueError, r"t0 2147483648 is beyond a signed 32-bit"),
    ("k0 as text", lambda f: cloth.Settings(k0="5"), TypeError, r"k0 must be a number, not str"),
    ("settings missing", lambda f: cloth.default_module().load_settings(f / "none.ini"), FileNotFoundError,
     r"settings file .*none\.ini does not exist"),
    # Grids and steps
    ("grid kind", lambda f: cloth.Grid("hexagon", 3, 3), ValueError,
     r'grid kind "hexagon" is not sphere, torus, sheet or cylinder'),
    ("grid kind number", lambda f: cloth.Grid(4, 3, 3), ValueError, r"grid kind 4 is not 0 \(sphere\)"),
    ("grid too tall", lambda f: cloth.Grid("sheet", 3, 258), ValueError,
     r"count_j 258: a grid holds at most 257 points along j"),
    ("grid empty", lambda f: cloth.Grid("sheet", 0, 3), ValueError, r"a grid needs at least one point along i and j"),
    ("grid too big for cloth", lambda f: cloth.default_module().write_grid(cloth.Grid("torus", 5, 4), sheet()),
     ValueError, r"a torus grid of 5 x 4 points shows 12 particles; the cloth has 6"),
    ("negative steps", lambda f: cloth.default_module().step(sheet(), cloth.Settings(), steps=-1), ValueError,
     r"steps must be 0 or more, not -1"),
    ("fractional steps", lambda f: cloth.default_module().step(sheet(), cloth.Settings(), steps=1.5), TypeError,
     r"steps must be a whole number, not float"),
    ("settings as dict", lambda f: cloth.default_module().step(sheet(), {"k0": 5.0}), TypeError,
     r"settings must be a cloth\.Settings, not dict"),
    # Bakes
    ("negative frames", lambda f: cloth.bake(sheet(), cloth.Settings(), -1, 8), ValueError,
     r"frames must be 0 or more, not -1"),
    ("no substeps", lambda f: cloth.bake(sheet(), cloth.Settings(), 3, 0), ValueError,
     r"steps_per_frame must be 1 or more, not 0"),
    ("divergence choice", lambda f: cloth.bake(sheet(), cloth.Settings(), 3, 8, divergence="maybe"), ValueError,
     r"divergence must be one of warn, raise, ignore, not 'maybe'"),
    ("not a bake", lambda f: cloth.Bake.load(f / "other.npz"), ValueError, r"other\.npz is not a saved bake: it lacks"),
]


@pytest.mark.parametrize("action, error, message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_input_is_refused_with_its_message(files, action, error, message):
    with pytest.raises(error) as raised:
        action(files)
    assert re.search(message, str(raised.value)), str(raised.value)


def test_nan_is_the_modules_affair(module):
    # Not an error: a NaN position flows through the step as the module's rules say.
    piece = cloth.Cloth.from_mesh([(0, 0, 0), (1, 0, 0), (float("nan"), 1, 0)], [(0, 1, 2)])
    module.step(piece, cloth.Settings(), steps=2)
    assert np.isnan(piece.pos[2]).all() and np.isnan(piece.pos[0]).any()
