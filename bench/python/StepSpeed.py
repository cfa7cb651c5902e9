# SPDX-License-Identifier: MIT
"""Stepping the default sheet from Python against cloth-host.

cloth-host's default run (the sheet, 33 x 25, the example settings file:
Runge-Kutta 4) prints how many steps per second its calls of the step made.
This steps the same cloth with the same settings from Python, through the
package, as one call of module.step(steps=N), as N calls of one step each
(a Python loop), and as a bake of N / 8 frames of 8 steps, and prints the
time per step of each beside cloth-host's, with their ratio (goal: within
1.10 times). The runs take turns, `--rounds` rounds of them, each of
`--steps` steps from the start, and the table takes the fastest round of
each and the median (other work on the machine slows a run down, never
speeds it up; short rounds are more often left alone).

    PYTHONPATH=build/linux-release/python /usr/bin/python3 bench/python/StepSpeed.py \\
        --host build/linux-release/bin/cloth-host [--rounds 20] [--steps 200]

scripts/bench-python.sh builds what it needs and runs it so.
"""

import argparse
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

import cloth

SOURCE = pathlib.Path(__file__).resolve().parents[2]
GOAL = 1.10


def host_seconds_per_step(host, steps, settings, out):
    done = subprocess.run(
        [host, "--steps", str(steps), "--every", str(steps), "--settings", str(settings), "--out", str(out)],
        capture_output=True,
        text=True,
        check=True,
    )
    found = re.search(r"steps per second", done.stdout) and re.search(r", ([\d,]+) steps per second", done.stdout)
    if not found:
        sys.exit(f"cloth-host printed no steps per second:\n{done.stdout}")
    hashed = re.search(r"state hash after \d+ steps: ([0-9a-f]{16})", done.stdout).group(1)
    return 1.0 / int(found.group(1).replace(",", "")), hashed


def python_runs(module, settings, steps):
    """Seconds per step of each way of stepping from Python, and the hash."""
    times = {}
    sheet = cloth.Cloth.scene("sheet")
    began = time.perf_counter()
    module.step(sheet, settings, steps=steps)
    times["module.step(steps=N)"] = (time.perf_counter() - began) / steps
    hashed = sheet.state_hash()

    sheet = cloth.Cloth.scene("sheet")
    began = time.perf_counter()
    for _ in range(steps):
        module.step(sheet, settings)
    times["N calls of module.step"] = (time.perf_counter() - began) / steps
    if sheet.state_hash() != hashed:
        sys.exit("the Python loop stepped to another state")

    frames = steps // 8
    sheet = cloth.Cloth.scene("sheet")
    began = time.perf_counter()
    baked = cloth.bake(sheet, settings, frames, 8, module=module)
    times[f"cloth.bake({frames} frames of 8)"] = (time.perf_counter() - began) / (frames * 8)
    if frames * 8 == steps and baked.state_hash() != hashed:
        sys.exit("the bake stepped to another state")
    return times, hashed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--host", required=True, help="the cloth-host program")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--steps", type=int, default=200)
    parser.add_argument("--settings", default=str(SOURCE / "host" / "scenes" / "cloth.ini"))
    arguments = parser.parse_args()

    module = cloth.Module()
    settings = module.load_settings(arguments.settings)
    rounds = {}
    with tempfile.TemporaryDirectory() as out:
        for _ in range(arguments.rounds):
            host, host_hash = host_seconds_per_step(arguments.host, arguments.steps, arguments.settings, out)
            rounds.setdefault("cloth-host", []).append(host)
            runs, python_hash = python_runs(module, settings, arguments.steps)
            if python_hash != host_hash:
                sys.exit(f"cloth-host hashed {host_hash}, Python {python_hash}: not the same run")
            for name, seconds in runs.items():
                rounds.setdefault(name, []).append(seconds)

    best = {name: min(times) for name, times in rounds.items()}
    median = {name: statistics.median(times) for name, times in rounds.items()}
    print(
        f"Default sheet (33 x 25, {settings.method_name}), {arguments.rounds} rounds of {arguments.steps} steps; "
        f"module {module.version}, state hash after them {host_hash}\n"
    )
    print("| stepping | us per step, fastest | steps per second | time / cloth-host's | median us | median / cloth-host's |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, seconds in best.items():
        print(
            f"| {name} | {seconds * 1e6:.1f} | {1 / seconds:,.0f} | {seconds / best['cloth-host']:.3f} "
            f"| {median[name] * 1e6:.1f} | {median[name] / median['cloth-host']:.3f} |"
        )
    ratio = best["module.step(steps=N)"] / best["cloth-host"]
    print(f"\n{'met' if ratio <= GOAL else 'NOT MET'}    module.step within {GOAL:.2f} times cloth-host: {ratio:.3f}")


if __name__ == "__main__":
    main()
