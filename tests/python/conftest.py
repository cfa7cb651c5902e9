# SPDX-License-Identifier: MIT
"""What the Python tests share: the package's module, the programs CTest
hands over, and small cloths."""

import os
import pathlib
import subprocess

import pytest

import cloth

SOURCE = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE_SETTINGS = SOURCE / "host" / "scenes" / "cloth.ini"


def program(variable):
    """A program's path from the environment CTest sets, or a skip."""
    path = os.environ.get(variable, "")
    if not path:
        pytest.skip(f"{variable} is not set (CTest sets it)")
    return path


@pytest.fixture(scope="session")
def module():
    return cloth.Module()


@pytest.fixture(scope="session")
def cloth_host():
    """Runs cloth-host with the given arguments; its output folder is
    temporary. Returns (exit status, stdout, stderr)."""
    path = program("CLOTH_HOST_PROGRAM")

    def run(arguments, out):
        done = subprocess.run(
            [path, "--out", str(out), *arguments], capture_output=True, text=True, timeout=600, check=False
        )
        return done.returncode, done.stdout, done.stderr

    return run


def hash_after(stdout):
    """The "state hash after N steps" that cloth-host printed, with N."""
    for line in stdout.splitlines():
        line = line.strip()
        if line.startswith("state hash after "):
            words = line.split()
            return int(words[3]), words[-1]
    raise AssertionError(f"no state hash in cloth-host's output:\n{stdout}")


# A sweep of 16 small jobs (2 x 2 x 2 x 2), for the Dask tests.
SWEEP_16 = {
    "scene": "sheet",
    "size": [9, 7],
    "frames": 6,
    "substeps": 5,
    "k0": [5.0, 20.0],
    "k1": [0.05, 2.5],
    "c": [0.5, 1.0],
    "method": ["rk4", "heun"],
}


def bits(array):
    """An array's float64 values as their bit patterns."""
    import numpy as np

    return np.ascontiguousarray(array, dtype=np.float64).view(np.uint64)


def check_groups(out, spec):
    """Every job of the spec has its group in out/bakes.zarr, once, equal bit
    for bit to a serial bake with its settings; no temporary group is left.
    Returns the spec's jobs."""
    import zarr

    template = cloth.SweepSpec(spec).cloth()
    jobs = cloth.SweepSpec(spec).jobs(template, cloth.default_module().version)
    bakes = zarr.open_group(str(out / "bakes.zarr"), mode="r")
    assert sorted(bakes.group_keys()) == sorted(job.name for job in jobs)
    assert sorted(p.name for p in (out / "bakes.zarr").iterdir()) == sorted([".zgroup"] + [job.name for job in jobs])
    assert not (out / ".partial").exists()
    for job in jobs:
        group = bakes[job.name]
        serial = cloth.bake(template, job.settings, job.frames, job.substeps)
        assert group["pos"].shape == serial.pos.shape == (job.frames + 1, template.count, 3)
        assert (bits(group["pos"][:]) == bits(serial.pos)).all(), job
        assert (bits(group["vel"][:]) == bits(serial.vel)).all(), job
        attributes = group.attrs.asdict()
        assert attributes["state_hash"] == serial.state_hash()
        assert attributes["steps"] == job.frames * job.substeps
        assert attributes["module_version"] == cloth.default_module().version
        fields = ("k0", "k1", "c", "t0", "method")
        assert cloth.Settings(**{key: attributes["settings"][key] for key in fields}) == job.settings
    return jobs


def read_manifest(out):
    import csv

    with open(out / "manifest.csv", newline="", encoding="utf-8") as opened:
        return list(csv.DictReader(opened))


def toml_text(spec):
    """A spec dict as TOML (its values are texts, numbers and lists of them,
    which JSON writes as TOML does)."""
    import json

    return "".join(f"{key} = {json.dumps(value)}\n" for key, value in spec.items())


def tree(folder):
    """Every file and folder below `folder`: bytes (None for a folder), modes
    and times, to show that a run changed nothing."""
    found = {}
    for path in sorted(folder.rglob("*")):
        stat = path.lstat()
        found[str(path.relative_to(folder))] = (
            None if path.is_dir() else path.read_bytes(),
            stat.st_mode,
            stat.st_mtime_ns,
        )
    return found
