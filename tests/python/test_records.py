# SPDX-License-Identifier: MIT
"""The package's records against the public header, byte for byte, and the
records a cloth and a grid hand to the module."""

import subprocess

import numpy as np
import pytest

import cloth
from conftest import program


@pytest.fixture(scope="module")
def header_layout():
    """{"Record.Field": (offset, size), "Record": size} from a C program
    compiled from the header."""
    out = subprocess.run([program("CLOTH_RECORD_LAYOUT")], capture_output=True, text=True, check=True).stdout
    layout = {}
    for line in out.splitlines():
        name, *numbers = line.split()
        layout[name] = tuple(int(n) for n in numbers) if len(numbers) > 1 else int(numbers[0])
    return layout


DTYPES = {
    "SpringLink": cloth.LINK,
    "ClothParticle": cloth.PARTICLE,
    "ClothSettings": cloth.SETTINGS,
    "SurfaceGrid": cloth.GRID_HEADER,
}


@pytest.mark.parametrize("record", sorted(DTYPES))
def test_dtype_matches_the_header(header_layout, record):
    dtype = DTYPES[record]
    assert dtype.itemsize == header_layout[record]
    fields = {key[len(record) + 1 :]: value for key, value in header_layout.items() if key.startswith(record + ".")}
    if record == "SurfaceGrid":
        # The points follow the header, a block of 257 slots per column.
        offset, size = fields.pop("Points")
        assert (offset, size) == (cloth.GRID_HEADER.itemsize, cloth.GRID_COLUMN.itemsize)
    assert sorted(dtype.names) == sorted(fields)
    for name, (offset, size) in fields.items():
        field, at = dtype.fields[name][:2]
        assert (at, field.itemsize) == (offset, size), name


def test_whole_records_match_the_header(header_layout):
    assert cloth.DBL3D.itemsize == header_layout["Dbl3D"] == 24
    assert cloth.grid_dtype(3).itemsize == header_layout["ClothGridBytes(3)"]
    array = cloth.host_array_dtype(5)
    assert array.fields["Count"][1:] == (header_layout["HostArray.Count"][0],)
    assert array.fields["Count"][0].itemsize == header_layout["HostArray.Count"][1]
    assert array.fields["Particles"][1] == header_layout["HostArray.Particles"][0]
    assert array.itemsize == 8 + 5 * header_layout["ClothParticle"]


def test_a_cloth_is_the_host_array_the_module_reads(module):
    sheet = cloth.Cloth.scene("sheet", 4, 3)
    whole = sheet.host_array.view(cloth.host_array_dtype(sheet.count))[0]
    assert whole["Count"] == sheet.count == 12
    assert np.shares_memory(whole["Particles"], sheet.particles)
    # Each particle's Links points at its own run of the cloth's link block.
    base = sheet.links.ctypes.data
    first = np.concatenate([[0], np.cumsum(sheet.link_counts)[:-1]])
    assert np.array_equal(sheet.particles["Links"], base + 16 * first)
    neighbours, rest = sheet.springs(5)
    assert np.array_equal(neighbours, np.sort(neighbours)) and len(neighbours) == sheet.link_counts[5]
    # pos and vel are views: a step shows through them without asking again.
    pos, vel = sheet.pos, sheet.vel
    assert np.shares_memory(pos, sheet.particles) and np.shares_memory(vel, sheet.particles)
    before = pos.copy()
    module.step(sheet, cloth.Settings(), steps=3)
    assert sheet.pos is pos and not np.array_equal(pos, before) and sheet.steps == 3
    assert not sheet.particles.flags.writeable and not sheet.links.flags.writeable


# Which particle each grid point shows, rows j of points i (write-back table).
GRIDS = [
    ("sphere", 5, 4, [[0] * 5, [1, 2, 3, 4, 1], [5, 6, 7, 8, 5], [9] * 5]),
    ("torus", 4, 3, [[0, 1, 2, 0], [3, 4, 5, 3], [0, 1, 2, 0]]),
    ("sheet", 3, 2, [[0, 1, 2], [3, 4, 5]]),
    ("cylinder", 4, 2, [[0, 1, 2, 0], [3, 4, 5, 3]]),
]


@pytest.mark.parametrize("kind, count_i, count_j, rows", GRIDS, ids=[g[0] for g in GRIDS])
def test_write_grid_fills_the_points(module, kind, count_i, count_j, rows):
    particles = 1 + max(max(row) for row in rows)
    start = np.arange(particles * 3, dtype=np.float64).reshape(particles, 3)
    mesh = cloth.Cloth.from_links(start, np.zeros(particles, int), [], [])
    grid = cloth.Grid(kind, count_i, count_j)
    assert grid.points.shape == (count_i, count_j, 3) and grid.required_particles == particles
    module.write_grid(grid, mesh)
    expected = np.array([[start[p] for p in row] for row in rows]).transpose(1, 0, 2)
    assert grid.points.tobytes() == np.ascontiguousarray(expected).tobytes()
    # Slots beyond count_j stay untouched.
    assert not grid._blocks[:, count_j:, :].any()


def test_the_module_says_its_version(module):
    host = subprocess.run([program("CLOTH_HOST_PROGRAM"), "--version"], capture_output=True, text=True, check=True)
    assert module.identity == cloth.IDENTITY == "Cloth,51"
    assert f"cloth-host {module.version}" == host.stdout.strip()
    # A module without the text says its version in a Windows version resource.
    from cloth._module import read_version

    resource = b"\0" * 7 + bytes.fromhex("bd04effe 00000100") + (2 << 16 | 3).to_bytes(4, "little")
    assert read_version(resource + (4 << 16).to_bytes(4, "little") + b"\0" * 8) == "2.3.4"
    assert read_version(b"no version here") is None


def test_the_binaries_lie_beside_the_package_or_in_a_folder_of_the_platform(monkeypatch, tmp_path):
    from cloth import _kit

    assert _kit.binaries() == _kit.HERE and cloth.Module().path.parent == _kit.HERE  # as the build stages them
    for system, machine, tag in [("linux", "x86_64", "linux-x86_64"), ("win32", "AMD64", "windows-x86_64")]:
        monkeypatch.setattr(_kit.sys, "platform", system)
        monkeypatch.setattr(_kit.platform, "machine", lambda machine=machine: machine)
        assert _kit.platform_tag() == tag
    # A package that carries several platforms' binaries (the Blender add-on).
    monkeypatch.setattr(_kit, "HERE", tmp_path)
    assert _kit.binaries() == tmp_path / "windows-x86_64"
