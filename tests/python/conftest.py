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
