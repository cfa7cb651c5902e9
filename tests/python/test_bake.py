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


def test_a_baking_in_chunks_and_a_joined_bake_match_one_long_bake(module, tmp_path):
    settings = cloth.Settings(k1=0.05, c=0.5, method="rk4")
    long = cloth.bake(cloth.Cloth.scene("sphere", 9, 7), settings, frames=9, steps_per_frame=3)
    baking = cloth.Baking(cloth.Cloth.scene("sphere", 9, 7), settings, frames=9, steps_per_frame=3)
    assert [baking.advance(chunk) for chunk in (0, 4, 1, 100)] == [0, 4, 5, 9] and baking.finished
    assert np.array_equal(bits(baking.bake.pos), bits(long.pos)) and np.array_equal(bits(baking.bake.vel), bits(long.vel))
    # Into the caller's arrays (a sweep gives Zarr's), frame by frame.
    pos, vel = (np.memmap(tmp_path / name, np.float64, "w+", shape=long.pos.shape) for name in ("pos", "vel"))
    into = cloth.Baking(cloth.Cloth.scene("sphere", 9, 7), settings, frames=9, steps_per_frame=3, pos=pos, vel=vel)
    into.advance(2)
    assert np.array_equal(bits(pos[:3]), bits(long.pos[:3])) and not pos[3:].any()
    into.advance()
    assert into.bake.pos is pos and into.bake.vel is vel and into.bake.state_hash() == long.state_hash()
    assert np.array_equal(bits(pos), bits(long.pos)) and np.array_equal(bits(vel), bits(long.vel))
    for given, error in (
        ({"pos": pos}, TypeError),
        ({"pos": pos, "vel": vel[:-1]}, ValueError),
        ({"pos": pos, "vel": vel.astype(np.float32)}, ValueError),
    ):
        with pytest.raises(error, match="pos and vel go together|vel must be a float64 array of shape"):
            cloth.Baking(cloth.Cloth.scene("sphere", 9, 7), settings, frames=9, steps_per_frame=3, **given)
    # Frames 0 to 5 of a shorter bake, then its continuation from frame 5;
    # saved with a host's own fields beside it, which come back as extra.
    short = cloth.bake(cloth.Cloth.scene("sphere", 9, 7), settings, frames=6, steps_per_frame=3)
    joined = short.join(5, short.continue_from(5, frames=4))
    joined.save(tmp_path / "joined.npz", extra={"substeps": np.int64(3), "state_hash": np.str_(long.state_hash())})
    loaded = cloth.Bake.load(tmp_path / "joined.npz")
    assert np.array_equal(bits(loaded.pos), bits(long.pos)) and np.array_equal(bits(loaded.vel), bits(long.vel))
    assert int(loaded.extra["substeps"]) == 3 and str(loaded.extra["state_hash"]) == loaded.state_hash()
    with pytest.raises(ValueError, match="does not continue this one from frame 4"):
        short.join(4, short.continue_from(5, frames=1))
    with pytest.raises(ValueError, match="may not be named pos"):
        short.save(tmp_path / "clash.npz", extra={"pos": np.zeros(1)})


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
