# SPDX-License-Identifier: MIT
"""Every scene with every method steps to cloth-host's state hash."""

import concurrent.futures

import pytest

import cloth
from conftest import EXAMPLE_SETTINGS, hash_after

STEPS = 60
# Small grids, and the sheet at its own size.
RUNS = [
    (scene, size, method)
    for scene, size in [("sheet", (9, 7)), ("cylinder", (9, 5)), ("sphere", (9, 7)), ("torus", (9, 6)), ("sheet", None)]
    for method in ("euler", "heun", "rk4")
]


@pytest.fixture(scope="module")
def host_hashes(cloth_host, tmp_path_factory):
    """cloth-host's hash after STEPS steps for every run, three at a time."""
    # The runs' folders first: making them is not for threads.
    outs = {case: tmp_path_factory.mktemp("host") for case in RUNS}

    def run(case):
        scene, size, method = case
        out = outs[case]
        arguments = ["--scene", scene, "--steps", str(STEPS), "--every", str(STEPS), "--method", method]
        arguments += ["--settings", str(EXAMPLE_SETTINGS)]
        if size:
            arguments += ["--size", f"{size[0]}x{size[1]}"]
        status, stdout, stderr = cloth_host(arguments, out)
        assert status == 0, stderr
        return hash_after(stdout)

    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        return dict(zip(RUNS, pool.map(run, RUNS)))


@pytest.mark.parametrize("case", RUNS, ids=[f"{s}-{'x'.join(map(str, z)) if z else 'own'}-{m}" for s, z, m in RUNS])
def test_scene_gives_cloth_hosts_state_hash(module, host_hashes, case):
    scene, size, method = case
    settings = module.load_settings(EXAMPLE_SETTINGS)
    settings.method = method
    sheet = cloth.Cloth.scene(scene, *(size or ()))
    module.step(sheet, settings, steps=STEPS)
    assert (sheet.steps, sheet.state_hash()) == host_hashes[case]


def test_scenes_are_listed_with_their_grids():
    scenes = cloth.scenes()
    assert list(scenes) == ["sheet", "cylinder", "sphere", "torus"]
    torus = cloth.Cloth.scene("torus")
    assert torus.grid_shape == (1, 65, 17) and torus.count == 64 * 16
    assert torus.pinned.sum() == 3 and torus.scene_name == "torus"
