# SPDX-License-Identifier: MIT
"""Sweeps on a local Dask cluster of four worker processes: every job baked
once and bit for bit as a serial bake, a worker killed while it bakes, a
failed job reported while the rest go on, a second run that changes nothing;
and the spec, the job names and the rename that completes a job."""

import logging
import os
import signal
import subprocess
import sys
import threading
import time

import distributed
import numpy as np
import pytest

import cloth
from cloth import _sweep
from conftest import SWEEP_16, bits, check_groups, read_manifest, toml_text, tree

# Debian's Tornado and Dask of 2022.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def client(tmp_path_factory):
    cluster = distributed.LocalCluster(
        n_workers=4,
        threads_per_worker=1,
        processes=True,
        dashboard_address=None,
        silence_logs=logging.CRITICAL,
        local_directory=str(tmp_path_factory.mktemp("dask")),
    )
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


def run_cli(*arguments):
    return subprocess.run(
        [sys.executable, "-m", "cloth", "sweep", *map(str, arguments)],
        capture_output=True,
        text=True,
        timeout=600,
        check=False,
    )


def test_four_workers_bake_every_job_as_a_serial_bake_and_a_second_run_changes_no_byte(client, tmp_path):
    out = tmp_path / "out"
    result = cloth.sweep(SWEEP_16, out, client=client, progress=False)
    assert len(client.scheduler_info()["workers"]) == 4
    assert result.ok and len(result.baked) == 16 and not result.skipped
    jobs = check_groups(out, SWEEP_16)

    rows = read_manifest(out)
    assert [row["job"] for row in rows] == [job.name for job in jobs]
    assert [row["state_hash"] for row in rows] == [result.results[job.name]["state_hash"] for job in jobs]
    assert {key: rows[1][key] for key in ("scene", "count_i", "count_j", "particles", "frames", "substeps")} == {
        "scene": "sheet",
        "count_i": "9",
        "count_j": "7",
        "particles": "63",
        "frames": "6",
        "substeps": "5",
    }
    # The product in the spec's order, the method varying fastest.
    assert [(row["k0"], row["k1"], row["c"], row["method"]) for row in rows[:3]] == [
        ("5.0", "0.05", "0.5", "rk4"),
        ("5.0", "0.05", "0.5", "heun"),
        ("5.0", "0.05", "1.0", "rk4"),
    ]
    assert all(float(row["seconds"]) >= 0 and row["error"] == row["diverged_at"] == "" for row in rows)

    # Again, from the command line: every job is complete, so no cluster
    # starts and no file changes, the manifest included.
    before = tree(out)
    spec = tmp_path / "spec.toml"
    spec.write_text(toml_text(SWEEP_16))
    again = run_cli(spec, "--out", out, "--workers", 2)
    assert again.returncode == 0, again.stderr
    assert "16 jobs: 0 baked, 16 already complete, 0 failed" in again.stdout
    assert tree(out) == before


