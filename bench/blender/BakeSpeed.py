# SPDX-License-Identifier: MIT
"""Baking and scrubbing in Blender, against cloth-host.

Baking: cloth-host's default run (the sheet, 33 x 25, the example settings
file: Runge-Kutta 4, 1600 steps) prints how many steps per second its calls
of the step made. The add-on bakes the same sheet as 200 frames of 8 steps
(bpy.ops.cloth_plugin.bake, from a script: to the end before it returns),
and every round checks that both reach the same state hash. Shown per step:
the bake's stepping (the frames made, the divergence watch after every
step), and the whole operator (that, plus building the cloth and writing
the cache file beside the .blend). Goal: the bake within 1.2 times
cloth-host's time per step. The table takes the fastest round of each and
the median (other work on the machine slows a run, never speeds it up).

Scrubbing: a bake of the sheet at 257 x 129 points (33153 particles),
shown frame after frame with scene.frame_set, in order and at random, as
the timeline does while it is dragged. Goal: 30 frames a second or more.

    blender -b --factory-startup --python BakeSpeed.py -- ADDON_ZIP [--rounds R]

scripts/bench-blender.sh builds what it needs and runs it so.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import bpy
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "blender"))
import harness  # noqa: E402

GOAL_BAKE = 1.2
GOAL_FPS = 30.0


def host_seconds_per_step(out):
    done = subprocess.run(
        [os.environ["CLOTH_HOST_PROGRAM"], "--every", "1600", "--settings", str(harness.EXAMPLE_SETTINGS), "--out", out],
        capture_output=True,
        text=True,
        check=True,
    )
    rate = re.search(r", ([\d,]+) steps per second", done.stdout).group(1)
    hashed = re.search(r"state hash after \d+ steps: ([0-9a-f]{16})", done.stdout).group(1)
    return 1.0 / int(rate.replace(",", "")), hashed


def blender_bake(sheet, addon):
    """Seconds per step of module.step in Blender, of the bake's stepping
    (fresh memory for its frames, and memory touched before), of the whole
    operator; and the bake's hash."""
    module = addon.solver.module()
    settings, _ = addon.solver.settings_of(sheet.cloth_plugin)
    plain = addon.cloth.Cloth.scene("sheet")
    began = time.perf_counter()
    module.step(plain, settings, steps=1600)
    stepped = time.perf_counter() - began
    job = addon.solver.BakeJob(bpy.context.scene, sheet)
    began = time.perf_counter()
    job.advance()
    stepping = time.perf_counter() - began
    steps = job.frames * 8
    job = addon.solver.BakeJob(bpy.context.scene, sheet)
    job.baking.bake.pos.fill(0.0)
    job.baking.bake.vel.fill(0.0)
    began = time.perf_counter()
    job.advance()
    touched = time.perf_counter() - began
    began = time.perf_counter()
    with bpy.context.temp_override(object=sheet, active_object=sheet):
        bpy.ops.cloth_plugin.bake()
    whole = time.perf_counter() - began
    per_step = [seconds / steps for seconds in (stepped, stepping, touched, whole)]
    return per_step, addon.cache.get(sheet).bake.state_hash()


def row(name, times, reference):
    fastest, median = min(times), statistics.median(times)
    return (
        f"| {name} | {fastest * 1e6:.1f} | {fastest / min(reference):.3f} | {median * 1e6:.1f} | "
        f"{median / statistics.median(reference):.3f} |"
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("addon")
    parser.add_argument("--rounds", type=int, default=10)
    options = parser.parse_args(harness.arguments())
    harness.install(options.addon)
    addon = sys.modules[harness.ADDON]
    folder = tempfile.mkdtemp(prefix="cloth-bench-")
    harness.fresh_file(folder)

    bpy.ops.cloth_plugin.add_scene(scene="SHEET")
    sheet = bpy.context.object
    sheet.cloth_plugin.frame_start, sheet.cloth_plugin.frame_end, sheet.cloth_plugin.substeps = 1, 201, 8
    bpy.ops.cloth_plugin.load_settings(filepath=str(harness.EXAMPLE_SETTINGS))
    host, stepped, stepping, touched, whole = [], [], [], [], []
    for round_ in range(options.rounds):
        seconds, host_hash = host_seconds_per_step(os.path.join(folder, f"host-{round_}"))
        ours, our_hash = blender_bake(sheet, addon)
        if our_hash != host_hash:
            sys.exit(f"the bake ends on {our_hash}, cloth-host on {host_hash}")
        host.append(seconds)
        for times, value in zip((stepped, stepping, touched, whole), ours):
            times.append(value)
    print(f"\nBaking the default sheet, {options.rounds} rounds of 1600 steps (200 frames of 8), state hash {host_hash}\n")
    print("| baking | µs per step, fastest | time / cloth-host's | median µs | median / cloth-host's |")
    print("|---|---:|---:|---:|---:|")
    print(row("cloth-host (its calls of the step)", host, host))
    print(row("`module.step(steps=1600)` in Blender", stepped, host))
    print(row("the add-on's bake (stepping, frames, watch)", stepping, host))
    print(row("the same, its frames' memory touched before", touched, host))
    print(row("`bpy.ops.cloth_plugin.bake` (and the cache file)", whole, host))

    bpy.ops.cloth_plugin.add_scene(scene="SHEET", count_i=257, count_j=129)
    large = bpy.context.object
    props = large.cloth_plugin
    props.frame_start, props.frame_end, props.substeps, props.method = 1, 101, 4, "EULER"
    props.k1, props.c = 0.05, 0.5
    began = time.perf_counter()
    with bpy.context.temp_override(object=large, active_object=large):
        bpy.ops.cloth_plugin.bake()
    baked = time.perf_counter() - began
    sheet.cloth_plugin.enabled = False  # the large sheet alone
    scene = bpy.context.scene
    order = {"in order": list(range(1, 102)), "at random": list(np.random.default_rng(1).permutation(np.arange(1, 102)))}
    print(f"\nScrubbing a bake of 257 x 129 points ({len(large.data.vertices)} particles, 100 frames of 4 steps, "
          f"baked in {baked:.1f} s), frame_set in background mode\n")
    print("| frames | frames per second, best of rounds | median |")
    print("|---|---:|---:|")
    worst = None
    for name, frames in order.items():
        rates = []
        for _ in range(max(3, options.rounds // 2)):
            began = time.perf_counter()
            for frame in frames:
                scene.frame_set(int(frame))
            rates.append(len(frames) / (time.perf_counter() - began))
        shown = harness.mesh_positions(large)
        expected = addon.cache.get(large).bake.pos[int(frames[-1]) - 1].astype(np.float32)
        if not harness.same_bits(shown, expected):
            sys.exit("the scrubbed mesh does not show its frame")
        print(f"| {name} | {max(rates):.1f} | {statistics.median(rates):.1f} |")
        worst = statistics.median(rates) if worst is None else min(worst, statistics.median(rates))

    ratio = min(stepping) / min(host)
    print(f"\n{'met' if ratio <= GOAL_BAKE else 'NOT MET'}    the bake within {GOAL_BAKE:.2f} times cloth-host: {ratio:.3f}")
    print(f"{'met' if worst >= GOAL_FPS else 'NOT MET'}    scrubbing at {GOAL_FPS:.0f} frames a second or more: "
          f"{worst:.1f} (the slower median)")


main()
