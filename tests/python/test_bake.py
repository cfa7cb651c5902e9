# SPDX-License-Identifier: MIT
"""Bakes: frames of substeps, saved and continued to the same bits, and a
cloth that blows up reported as cloth-host reports it."""

import re
import warnings

import numpy as np
import pytest

import cloth
from conftest import EXAMPLE_SETTINGS


def bits(array):
    return np.ascontiguousarray(array).view(np.uint64)


def test_a_bake_keeps_every_frame_and_leaves_its_cloth_alone(module):
    sheet = cloth.Cloth.scene("sheet", 9, 7)
    before = sheet.particles.tobytes()
    settings = module.load_settings(EXAMPLE_SETTINGS)
    baked = cloth.bake(sheet, settings, frames=4, steps_per_frame=3)
    assert baked.pos.shape == baked.vel.shape == (5, sheet.count, 3) and baked.pos.dtype == np.float64
    assert sheet.particles.tobytes() == before and sheet.steps == 0
    # Frame 0 is the start; frame k the state after 3 k steps.
    assert np.array_equal(bits(baked.pos[0]), bits(sheet.pos))
    module.step(sheet, settings, steps=6)
    assert np.array_equal(bits(baked.pos[2]), bits(sheet.pos)) and np.array_equal(bits(baked.vel[2]), bits(sheet.vel))
    assert baked.step_of(2) == 6 and baked.state_hash(2) == sheet.state_hash()
    assert baked.divergence is None and baked.module_version == module.version


@pytest.mark.parametrize("frame", [0, 3, 7])
def test_a_bake_continued_from_a_saved_frame_matches_one_long_bake(module, tmp_path, frame):
    settings = cloth.Settings(k0=20.0, k1=2.5, c=0.5, method="heun")
    long = cloth.bake(cloth.Cloth.scene("torus", 9, 6), settings, frames=10, steps_per_frame=4, module=module)
    cloth.bake(cloth.Cloth.scene("torus", 9, 6), settings, frames=7, steps_per_frame=4).save(tmp_path / "first.npz")
    saved = cloth.Bake.load(tmp_path / "first.npz")
    rest = saved.continue_from(frame, frames=10 - frame)
    assert np.array_equal(bits(rest.pos), bits(long.pos[frame:]))
    assert np.array_equal(bits(rest.vel), bits(long.vel[frame:]))
    assert rest.first_step == 4 * frame and rest.state_hash() == long.state_hash()
    assert rest.settings == settings and saved.cloth_at(frame).grid_shape == (1, 9, 6)


DIVERGING = "[Setup]\nClothC=-40\n"


def test_a_cloth_that_blows_up_is_reported_as_cloth_host_reports_it(module, cloth_host, tmp_path):
    ini = tmp_path / "diverging.ini"
    ini.write_text(DIVERGING)
    status, stdout, stderr = cloth_host(
        ["--size", "9x7", "--steps", "300", "--every", "300", "--settings", str(ini)], tmp_path / "out"
    )
    assert status == 3
    printed = re.search(r"cloth-host: warning: (the cloth diverged at step \d+: .*); the run goes on", stderr)
    cause = re.search(r"likely cause: (.*)", stdout)

    settings = module.load_settings(ini)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        baked = cloth.bake(cloth.Cloth.scene("sheet", 9, 7), settings, frames=30, steps_per_frame=10)
    assert baked.divergence == printed.group(1)
    assert baked.likely_cause == cause.group(1) == cloth.likely_cause(settings)
    assert [w.category for w in caught] == [cloth.DivergenceWarning]
    assert str(caught[0].message).startswith(printed.group(1))
    # Stepped live, a watch of its own says the same at the same step.
    live = cloth.Cloth.scene("sheet", 9, 7)
    watch = cloth.DivergenceWatch(live)
    said = None
    while said is None and live.steps < 300:
        module.step(live, settings)
        said = watch.check(live)
    assert (said, watch.step, watch.message) == (printed.group(1), baked.diverged_at, said)
    assert watch.check(live) is None
    with pytest.raises(cloth.DivergenceError) as raised:
        cloth.bake(cloth.Cloth.scene("sheet", 9, 7), settings, frames=30, steps_per_frame=10, divergence="raise")
    assert raised.value.step == baked.diverged_at
    assert str(raised.value) == f"{printed.group(1)}; likely cause: {cause.group(1)}"