def wait_until_gone(pid, seconds=60):
    """Until the process has ended (gone, or a zombie its parent has yet to reap)."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat", encoding="ascii") as opened:
                if opened.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return
        except FileNotFoundError:
            return
        time.sleep(0.005)
    raise AssertionError(f"process {pid} did not end")


def test_a_worker_killed_while_it_bakes_costs_no_job_and_leaves_nothing_partial(client, tmp_path):
    spec = {**SWEEP_16, "size": [64, 64], "frames": 10, "substeps": 60, "k1": [0.05]}
    out = tmp_path / "out"
    outcome = {}

    def run():
        try:
            outcome["result"] = cloth.sweep(spec, out, client=client, progress=False)
        except BaseException as error:  # noqa: BLE001 (handed to the test's thread)
            outcome["error"] = error

    thread = threading.Thread(target=run)
    thread.start()
    killed = None
    try:
        # A job has started when its worker has made its temporary group,
        # named <job>.<host>.<process id>.<random>. Kill that process; if the
        # job completed before the kill landed (its group renamed away),
        # try the next one.
        deadline = time.monotonic() + 300
        while killed is None and thread.is_alive() and time.monotonic() < deadline:
            partials = sorted((out / ".partial").glob("job-*")) if (out / ".partial").is_dir() else []
            for partial in partials:
                name, _, pid, _ = partial.name.split(".")
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    continue
                wait_until_gone(int(pid))
                if partial.exists():
                    killed = name
                    break
            time.sleep(0.002)
    finally:
        thread.join(timeout=600)
    assert killed, "no worker was killed while it baked"
    assert "error" not in outcome, outcome.get("error")
    result = outcome["result"]
    assert result.ok and sorted(result.baked) == sorted(job.name for job in result.jobs) and len(result.jobs) == 8
    # The killed job was baked again elsewhere, once, to the serial bake's
    # bits, and the killed try's temporary group is gone.
    assert killed in result.baked
    check_groups(out, spec)
    assert [row["state_hash"] != "" for row in read_manifest(out)] == [True] * 8


def test_a_failed_job_is_reported_with_its_parameters_while_the_others_complete(client, tmp_path):
    out = tmp_path / "out"
    spec = tmp_path / "spec.toml"
    spec.write_text(toml_text(SWEEP_16))
    template = cloth.SweepSpec(SWEEP_16).cloth()
    victim = cloth.SweepSpec(SWEEP_16).jobs(template, cloth.default_module().version)[5]
    (out / "bakes.zarr").mkdir(parents=True)
    (out / "bakes.zarr" / victim.name).write_text("not a group\n")

    # The command, on the running cluster.
    done = run_cli(spec, "--out", out, "--scheduler", client.scheduler.address)
    assert done.returncode == 1, done.stderr
    assert victim.describe() == "k0=5.0, k1=2.5, c=0.5, method=heun"
    assert f"cloth sweep: job {victim.name} ({victim.describe()}) failed: RuntimeError: " in done.stderr
    assert "is in the way" in done.stderr
    assert "16 jobs: 15 baked, 0 already complete, 1 failed" in done.stdout
    rows = {row["job"]: row for row in read_manifest(out)}
    assert len(rows) == 16 and "is in the way" in rows[victim.name]["error"]
    assert rows[victim.name]["state_hash"] == "" and rows[victim.name]["seconds"] == ""
    assert all(row["state_hash"] and not row["error"] for name, row in rows.items() if name != victim.name)

    # With the way cleared, the next run bakes that job alone.
    (out / "bakes.zarr" / victim.name).unlink()
    again = cloth.sweep(spec, out, client=client, progress=False)
    assert again.baked == [victim.name] and len(again.skipped) == 15
    check_groups(out, SWEEP_16)
    assert all(row["state_hash"] and not row["error"] for row in read_manifest(out))


def test_a_job_completed_meanwhile_keeps_its_first_group(module, tmp_path, monkeypatch):
    out = tmp_path / "out"
    spec = {**SWEEP_16, "k0": [5.0], "k1": [0.05], "c": [0.5], "method": ["rk4"]}
    template = cloth.SweepSpec(spec).cloth()
    (job,) = cloth.SweepSpec(spec).jobs(template, module.version)
    (out / "bakes.zarr").mkdir(parents=True)
    first = _sweep.run_job(job, _sweep.recipe(template), str(out))
    before = tree(out / "bakes.zarr")
    assert not any((out / ".partial").iterdir())
    # A second try that started before the first was renamed into place:
    # its rename finds the name taken, and it leaves the first group alone.
    real = _sweep.completed
    calls = []

    def not_yet_at_first(out, job, strict=True):
        calls.append(job)
        return None if len(calls) == 1 else real(out, job, strict)

    monkeypatch.setattr(_sweep, "completed", not_yet_at_first)
    second = _sweep.run_job(job, _sweep.recipe(template), str(out))
    monkeypatch.undo()
    assert second == first
    assert tree(out / "bakes.zarr") == before
    assert not any((out / ".partial").iterdir())
    # A try that finds the group complete does not bake it again.
    assert _sweep.run_job(job, _sweep.recipe(template), str(out)) == first
    assert tree(out / "bakes.zarr") == before


def test_a_mesh_file_is_a_cloth_and_a_job_is_named_by_what_its_bake_reads(client, tmp_path):
    # A 4 x 3 quad grid, vertex (i, j) at i + 4 j, in both file formats.
    vertices = np.array([[i * 0.5, 0.0, -j * 0.5] for j in range(3) for i in range(4)])
    faces = np.array(
        [[i + 4 * j, i + 1 + 4 * j, i + 1 + 4 * (j + 1), i + 4 * (j + 1)] for j in range(2) for i in range(3)]
    )
    np.savez(tmp_path / "grid.npz", vertices=vertices, faces=faces, pinned=np.array([0, 3]))
    (tmp_path / "grid.obj").write_text(
        "# a grid\no grid\n"
        + "".join(f"v {x!r} {y!r} {z!r}\n" for x, y, z in vertices)
        + "vt 0 0\n"
        + "".join("f " + " ".join(f"{v + 1}/1" for v in face) + "\n" for face in faces)
    )
    (tmp_path / "sweep.toml").write_text(
        'mesh = "grid.obj"\npinned = [0, 3]\nframes = 4\nsubsteps = 3\nk0 = [5.0]\nk1 = [0.5, 1.0]\nc = [1.0]\n'
        'method = ["Euler"]\n'
    )
    expected = cloth.Cloth.from_mesh(vertices, faces, pinned=[0, 3])
    from_obj = cloth.SweepSpec.load(tmp_path / "sweep.toml")
    from_npz = cloth.SweepSpec(toml_dict(tmp_path / "sweep.toml", mesh=str(tmp_path / "grid.npz"), pinned=None))
    for spec in (from_obj, from_npz):
        made = spec.cloth()
        assert (bits(made.pos) == bits(expected.pos)).all()
        assert made.links.tobytes() == expected.links.tobytes() and (made.pinned == expected.pinned).all()
    # The same cloth, frames, substeps, settings and module: the same names.
    version = cloth.default_module().version
    names = [job.name for job in from_obj.jobs(from_obj.cloth(), version)]
    assert names == [job.name for job in from_npz.jobs(from_npz.cloth(), version)]
    assert len(set(names)) == 2 and all(name.startswith("job-") and len(name) == 20 for name in names)
    # Anything else that a bake reads gives other names.
    others = [
        cloth.SweepSpec({**toml_dict(tmp_path / "sweep.toml"), "frames": 5}),
        cloth.SweepSpec({**toml_dict(tmp_path / "sweep.toml"), "substeps": 4}),
        cloth.SweepSpec({**toml_dict(tmp_path / "sweep.toml"), "pinned": [0]}),
        cloth.SweepSpec({**toml_dict(tmp_path / "sweep.toml"), "k0": [-0.0 + 5.000000000000001]}),
    ]
    for other in others:
        assert not set(names) & {job.name for job in other.jobs(other.cloth(), version)}
    assert not set(names) & {job.name for job in from_obj.jobs(from_obj.cloth(), "9.9.9")}
    # Swept on the cluster, which gets the mesh's springs from the client.
    result = cloth.sweep(tmp_path / "sweep.toml", tmp_path / "out", client=client, progress=False)
    assert sorted(result.baked) == sorted(names)
    check_groups(tmp_path / "out", toml_dict(tmp_path / "sweep.toml"))
    assert {row["mesh"] for row in read_manifest(tmp_path / "out")} == {"grid.obj"}


def toml_dict(path, **changes):
    import tomllib

    values = tomllib.loads(path.read_text())
    values["mesh"] = str(path.parent / values["mesh"])
    values.update(changes)
    return {key: value for key, value in values.items() if value is not None}


BAD_SPECS = [
    ({"colour": "red"}, "unknown key colour"),
    ({"mesh": "x.obj"}, "give either scene"),
    ({"scene": None}, "give either scene"),
    ({"frames": None}, "frames is missing"),
    ({"frames": 0}, "frames must be a whole number from 1 on, not 0"),
    ({"substeps": "8"}, "substeps must be a whole number from 1 on, not '8'"),
    ({"substeps": 2.0}, "substeps must be a whole number from 1 on, not 2.0"),
    ({"k0": []}, "k0 must be a list of one value or more, not []"),
    ({"k1": 0.5}, "k1 must be a list of one value or more, not 0.5"),
    ({"c": None}, "c is missing"),
    ({"c": ["1"]}, "c must be a number, not str"),
    ({"method": ["rk5"]}, 'method "rk5" is not euler, heun, rk4 or a whole number'),
    ({"method": ["RK4", 2]}, "method lists 2 twice"),
    ({"k0": [5.0, 5]}, "k0 lists 5 twice"),
    ({"size": [9]}, "size must be [count_i, count_j], not [9]"),
    ({"size": [9, 0]}, "size must be a whole number from 1 on, not 0"),
    ({"pinned": [0]}, "pinned is for a mesh; a scene pins its own particles"),
    ({"scene": "cape"}, 'unknown scene "cape"'),
    ({"size": [1, 7]}, "size 1x7: the sheet needs at least 2x2 grid points"),
]


@pytest.mark.parametrize(("change", "message"), BAD_SPECS, ids=[m for _, m in BAD_SPECS])
def test_a_bad_spec_is_refused_with_its_reason(change, message):
    values = {key: value for key, value in {**SWEEP_16, **change}.items() if value is not None}
    with pytest.raises(ValueError) as raised:
        cloth.SweepSpec(values).cloth()
    assert str(raised.value).startswith("the spec: ") and message in str(raised.value)


def test_bad_spec_and_mesh_files_are_refused_with_the_file_named(tmp_path):
    (tmp_path / "broken.toml").write_text("frames = [\n")
    (tmp_path / "sized.toml").write_text('mesh = "m.obj"\nsize = [3, 3]\n')
    (tmp_path / "m.obj").write_text("v 0 0 0\nv 1 0 0\nv 0 0 1\nf 1 2 4\n")
    rest = "frames = 1\nsubsteps = 1\nk0 = [1]\nk1 = [1]\nc = [1]\nmethod = [0]\n"
    (tmp_path / "none.toml").write_text('mesh = "none.npz"\n' + rest)
    (tmp_path / "bad.toml").write_text('mesh = "m.obj"\n' + rest)
    cases = [
        ("broken.toml", ValueError, "broken.toml: not TOML"),
        ("sized.toml", ValueError, "sized.toml: size is for a scene"),
        ("missing.toml", FileNotFoundError, "missing.toml does not exist"),
        ("none.toml", FileNotFoundError, "none.npz does not exist"),
        ("bad.toml", ValueError, "m.obj:4: vertex 4 is outside the 3 vertices"),
    ]
    for name, kind, message in cases:
        with pytest.raises(kind) as raised:
            cloth.SweepSpec.load(tmp_path / name).cloth()
        assert message in str(raised.value), (name, str(raised.value))
    done = run_cli(tmp_path / "broken.toml", "--out", tmp_path / "out")
    assert done.returncode == 2 and "cloth sweep: " in done.stderr and "not TOML" in done.stderr
    assert not (tmp_path / "out").exists()
